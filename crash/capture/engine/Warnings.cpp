#include "capture/engine/Warnings.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "capture/options/CrashReporterHost.h"
#include "capture/options/LogFileName.h"
#include "platform/Modules.h"

namespace dz {

namespace {
std::mutex lock;
TDidaziZezErrorCode lastCode = TDidaziZezErrorCode::eeNone;
std::string& lastMessage = *new std::string;  // never destroyed: failures may come during exit
bool showDelivery = false;
thread_local bool inInternalError = false;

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

std::string Hex8(std::uintptr_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}
}  // namespace

const char* ErrorCodeName(TDidaziZezErrorCode code) {
  static const char* const names[] = {"eeNone", "eeShowError", "eeLogError", "eeEmailMAPIError", "eeEmailShellError",
                                      "eeEmailSMTPError", "eeWebHTTPError", "eeWebHTTPSError", "eeWebFTPError",
                                      "eeWebTrakerError"};
  const int i = static_cast<int>(code);
  return i >= 0 && i < 10 ? names[i] : "eeNone";
}

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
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
  DebuggerOutput(std::string("[WARNING] - Code: ") + ErrorCodeName(code) + " - Address: " + Hex8(0) + " - Message: \"" +
                 message + "\"");
  const int n = static_cast<int>(code);
  if (n >= 5 && n <= 9 && showDelivery) std::fprintf(stderr, "Error.: %s\n", message.c_str());
}

void WarnFromException(TDidaziZezErrorCode code, const std::string& section) {
  bool isException = false;
  const std::string message = CurrentExceptionMessage(section, isException);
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

void InternalError(const std::string& section) {
  if (inInternalError) return;
  inInternalError = true;
  struct Done {
    ~Done() { inInternalError = false; }
  } done;
  if (!IsInsideIde() && !DebuggerAttached()) return;  // end users never see internal errors
  bool isException = false;
  std::string message = CurrentExceptionMessage(section, isException);
  if (!isException) message = "General internal error.";
  DebuggerOutput("[ERROR] - Section: " + section + " - Address: " + Hex8(0) + " - Message: \"" + message + "\"");

  std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%c", std::localtime(&now));
  std::ostringstream text;
  text << "Version   : 6.1.01 RC 1\r\nDate      : " << date << "\r\nOS        : Linux\r\nRAD       : GNU C++ "
       << __VERSION__ << "\r\nDump      : \r\nSection   : " << section << "\r\nLastExcept: \r\nAddress   : "
       << Hex8(0) << "\r\nException : \r\nMessage   : " << message << "\r\nCall Stack: ";
  TLogNameRequest request;
  request.moduleFileName = ExecutablePath();
  std::string file = ChangeFileExt(ComposeLogFileName(request), ".log");
  std::ofstream out(file, std::ios::binary);
  if (out) out << text.str();
}

}  // namespace dz
