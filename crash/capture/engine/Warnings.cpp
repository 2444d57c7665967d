/*
 * Records the last warning's code and message under a mutex for the events and dialogs, echoes
 * warnings to standard error when an outside tracer is attached, and builds and writes the report
 * of the crash reporter's own internal errors. Every helper that names "the exception being
 * handled" rethrows or inspects the current exception, so its callers must run inside a catch
 * block. CurrentExceptionAddress links that exception to the per-thread state of the throw hook by
 * comparing thrown-object addresses. InternalError only writes its report inside the IDE or under
 * a debugger, and never nests on one thread.
 */
#include "capture/engine/Warnings.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "capture/engine/Engine.h"
#include "capture/engine/FailureTypes.h"
#include "capture/modules/AddressResolver.h"
#include "capture/options/CrashReporterHost.h"
#include "capture/options/LogFileName.h"
#include "platform/FileReplace.h"
#include "capture/stack/ThreadsList.h"
#include "platform/Memory.h"
#include "platform/Modules.h"
#include "platform/SystemProbes.h"
#include "x86/CodeMemory.h"

namespace dz {

namespace {
// Guards lastCode and lastMessage; showDelivery is read and written without it.
std::mutex lock;
TDidaziZezErrorCode lastCode = TDidaziZezErrorCode::eeNone;
std::string& lastMessage = *new std::string;  // never destroyed: failures may come during exit
bool showDelivery = false;
// Per thread, so a failure inside InternalError on the same thread returns at once instead of
// recursing, while other threads can still report.
thread_local bool inInternalError = false;

// Must be called inside a catch: the bare throw rethrows the current exception, and with none
// std::terminate is called. For section "Log" with a non-std exception the result is "General
// 'Log' error.".
std::string CurrentExceptionMessage(const std::string& section, bool& isException) {
  isException = false;
  try {
    throw;
  } catch (const std::exception& e) {
    isException = true;
    return e.what();
  } catch (...) {
  }
  return "General '" + section + "' error.";
}

// At least eight uppercase hex digits, zero-padded: 0x4A10 gives "00004A10", and wider values keep
// all their digits.
std::string Hex8(std::uintptr_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}

// The thrown object an exception_ptr holds (libstdc++ keeps only its address).
const void* ThrownObject(const std::exception_ptr& e) {
  // Reads the exception_ptr's bytes as a pointer, which the static_assert ties to the pointer's
  // size.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*), "an exception_ptr is the thrown object's address");
  const void* object = nullptr;
  std::memcpy(&object, &e, sizeof object);
  return object;
}

// Where the exception being handled was thrown, as the throw hook saw it (already the
// throwing call's own address); 0 outside a catch or for a throw the hook did not see.
std::uintptr_t CurrentExceptionAddress() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return 0;
  const TThreadFailureState& state = ThreadFailureState();
  // The hook's address counts only when its last recorded object is the one being handled, so an
  // address left over from an earlier throw on this thread gives 0 instead.
  return state.lastRaisedObject == ThrownObject(current) ? state.lastRaisedAddress : 0;
}

// "$xx " for each of the 32 bytes at the address, when they can be read.
std::string DumpText(std::uintptr_t address) {
  std::uint8_t bytes[32];
  // All 32 bytes are read in one call, so an address of 0 or a failed read yields an empty dump.
  if (!address || !ReadMemory(reinterpret_cast<const void*>(address), bytes, sizeof bytes)) return {};
  std::string text;
  for (std::uint8_t b : bytes) {
    char item[8];
    std::snprintf(item, sizeof item, "$%02X ", b);
    text += item;
  }
  return text;
}

std::string AddressWithModule(std::uintptr_t address) {
  // Gives e.g. "00401000 (name.so)" using the module file's name part; the parentheses are left
  // out for address 0 or an unknown module.
  const std::string module = address ? ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(address))) : "";
  return Hex8(address) + (module.empty() ? "" : " (" + FilePart(module) + ")");
}

// The throw's place and the callers above the catching frame, the reporter's own
// frames named too: "address module unit class.routine line", one per line.
std::string ShortCallStack(std::uintptr_t address) {
  TModulesResolver resolver;
  resolver.ReportingInternalError = true;
  TVaviroStackList stack;
  TWalkRequest walk;
  walk.failureAddress = address;
  // The walk covers the stack from this function's own frame up to the thread's stack base.
  walk.stackStart = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  walk.stackTop = CurrentStackBase();
  walk.threadId = static_cast<std::uint32_t>(CurrentThreadId());
  WalkStack(stack, walk, TLiveMemory(), resolver);
  std::string text;
  int listed = 0;
  // At most 10 entries are listed; hidden entries are skipped and do not count toward the 10.
  for (std::size_t i = 0; i < stack.Count() && listed < 10; ++i) {
    const TStackEntry& e = stack[i];
    if (e.Kind == TEntryKind::Hidden) continue;
    const std::string routine = e.ClassText.empty() ? e.RoutineText : e.ClassText + "." + e.RoutineText;
    // Entries after the first start on a new line, indented 12 spaces to line up after the
    // report's "Call Stack: " label.
    text += std::string(listed++ ? "\r\n            " : "") + Hex8(e.CodeAddress) + " " +
            (e.Module ? FilePart(e.Module->FileName) : "") + " " + e.UnitText + " " + routine +
            (e.SourceLine ? " " + std::to_string(e.SourceLine) : "");
  }
  return text;
}
}  // namespace

