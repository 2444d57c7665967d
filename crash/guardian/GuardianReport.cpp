/*
 * Builds a seized process's report from outside. The failing thread's stack is walked through
 * remote memory and the process's modules, and the exception id is derived from the program file,
 * the failing module, the failure class and that stack. A snapshot gets general items patched with
 * remote facts. The texts are then built, a minidump is named in them, and the headline goes on
 * top.
 */
#include "guardian/GuardianReport.h"

#include <cstdio>

#include "capture/engine/ExceptionId.h"
#include "guardian/RemoteFacts.h"
#include "guardian/RemoteMemory.h"
#include "guardian/RemoteStacks.h"
#include "platform/Modules.h"
#include "platform/ThreadControl.h"
#include "report/ObjectClass.h"
#include "report/ProcessesList.h"
#include "guardian/GuardianMinidump.h"
#include "output/LiveMinidump.h"
#include "output/LiveReportBuilder.h"

namespace dz {

namespace {
std::string Hex(std::uintptr_t v) {
  char b[32];
  // The value is printed as sixteen upper-case hex digits, zero-padded; 0x401000 gives
  // 0000000000401000.
  std::snprintf(b, sizeof b, "%016lX", static_cast<unsigned long>(v));
  return b;
}

std::string WithDescription(const std::string& file, const std::string& description) {
  // An empty description leaves the file name alone; "prog" with "Tool" gives "prog - (Tool)".
  return description.empty() ? file : file + " - (" + description + ")";
}

struct TGeneralFacts {
  pid_t pid;
  std::string program;
  const TVaviroModuleInfo* main;
  const TVaviroModuleInfo* failing;
  std::uintptr_t failureAddress;
  const TFailureObject* failure;
  std::string exceptionId;
};

// The general items: what this machine and user are, as in any report, and what only
// the program knows about itself read from its /proc entry and its files.
std::vector<TGeneralItem> GeneralItems(const TGeneralFacts& f, const TVaviroModuleOptions& o) {
  TGeneralInput in;
  in.startTime = RemoteStartTime(f.pid);
  in.failureTime = std::time(nullptr);
  in.failure = f.failure;
  in.exceptionId = f.exceptionId;
  in.reportingModule = f.main;
  in.fields = o.ReportFields();
  in.desktopProgram = false;  // its windows and focus are not known from outside
  std::vector<TGeneralItem> items = GatherGeneralItems(in);
  // Hidden items and headers are left as gathered. The others are matched by number and
  // overwritten with remote facts, where an unknown module or a zero address gives an empty value.
  for (TGeneralItem& item : items) {
    if (!item.visible || item.header) continue;
    const std::string& n = item.number;
    if (n == "1.2") item.value = WithDescription(FilePart(f.program), f.main ? f.main->FileDescription : "");
    if (n == "1.3") item.value = f.main ? f.main->FileVersion : "";
    if (n == "1.4") item.value = RemoteParameters(f.pid);
    if (n == "2.2") item.value = f.failureAddress ? Hex(f.failureAddress) : "";
    if (n == "2.3") item.value = f.failing ? WithDescription(FilePart(f.failing->FileName), f.failing->FileDescription) : "";
    if (n == "2.4") item.value = f.failing ? f.failing->FileVersion : "";
  }
  return items;
}

std::vector<TModuleRow> ModuleRows(TRemoteModules& modules) {
  std::vector<TModuleRow> rows;
  for (std::size_t i = 0; i < modules.Count(); ++i) {
    const TVaviroModuleInfo& m = modules[i];
    // FileTime is divided by 10^9 to get the row's time in seconds, so it is taken as nanoseconds.
    rows.push_back({m.ModuleHandle, m.FileName, m.FileDescription, m.FileVersion, m.FileSize,
                    static_cast<std::time_t>(m.FileTime / 1000000000)});
  }
  return rows;
}

TThreadFacts RemoteThreadFacts(pid_t pid, std::uint32_t id) {
  TThreadFacts facts;
  // Known is false when the thread's priority cannot be read; the main thread is the one whose id
  // equals the process id.
  facts.Known = ThreadPriority(static_cast<pid_t>(id), facts.Priority);
  facts.Main = static_cast<pid_t>(id) == pid;
  return facts;
}
}  // namespace

std::string GuardianHeadline(TGuardianReason reason) {
  return std::string("The process could not report this failure itself: ") + GuardianReasonText(reason) +
         "; its guardian wrote this report.\r\n";
}

TGuardianReport BuildGuardianReport(pid_t pid, const TGuardianRequest& request, const TProcessSeizure& seizure,
                                    TRemoteModules& modules, const std::vector<TRemoteMapping>& maps,
                                    const TVaviroModuleOptions& o) {
  TGuardianReport report;
  report.ProgramPath = RemoteProgramPath(pid);
  const TRemoteMemory memory(pid);
  TRemoteResolver resolver(modules, memory);
  // The failure address is the instruction pointer saved in the request's context, which holds the
  // failing thread's registers as its fault left them.
  const auto failureAddress = static_cast<std::uintptr_t>(request.context.uc_mcontext.gregs[REG_RIP]);

  TVaviroStackList stack;
  // The walk starts at the failing thread with its saved context, and the exception id below is
  // computed from the stack it fills, so the walk must come first.
  WalkRemoteStacks(stack, {request.thread, &request.context, failureAddress}, seizure, maps, memory, modules, resolver);

  const TFailureObject failure = RemoteFailure(request, modules);
  const TVaviroModuleInfo* failing = modules.ModuleOf(failureAddress);
  report.ExceptionId = ComputeExceptionId(FilePart(report.ProgramPath), failing ? FilePart(failing->FileName) : "",
                                          failure.className, stack);

  TReportSnapshot s;
  s.General = GeneralItems({pid, report.ProgramPath, modules.Program(), failing, failureAddress, &failure,
                            report.ExceptionId},
                           o);
  s.Stack = &stack;
  s.ThreadFacts = [pid](std::uint32_t id) { return RemoteThreadFacts(pid, id); };
  // Modules and processes are gathered only when that log section is wanted, and the process list
  // is refreshed before it is copied.
  if (o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) {
    s.Modules = ModuleRows(modules);
    RefreshProcessesList();
    for (std::size_t i = 0; i < ProcessesList().Count(); ++i) s.Processes.push_back(ProcessesList()[i]);
  }
  s.Memory = &memory;
  // Locate and ObjectClass capture resolver and memory by reference, so the snapshot is valid only
  // while this function runs; BuildReport below is its last user.
  s.Locate = [&resolver](std::uintptr_t address, TStackEntry& entry) {
    resolver.Resolve(address, 0, false, true, entry);
    return !entry.RoutineText.empty();
  };
  s.ObjectClass = [&memory](std::uintptr_t address) { return ObjectClassName(memory, address); };
  s.FailureAddress = failureAddress;
  s.Context = CpuContextOf(&request.context);
  s.StackFrame = static_cast<std::uintptr_t>(s.Context.Registers[rSP]);

  report.Texts = BuildReport(s, o);
  // The dump beside the log, named in the report before the headline goes on top.
  const std::string dump = WriteGuardianMinidump(pid, request, seizure, o, report.ProgramPath, report.ExceptionId);
  if (!dump.empty()) {
    std::string unused;  // the guardian's report has no failure record of its own
    NameMinidumpInReport(report.Texts, unused, dump);
  }
  // The headline is put in front last, after the minidump's name went into the texts, so it stays
  // the first line of both texts.
  const std::string headline = GuardianHeadline(request.reason);
  report.Texts.FullReportText = headline + report.Texts.FullReportText;
  report.Texts.ReportToSend = headline + report.Texts.ReportToSend;
  return report;
}

}  // namespace dz
