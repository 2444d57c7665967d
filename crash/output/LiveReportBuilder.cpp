/*
 * Builds the report of a failure from the running process. LiveSnapshot gathers the general items,
 * the stack, the module and process rows (only when the log options ask for those sections),
 * memory and lookup callbacks and the registers into a snapshot. BuildReport turns that snapshot
 * into texts_ and keeps the program's version. The later steps (custom information, the request,
 * the e-mail patch, the minidump name) insert blocks into texts_ and into the record's ReportText
 * copy. The log steps go through the log path of the record's options, and the work folder is made
 * on first use and then handed over or removed for each report.
 */
#include "output/LiveReportBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "capture/modules/AddressResolver.h"
#include "log/LogStep.h"
#include "output/LiveMinidump.h"
#include "output/ProgramKind.h"
#include "platform/Folders.h"
#include "platform/PhaseTimes.h"
#include "platform/Modules.h"
#include "report/ObjectClass.h"
#include "platform/ThreadControl.h"
#include "capture/engine/Warnings.h"

namespace dz {

namespace {
// One reader of the live process's memory, made on first use and shared by the snapshot, the
// class-name lookups and the thread facts.
const TLiveMemory& Live() {
  static const TLiveMemory memory;
  return memory;
}

// Looks the id up in the registered threads list under a shared lock; an id not in the list
// returns the facts as default-constructed, without Known set.
TThreadFacts LiveThreadFacts(std::uint32_t id) {
  TThreadFacts facts;
  TVaviroThreadsList& threads = ThreadsList();
  std::shared_lock lock(threads.Lock());
  TThreadEntry* entry = threads.FindById(id);
  if (!entry) return facts;
  facts.Known = true;
  // The priority is read once, when a report first needs it.
  if (entry->Reserved == PriorityNotRead) {
    int priority = 0;
    // Reserved caches the priority; a failed read stores 0, so that thread reports 0 and is not
    // asked again.
    entry->Reserved = ThreadPriority(static_cast<pid_t>(id), priority) ? static_cast<std::uintptr_t>(priority) : 0;
  }
  // The cast goes through intptr_t so that a negative priority stored in the unsigned field comes
  // back negative: -5 is stored as 0xFFFFFFFFFFFFFFFB and read back as -5.
  facts.Priority = static_cast<int>(static_cast<std::intptr_t>(entry->Reserved));
  if (entry->ThreadObject) facts.ClassName = ObjectClassName(Live(), entry->ThreadObject);
  facts.Main = id == Engine().MainThreadId;
  return facts;
}

// An address counts as located only when ResolveAddress found a routine name for it.
bool LiveLocate(std::uintptr_t address, TStackEntry& entry) {
  ResolveAddress(address, 0, false, true, entry);
  return !entry.RoutineText.empty();
}

std::vector<TModuleRow> ModuleRows() {
  std::vector<TModuleRow> rows;
  TVaviroModulesList& modules = ModulesList();
  for (std::size_t i = 0; i < modules.Count(); ++i) {
    const TVaviroModuleInfo& m = modules[i];
    // FileTime is divided by 10^9 to give whole seconds: 5000000000 becomes 5.
    rows.push_back({m.ModuleHandle, m.FileName, m.FileDescription, m.FileVersion, m.FileSize,
                    static_cast<std::time_t>(m.FileTime / 1000000000)});
  }
  return rows;
}

TModuleFacts FactsOf(const TVaviroModuleInfo* m) {
  // A null module gives empty facts, so an address outside every listed module exports nothing for
  // it.
  if (!m) return {};
  return {true, m->FileName, m->FileDescription, m->FileVersion};
}
}  // namespace

// Copies the general registers into the report's fixed order (RAX through R15, then RIP and
// EFLAGS); a null context returns the default set, not marked present.
TCpuContext CpuContextOf(const ucontext_t* context) {
  TCpuContext c;
  if (!context) return c;
  const greg_t* g = context->uc_mcontext.gregs;
  const int order[RegisterCount] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
  for (int r = 0; r < RegisterCount; ++r) c.Registers[r] = static_cast<std::uint64_t>(g[order[r]]);
  c.Present = true;
  return c;
}

TReportSnapshot LiveSnapshot(const TVaviroExceptionRecord& record, const std::string& exceptionId) {
  TReportSnapshot s;
  const TVaviroModuleOptions* o = record.Options;
  TGeneralInput in;
  in.startTime = Engine().StartTime;
  in.failureTime = std::time(nullptr);
  in.failureAddress = record.FailureAddress;
  in.failure = record.FailureObject;
  in.exceptionId = exceptionId;
  // Without options, the reporting module, the report fields and the module and process sections
  // are all left out.
  in.reportingModule = o ? ModulesList().ModuleEntry(o->OwnerModuleHandle()) : nullptr;
  if (o) in.fields = o->ReportFields();
  in.desktopProgram = IsDesktopProgram();
  {
    const TPhaseTimer facts(TReportPhase::Facts);
    s.General = GatherGeneralItems(in);
  }
  s.Stack = record.Stack;
  s.ThreadFacts = LiveThreadFacts;
  if (o && o->LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) {
    const TPhaseTimer modules(TReportPhase::Modules);
    s.Modules = ModuleRows();
    // The process list is refreshed first so that the copied rows show the processes at the time
    // of the failure.
    RefreshProcessesList();
    for (std::size_t i = 0; i < ProcessesList().Count(); ++i) s.Processes.push_back(ProcessesList()[i]);
  }
  s.Memory = &Live();
  s.Locate = LiveLocate;
  s.ObjectClass = [](std::uintptr_t address) { return ObjectClassName(Live(), address); };
  s.FailureAddress = record.FailureAddress;
  s.Context = CpuContextOf(record.Context);
  // The stack frame is the failing RSP, or 0 when there is no context.
  s.StackFrame = s.Context.Present ? static_cast<std::uintptr_t>(s.Context.Registers[rSP]) : 0;
  return s;
}

std::string TLiveReportBuilder::BuildReport(const TVaviroExceptionRecord& record, const std::string& id) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  const TReportSnapshot snapshot = LiveSnapshot(record, id);
  // The last item numbered "1.3" wins; if there is none, version_ keeps the value from an earlier
  // report.
  for (const TGeneralItem& item : snapshot.General)
    if (item.number == "1.3") version_ = item.value;
  {
    const TPhaseTimer text(TReportPhase::Text);
    // progress_ is passed in so that the build can record which section it has reached;
    // BuildProgress reads it back after an internal error.
    texts_ = dz::BuildReport(snapshot, o, &progress_);
  }
  progress_ = 0;  // built: later failures are not the builder's
  return texts_.FullReportText;
}

