/*
 * Builds the leak report at the end of the process and the reports of bad releases, through the
 * tracker's hooks. InstallLeakDetector reads the executable's embedded leak options, sets the five
 * hooks and registers Finish with atexit. Finish stops tracking and builds the origin tables. It
 * then builds a context whose callbacks answer readability, class, ancestry and program ownership,
 * and runs ProcessLeaks with the tracker's processing flag set around it. During that walk,
 * ReportStart, ReportAdd and ReportEnd fill one shared report state. ReportEnd hands the gathered
 * stack to ProcessFailure as a single EMemoryLeak.
 */
#include "diagnostics/LeakReport.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "capture/engine/Engine.h"
#include "capture/engine/FailureTypes.h"
#include "capture/modules/AddressResolver.h"
#include "capture/modules/ModuleData.h"
#include "capture/options/DefaultTexts.h"
#include "capture/options/ModuleOptionsEx.h"
#include "platform/ElfSymbols.h"
#include "platform/Memory.h"
#include "platform/Modules.h"
#include "diagnostics/LeakOrigins.h"
#include "diagnostics/LeakProcessing.h"
#include "diagnostics/LeakTracker.h"

namespace dz {

namespace {
// The leak report being built (between the start and end hooks).
struct TLeakReportState {
  // Holds the entries of every kept leak, in report order. It is null outside a report, so
  // ReportAdd does nothing before ReportStart.
  std::unique_ptr<TVaviroStackList> Stack;
  std::int64_t TotalSize = 0;
  std::uint32_t TotalCount = 0;
  // Holds the first kept leak's code address while every leak agrees on it, and becomes 0 once two
  // differ; AddressSet tells "not yet set" apart from a real zero.
  std::uintptr_t Address = 0;
  bool AddressSet = false;
  // Counts the leaks kept so far; each leak's entries carry it as LeakIndex, starting at 1.
  std::uint32_t Leaks = 0;
};
TLeakReportState& Report() {
  static TLeakReportState& state = *new TLeakReportState;  // never destroyed: it is used at the very end
  return state;
}

// Uses the working options' text for this index once the engine has started; otherwise it uses the
// given default.
std::string Text(int index, const char* before) {
  TEngineState& engine = Engine();
  if (engine.Started && engine.Working) return engine.Working->GetText(index);
  return before;
}

// The program's bytes of a tracked block: they follow its header.
const void* UserBytesOf(const TTrackedBlockHeader& h) { return &h + 1; }

// The block holding the failure steps a program handed to the crash reporter (released
// at its shutdown, so no leak): its bytes start with the steps object.
bool HoldsReporterSteps(const TTrackedBlockHeader& h) {
  const IFailureSteps* steps = Engine().Steps.get();
  // The cast to const void* yields the start of the most derived object, so the steps still match
  // when IFailureSteps is not the first base.
  return steps && UserBytesOf(h) == dynamic_cast<const void*>(steps);  // the whole object's start
}

// The vtable a block's first word points to, and the type information before it.
const std::type_info* TypeOf(const TTrackedBlockHeader& h) {
  const void* user = UserBytesOf(h);
  // A block smaller than a pointer cannot hold a vtable pointer.
  if (h.UserSize < static_cast<std::int64_t>(sizeof(void*))) return nullptr;
  std::uintptr_t vtable = 0;
  std::memcpy(&vtable, user, sizeof vtable);
  // Rejects words that cannot be a vtable: those in the lowest page, misaligned ones, or ones
  // without 16 readable bytes before them, where the Itanium ABI keeps the offset-to-top and
  // type_info pointer.
  if (vtable < 4096 || vtable % sizeof(void*) || !IsReadable(reinterpret_cast<const void*>(vtable - 16), 16)) return nullptr;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(vtable), &info) || !info.dli_fbase) return nullptr;
  std::uintptr_t type = 0;
  // The word just before the vtable is the type_info pointer.
  std::memcpy(&type, reinterpret_cast<const void*>(vtable - sizeof(void*)), sizeof type);
  if (type < 4096 || !IsReadable(reinterpret_cast<const void*>(type), 2 * sizeof(void*))) return nullptr;
  if (!dladdr(reinterpret_cast<const void*>(type), &info)) return nullptr;
  const char* name = nullptr;
  // The type_info's second word points to the mangled name; its first word is its own vtable.
  std::memcpy(&name, reinterpret_cast<const void*>(type + sizeof(void*)), sizeof name);
  if (!name || !IsReadable(name, 1)) return nullptr;
  // A real name is printable and short; a control byte, or more than 512 characters, means the
  // words were not type information.
  for (const char* c = name; IsReadable(c, 1) && *c; ++c)
    if (static_cast<unsigned char>(*c) < 32 || c - name > 512) return nullptr;
  return reinterpret_cast<const std::type_info*>(type);
}