const char* ErrorCodeName(TDidaziZezErrorCode code) {
  static const char* const names[] = {"eeNone", "eeShowError", "eeLogError", "eeEmailMAPIError", "eeEmailShellError",
                                      "eeEmailSMTPError", "eeWebHTTPError", "eeWebHTTPSError", "eeWebFTPError",
                                      "eeWebTrakerError"};
  const int i = static_cast<int>(code);
  // The names follow the enum's values 0 to 9; any value outside that range is named "eeNone".
  return i >= 0 && i < 10 ? names[i] : "eeNone";
}

namespace {
// Whether process `pid` is a child of this one: the guardian holding the process during
// a report traces it, and is no debugger.
bool IsOwnChild(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The process name in parentheses may contain ')' or spaces, so the fields after the last ')'
  // are parsed: the state, then the parent pid.
  const std::size_t end = text.rfind(')');  // the name in parentheses may hold anything
  if (end == std::string::npos) return false;
  char state = 0;
  int parent = 0;
  // True only when both fields parse and the parent is this process.
  return std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2 && parent == getpid();
}
}  // namespace

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("TracerPid:", 0) == 0) {
      // Skips the 10 characters of "TracerPid:"; atoi skips the spaces after it, and 0 means no
      // tracer.
      const int tracer = std::atoi(line.c_str() + 10);
      return tracer != 0 && !IsOwnChild(tracer);
    }
  // An unreadable file or a missing TracerPid line counts as no debugger.
  return false;
}

void DebuggerOutput(const std::string& line) {
  if (DebuggerAttached()) std::fprintf(stderr, "%s\n", line.c_str());
}

void Warn(TDidaziZezErrorCode code, const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(lock);
    lastCode = code;
    lastMessage = message;
  }
  DebuggerOutput(WarningText(code, message));
  const int n = static_cast<int>(code);
  // Only the delivery codes 5 to 9 are echoed to standard error, and only while
  // SetShowDeliveryWarnings(true) is in effect.
  if (n >= 5 && n <= 9 && showDelivery) std::fprintf(stderr, "Error.: %s\n", message.c_str());
}

void WarnFromException(TDidaziZezErrorCode code, const std::string& section) {
  bool isException = false;
  const std::string message = CurrentExceptionMessage(section, isException);
  // The "[section]" prefix is added only for a std::exception, since the fallback message already
  // names the section.
  Warn(code, isException ? "[" + section + "] " + message : message);
}

void ClearLastError() {
  std::lock_guard<std::mutex> guard(lock);
  lastCode = TDidaziZezErrorCode::eeNone;
  lastMessage.clear();
}

TDidaziZezErrorCode LastErrorCode() {
  std::lock_guard<std::mutex> guard(lock);
  return lastCode;
}

std::string LastErrorMessage() {
  std::lock_guard<std::mutex> guard(lock);
  return lastMessage;
}

void SetShowDeliveryWarnings(bool show) { showDelivery = show; }

std::string WarningText(TDidaziZezErrorCode code, const std::string& message) {
  return std::string("[WARNING] - Code: ") + ErrorCodeName(code) + " - Address: " + Hex8(CurrentExceptionAddress()) +
         " - Message: \"" + message + "\"";
}

std::string InternalErrorText(const std::string& section) {
  bool isException = false;
  std::string message = CurrentExceptionMessage(section, isException);
  // Non-std exceptions get this fixed text instead of the section-named fallback.
  if (!isException) message = "General internal error.";
  const std::uintptr_t address = CurrentExceptionAddress();
  const std::exception_ptr current = std::current_exception();
  const std::string exceptionClass = current ? TFailureObject::From(current).className : "";
  std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%c", std::localtime(&now));
  std::ostringstream text;
  // Fields are separated by CRLF; Dump is empty and Address reads "00000000" when the hook's
  // address is unknown.
  text << "Version   : 6.1.01 RC 1\r\nDate      : " << date << "\r\nOS        : " << probes::OsTypeName()
       << "\r\nRAD       : GNU C++ " << __VERSION__ << "\r\nDump      : " << DumpText(address)
       << "\r\nSection   : " << section << "\r\nLastExcept: " << Engine().LastFailureClass
       << "\r\nAddress   : " << AddressWithModule(address) << "\r\nException : " << exceptionClass
       << "\r\nMessage   : " << message << "\r\nCall Stack: " << ShortCallStack(address);
  return text.str();
}

void InternalError(const std::string& section) {
  // The flag is set before any other work, and Done's destructor clears it on every exit,
  // including the early return below and exceptions.
  if (inInternalError) return;
  inInternalError = true;
  struct Done {
    ~Done() { inInternalError = false; }
  } done;
  if (!IsInsideIde() && !DebuggerAttached()) return;  // end users never see internal errors
  bool isException = false;
  std::string message = CurrentExceptionMessage(section, isException);
  if (!isException) message = "General internal error.";
  DebuggerOutput("[ERROR] - Section: " + section + " - Address: " + Hex8(CurrentExceptionAddress()) +
                 " - Message: \"" + message + "\"");
  const std::string text = InternalErrorText(section);
  TLogNameRequest request;
  request.moduleFileName = ExecutablePath();
  // The report goes beside the log named for the executable, with its extension replaced by
  // ".log".
  std::string file = ChangeFileExt(ComposeLogFileName(request), ".log");
  try {
    // Only std::exception is caught here; any other exception type thrown by the write propagates
    // to the caller.
    ReplaceFileContents(file, text);  // whole or not at all, and owner-only when new
  } catch (const std::exception&) {
    // the debugger output above already says what happened
  }
}

}  // namespace dz