void TLiveReportBuilder::AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  // InsertBlock writes the same block into the builder's texts and into the record's copy, so both
  // stay alike.
  InsertBlock(texts_, record.ReportText, 7, o.GetText(91), NameValuePairs(lines));
}

void TLiveReportBuilder::AddRequest(TVaviroExceptionRecord& record) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  // Nothing is added unless LogUserSteps is set and the user typed some steps.
  if (!o.LogFileOptions().Contains(TLogFileOption::LogUserSteps) || o.UserStepsText().empty()) return;
  InsertBlock(texts_, record.ReportText, 7, o.GetText(123), {{"", o.UserStepsText()}});
}

void TLiveReportBuilder::PatchUserEmail(TVaviroExceptionRecord& record, const std::string& address) {
  dz::PatchUserEmail(texts_, record.ReportText, address);
}

const std::string& TLiveReportBuilder::WorkFolder() {
  if (workFolder_.empty()) {
    std::string pattern = TemporaryFolder() + "didazizez-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the folder; if it fails,
    // workFolder_ stays empty and the next call tries again.
    if (::mkdtemp(pattern.data())) workFolder_ = pattern + "/";
  }
  return workFolder_;
}

// The member is left empty, so the caller now owns the old folder and the next WorkFolder call
// makes a new one.
std::string TLiveReportBuilder::ReleaseWorkFolder() { return std::exchange(workFolder_, std::string()); }

void TLiveReportBuilder::RemoveWorkFolder() { RemoveFolderTree(ReleaseWorkFolder()); }

void TLiveReportBuilder::ExportEnvironment(const TVaviroExceptionRecord& record) {
  TVaviroModulesList& modules = ModulesList();
  // The executable's module is found by its path, and the failure's module by the failure address.
  dz::ExportEnvironment(FactsOf(modules.ModuleEntry(ModuleHandleByName(ExecutablePath()))),
                      FactsOf(modules.ModuleEntryOf(record.FailureAddress)),
                      ExceptionMessageText(record.FailureObject), texts_.FullReportText);
}

// An unreadable log cannot hold the duplicate: the failure is treated as new, and
// storing it reports the problem.
bool TLiveReportBuilder::CheckDuplicate(TVaviroExceptionRecord& record, bool count) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  // With CountDuplicates off, every failure counts as new.
  if (!o.LogFileOptions().Contains(TLogFileOption::CountDuplicates)) return false;
  try {
    return CheckLogDuplicate(LogPathOf(o), FailureOf(record).Id, count);
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeLogError, "Log");
    return false;
  }
}

void TLiveReportBuilder::ResetLogOnNewVersion(const TVaviroExceptionRecord& record) {
  try {
    // This uses the version kept by the last BuildReport, so it has to run after BuildReport;
    // errors turn into a warning instead of a thrown exception.
    DeleteLogOnVersionChange(LogPathOf(OptionsOf(record)), version_);
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeLogError, "Log");
  }
}

void TLiveReportBuilder::WriteXmlCopy(TVaviroExceptionRecord& record, const std::string& tempFolder) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  if (!o.DeliveryOptions().Contains(TDeliveryOption::AttachXmlCopy)) return;
  dz::WriteXmlCopy(o, tempFolder, RaisePasswordRequest(&record));
}

// A report the log cannot take (a full disk, say) is not lost: it goes to standard error
// with the reason, and the failure goes on to the log-error warning.
void TLiveReportBuilder::StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) {
  try {
    SaveReportToLog(OptionsOf(record), texts_.FullReportText, duplicate, save, texts_.ReportToSend);
  } catch (const std::exception& e) {
    // Only a report that is not a duplicate is printed; the rethrow then passes the same exception
    // on to the caller.
    if (!duplicate)
      std::fprintf(stderr, "The report could not be stored in the log: %s\nThe report follows.\n%s\n", e.what(),
                   texts_.FullReportText.c_str());
    throw;
  }
}

std::string TLiveReportBuilder::WriteMinidump(TVaviroExceptionRecord& record) {
  const std::string path = WriteLiveMinidump(record);
  // Only a dump that was actually written is named, both in the report texts and in the record's
  // copy.
  if (!path.empty()) NameMinidumpInReport(texts_, record.ReportText, path);
  return path;
}

}  // namespace dz