std::string Demangled(const char* mangled) {
  int status = 0;
  // The demangled text is malloc'd and freed below; on any failure the mangled name is returned as
  // it is.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  return name;
}

// Walks single and multiple inheritance bases by demangled name, with depth capped at 32 against
// cyclic or corrupt data.
bool HasAncestor(const std::type_info* type, const std::string& name, int depth) {
  if (!type || depth > 32) return false;
  if (Demangled(type->name()) == name) return true;
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
    return HasAncestor(single->__base_type, name, depth + 1);
  if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type))
    for (unsigned i = 0; i < multiple->__base_count; ++i)
      if (HasAncestor(multiple->__base_info[i].__base_type, name, depth + 1)) return true;
  return false;
}

// The origins of the blocks being processed (between the start of processing and the end
// of the report).
TLeakOrigins*& Origins() {
  static TLeakOrigins* origins = nullptr;
  return origins;
}

void ReportStart() {
  TLeakReportState& r = Report();
  // Clears totals and the address left by an earlier report before a fresh stack is made.
  r = TLeakReportState{};
  r.Stack = std::make_unique<TVaviroStackList>();
}

void ReportAdd(const char* typeName, std::int64_t size, std::uint32_t count, const std::uintptr_t (&sites)[LeakCallSites]) {
  TLeakReportState& r = Report();
  if (!r.Stack) return;
  if (!Origins()) return;
  // An empty result means no program code asked for the block; the leak is then neither numbered
  // nor totalled.
  std::vector<TStackEntry> kept = Origins()->ProgramStack(sites);
  if (kept.empty()) return;
  ++r.Leaks;
  for (TStackEntry& e : kept) {
    e.Leak = true;
    e.LeakIndex = r.Leaks;
    // The type name is cut to 64 characters.
    e.LeakType = std::string(typeName).substr(0, 64);
    e.LeakSize = size;
    e.LeakCount = count;
    r.Stack->Add(e);
  }
  r.TotalSize += size;
  r.TotalCount += count;
  if (!r.AddressSet) {
    r.Address = kept.front().CodeAddress;
    r.AddressSet = true;
  } else if (r.Address != kept.front().CodeAddress) {
    r.Address = 0;
  }
}

void ReportEnd() {
  TLeakReportState& r = Report();
  // With nothing to report, the stack is dropped and no failure is raised.
  if (r.TotalSize <= 0 || !r.Stack || r.Stack->Count() == 0) {
    r.Stack.reset();
    return;
  }
  TEngineState& engine = Engine();
  if (!engine.Started || !engine.Working) return;
  TLogFileOptions log = engine.Working->LogFileOptions();
  // The assembler and CPU sections are left out of the log for the leak report.
  engine.Working->SetLogFileOptions(log.Exclude(TLogFileOption::AssemblerAndCpuSections));
  // With the default texts, three leaks of 96 bytes in all read "Memory Leak: Total size=96 -
  // Count=3".
  const std::string message = Text(105, "Memory Leak") + ": " + Text(108, "Total size") + "=" +
                              std::to_string(r.TotalSize) + " - " + Text(109, "Count") + "=" +
                              std::to_string(r.TotalCount);
  TProcessRequest request;
  request.object = TFailureObject::Named("EMemoryLeak", message);
  request.givenStack = r.Stack.get();
  request.address = r.Address;
  request.module = CrashReporterModuleHandle();
  request.memoryLeak = true;
  request.processEnds = true;
  ProcessFailure(request);
  r.Stack.reset();
}

// A double release or an overrun, reported at the release with the releasing stack.
void ReportReleaseFault(const char* className, int text, const char* before) {
  TProcessRequest request;
  request.object = TFailureObject::Named(className, Text(text, before));
  request.address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  request.module = CrashReporterModuleHandle();
  ProcessFailure(request);
}

void Overrun() { ReportReleaseFault("EMemoryOverrun", 155, "Memory Overrun leak"); }
void MultiFree() { ReportReleaseFault("EMultiFree", 154, "Multi Free memory leak"); }

void Finish() {
  TLeakTracker& tracker = TLeakTracker::Instance();
  tracker.StopTracking();
  // The origins object lives on Finish's stack; Origins() points to it only until ProcessLeaks
  // returns.
  TLeakOrigins origins;
  Origins() = &origins;
  TLeakProcessingContext c;
  c.Options = tracker.Options();
  // Addresses in module code count as readable from the table, without asking the memory layer.
  c.Readable = [&origins](std::uintptr_t address, std::size_t size) {
    return origins.InCode(address, size) || IsReadable(reinterpret_cast<const void*>(address), size);
  };
  c.InCode = [&origins](std::uintptr_t address) { return origins.InCode(address); };
  c.ClassOf = [](const TTrackedBlockHeader& h) {
    const std::type_info* type = TypeOf(h);
    return type ? Demangled(type->name()) : std::string();
  };
  c.DerivesFrom = [](const TTrackedBlockHeader& h, const std::string& ancestor) {
    return HasAncestor(TypeOf(h), ancestor, 0);
  };
  c.InAllocator = [&origins](std::uintptr_t address) { return origins.InAllocator(address); };
  // Runs from PurgeInvalidLeaks, before the stacks are cleaned, so it cleans a copy the way
  // PurgeCallStacks will: frame returns stand in when no raw word was a call.
  c.ProgramBlock = [&c, &origins](const TTrackedBlockHeader& h) {
    if (HoldsReporterSteps(h)) return false;
    std::uintptr_t sites[LeakCallSites];
    std::memcpy(sites, h.CallSites, sizeof sites);
    CleanCallSites(sites, c);
    if (!sites[0]) {
      std::memcpy(sites, h.FrameReturns, sizeof sites);
      CleanCallSites(sites, c);
    }
    return origins.FromProgram(sites);
  };
  tracker.SetProcessing(true);
  ProcessLeaks(tracker.List(), tracker.Hooks, c);
  tracker.SetProcessing(false);
  Origins() = nullptr;
  // Marks every remaining block forgotten, so a later release of one returns without reaching the
  // C library.
  if (c.Has(TLeakOption::FreeLeaksAtExit)) tracker.ForgetLeaks();
}
}  // namespace

void InstallLeakDetector() {
  std::string section;
  // The options come from the executable's .dzdata section. A missing section, data older than
  // version 6000, or bit 0 clear leaves detection off.
  if (!ReadElfSection(ExecutablePath(), ".dzdata", &section)) return;
  const std::optional<TModuleData> data = ParseModuleData(section, false);
  if (!data || data->Version < 6000 || !(data->LeakBytes[0] & 1)) return;
  TLeakTracker& tracker = TLeakTracker::Instance();
  tracker.Hooks.Overrun = Overrun;
  tracker.Hooks.MultiFree = MultiFree;
  tracker.Hooks.ReportStart = ReportStart;
  tracker.Hooks.ReportAdd = ReportAdd;
  tracker.Hooks.ReportEnd = ReportEnd;
  // The whole option byte is passed on; its bit 4 decides whether release faults are reported.
  tracker.Start(data->LeakBytes[0]);
  // Registered before any static object of the program exists, so that it runs after the
  // last of their destructors: what they release then is no leak.
  std::atexit(Finish);
}

}  // namespace dz
