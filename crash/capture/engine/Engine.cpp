#include "capture/engine/Engine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "capture/modules/AddressResolver.h"
#include "capture/stack/FrameWalker.h"
#include "capture/stack/ThreadSnapshot.h"
#include "platform/CrashArena.h"
#include "platform/PhaseTimes.h"
#include "capture/options/CrashReporterHost.h"
#include "capture/engine/ExceptionId.h"
#include "capture/options/ExpandVariables.h"
#include "capture/engine/Marshalling.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "platform/Restart.h"
#include "platform/ThreadControl.h"

namespace dz {

namespace {
const char* const SafeCallPrefix = "[SafeCall Exception]: ";
std::string& customMessage = *new std::string;  // never destroyed: failures may come during exit
// Never destroyed: a failure (or the leak report) may come after the program's globals
// are gone, and it gives this reserve back and takes it again.
std::vector<char>& MemoryReserve() {
  static std::vector<char>& reserve = *new std::vector<char>;
  return reserve;
}

double NowInDays() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
}

bool SameClassName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// A filter's class name matches the failure's class or an ancestor, with or without
// its namespaces ("std::runtime_error" or "runtime_error").
bool ClassMatches(const TFailureObject& object, const std::string& filterClass) {
  std::vector<std::string> names = object.type ? ClassNamesOf(*object.type) : std::vector<std::string>{object.className};
  if (names.empty() || names[0] != object.className) names.insert(names.begin(), object.className);
  for (const std::string& n : names) {
    const std::size_t scope = n.rfind("::");
    if (SameClassName(n, filterClass) || (scope != std::string::npos && SameClassName(n.substr(scope + 2), filterClass)))
      return true;
  }
  return false;
}

TDialogKind DialogOfFilter(TFilterDialog d, TDialogKind fallback) {
  switch (d) {
    case TFilterDialog::None: return TDialogKind::None;
    case TFilterDialog::MessageBox: return TDialogKind::MessageBox;
    case TFilterDialog::Classic: return TDialogKind::Classic;
    case TFilterDialog::Detailed: return TDialogKind::Detailed;
    default: return fallback;
  }
}

bool DeliveryMethodSet(const TVaviroModuleOptions& o) {
  return o.MailDelivery() != TMailDelivery::None || o.WebDelivery() != TWebDelivery::None;
}

bool MustSend(const TVaviroModuleOptions& o, bool duplicate, bool sendChosen) {
  return DeliveryMethodSet(o) && !duplicate && (sendChosen || o.DialogKind() == TDialogKind::None);
}

// Everything HandleFailure needs from the failing thread, taken before the worker starts.
struct TFailureTask {
  TProcessRequest request;
  TExceptNotifyParams params;
  std::uintptr_t failingThread = 0;
};

// The steps of handling one failure. An internal error names the step it stopped in
// by these numbers (while the report is built, by the builder's own progress code),
// so they keep their values.
enum class THandlingStep : int {
  None = 0,
  Start = 1,                     // the threads list copied, the record filled
  OptionsOfFailingModule = 101,  // the options of the module holding the failure address
  OptionsOfGivenModule = 102,    // else those of the module the interception point named
  OptionsOfMainProgram = 103,    // else those of the main program
  IdeBehaviour = 104,
  Filters = 2,
  FilterList = 201,
  SendDecision = 3,
  CallStacks = 4,  // the failing thread's and the listed threads' stacks, the failure id
  SuspendThreads = 5,
  RefreshModules = 6,
  BuildReport = 7,
  Minidump = 701,  // the dump beside the log, named in the report just built
  CrashBurstCount = 8,
  CountShown = 9,
  LastMessage = 10,
  DialogChoice = 11,
  BeforeDialog = 12,
  Dialog = 13,
  AfterDialog = 14,
  StoreLog = 15,
  Deliver = 16,
  ExitAction = 17,
  CloseProgram = 18,
};

// The handling of one failure. Runs on a reporter thread while the failing thread is
// stopped; other threads are stopped only as the options ask (SuspendSelectedThreads)
// or, one at a time, long enough to copy their stacks (WalkOtherThreads).
class THandling {
 public:
  explicit THandling(TFailureTask& task) : task_(task), engine_(Engine()) {}
  bool Run();

 private:
  void ChooseOptions();
  void ApplyFilters();
  void WalkStacks();
  void WalkOtherThreads();
  void SuspendSelectedThreads();
  void ResumeSuspended();
  void Report();
  void ShowFailure();
  void StoreLog();
  void Deliver();
  bool ThreadListed(const TThreadEntry& e) const;

  TFailureTask& task_;
  TEngineState& engine_;
  THandlingStep step_ = THandlingStep::None;
  bool result_ = false;
  TVaviroExceptionRecord record_;
  TFailureContext failure_;  // what the steps learn of this failure, through record_
  std::unique_ptr<TVaviroThreadsList> threads_;
  std::vector<pid_t> suspended_;
  TFilterHandler handler_ = TFilterHandler::Reporter;
  TExitAction action_ = TExitAction::None;
  TDialogKind dialog_ = TDialogKind::Classic;
  bool decidedByFilter_ = false;
  bool willSend_ = false;
  bool background_ = false;  // a send thread delivers, then checks the burst and exits
  bool reportStored_ = false;  // the log step stored the report
  TDialogAnswer answer_;
};

TVaviroModuleOptionsEx& Working() { return *Engine().Working; }

// The options of a module decide where its reports go, so only a module that carries
// the reporter's data may be chosen: a failure inside the C library (an abort, a fault
// in memcpy) must not make a log named after libc beside it.
void THandling::ChooseOptions() {
  TVaviroModulesList& modules = ModulesList();
  const auto carries = [](TVaviroModuleInfo* e) { return e && e->HasReporterData && e->ModuleOptions; };
  step_ = THandlingStep::OptionsOfFailingModule;
  TVaviroModuleInfo* entry = modules.ModuleEntryOf(record_.FailureAddress);
  if (!carries(entry) || !entry->DebugData) {
    step_ = THandlingStep::OptionsOfGivenModule;
    entry = modules.ModuleEntry(task_.request.module);
  }
  TVaviroModuleInfo* main = modules.ModuleEntry(ModuleHandleByName(ExecutablePath()));
  if (!carries(entry)) {
    step_ = THandlingStep::OptionsOfMainProgram;
    entry = ProgramReportingEntry();
  }
  if (entry && entry->ModuleOptions) {
    Working().Assign(entry->ModuleOptions.get());
    if (Working().HandlingOptions().Contains(THandlingOption::UseMainModuleOptions) && main && main->DebugData &&
        main->ModuleOptions)
      Working().Assign(main->ModuleOptions.get());
    Working().SetOwnerModule(entry->FileName, entry->ModuleHandle);
  }
  Working().SetUserStepsText("");
  record_.Options = &Working();
  failure_.Options = &Working();
  record_.Failure = &failure_;
}

}  // namespace

TVaviroModuleInfo* ProgramReportingEntry() {
  TVaviroModulesList& modules = ModulesList();
  const auto carries = [](TVaviroModuleInfo* e) { return e && e->HasReporterData && e->ModuleOptions; };
  TVaviroModuleInfo* main = modules.ModuleEntry(ModuleHandleByName(ExecutablePath()));
  if (carries(main)) return main;
  // A program that got the reporter from a library (a preloaded one, say) has its data there.
  TVaviroModuleInfo* reporter = modules.ModuleEntry(CrashReporterModuleHandle());
  return carries(reporter) ? reporter : main;
}

namespace {
void THandling::ApplyFilters() {
  step_ = THandlingStep::Filters;
  customMessage.clear();
  dialog_ = Working().DialogKind();
  if (task_.request.kind == TFailureKind::ThreadEnd || !Working().FiltersEnabled()) return;
  step_ = THandlingStep::FilterList;
  const auto& filters = Working().Filters();
  for (std::size_t i = 0; i < filters.Count(); ++i) {
    const TVaviroExceptionFilter& f = filters[i];
    if (!f.FilterActive || !ClassMatches(task_.request.object, f.FilterClassName)) continue;
    if (f.FilterScope == TFilterScope::Handled && !task_.params.Handled) continue;
    if (f.FilterScope == TFilterScope::Unhandled && task_.params.Handled) continue;
    action_ = f.FilterAction;
    handler_ = f.FilterHandler;
    dialog_ = DialogOfFilter(f.FilterDialog, Working().DialogKind());
    decidedByFilter_ = true;
    customMessage = ExpandVariables(f.FilterMessage);
    return;
  }
}

bool THandling::ThreadListed(const TThreadEntry& e) const {
  const bool runTime = IsRunTimeThread(e, engine_.MainThreadId);
  const TStackOptions options = Working().StackOptions();
  return runTime ? options.Contains(TStackOption::ListRunTimeThreads) : options.Contains(TStackOption::ListSystemThreads);
}

// Reporter thread, the failing thread stopped: the failing thread's stack, walked in
// place, and the stack saved when it was started.
void THandling::WalkStacks() {
  TModulesResolver resolver;
  TLiveMemory memory;
  engine_.LastStack = std::make_unique<TVaviroStackList>();
  TVaviroStackList& stack = *engine_.LastStack;
  if (task_.params.GivenStack) {
    for (std::size_t i = 0; i < task_.params.GivenStack->Count(); ++i) stack.Add((*task_.params.GivenStack)[i]);
  } else if (const ucontext_t* context = task_.params.Context;
             context && static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]) == record_.FailureAddress) {
    // The registers where it failed (its signal, or its throw): the frames a debugger shows.
    const TLoadedUnwindTables tables;
    const TFrameWalkRequest walk{RegistersOf(*context), record_.FailureAddress, task_.params.StackTop,
                                 static_cast<std::uint32_t>(task_.params.ThreadId)};
    WalkFrames(stack, walk, memory, tables, resolver);
  } else {
    TWalkRequest walk;
    walk.failureAddress = record_.FailureAddress;
    walk.stackStart = task_.params.StackFrame;
    walk.stackTop = task_.params.StackTop;
    walk.threadId = static_cast<std::uint32_t>(task_.params.ThreadId);
    walk.live = true;
    WalkStack(stack, walk, memory, resolver);
  }
  record_.Stack = &stack;
  // The stack saved when the failing thread was started, under its starting thread.
  if (const TThreadEntry* e = threads_->FindById(task_.params.ThreadId); e && e->CreatorStack) {
    TWalkRequest saved{0, reinterpret_cast<std::uintptr_t>(e->CreatorStack),
                       reinterpret_cast<std::uintptr_t>(e->CreatorStack) + e->CreatorStackSize,
                       static_cast<std::uint32_t>(e->CreatorId), false, TCodeMode::Bits64};
    WalkStack(stack, saved, memory, resolver);
  }
}

// Each listed thread is stopped only long enough to copy its registers and stack;
// the walk runs after it goes on, so a thread stopped inside the allocator cannot
// block the walk's own allocations.
void THandling::WalkOtherThreads() {
  TModulesResolver resolver;
  TLiveMemory memory;
  TVaviroStackList& stack = *engine_.LastStack;
  const std::uintptr_t self = CurrentThreadId();
  for (std::size_t i = 0; i < threads_->Count(); ++i) {
    TThreadEntry& e = (*threads_)[i];
    if (e.Id == self || e.Id == task_.params.ThreadId || !ThreadListed(e) || !ThreadRunning(e.Id)) continue;
    TThreadSnapshot snapshot;
    {
      std::unique_lock guard(ThreadsList().Lock());
      snapshot = SnapshotThread(static_cast<pid_t>(e.Id), e.StackBase);
    }
    if (!snapshot.stopped) continue;
    // A thread that failed at the same time gets its own block, headed by its failure.
    WalkSnapshot(stack, snapshot, static_cast<std::uint32_t>(e.Id), snapshot.faulted ? snapshot.Pc() : 0, resolver);
    // Kept for the minidump, which shows each thread as it was stopped.
    if (snapshot.registers && Working().MinidumpKind() != TMinidumpKind::None)
      failure_.OtherThreads.emplace_back(static_cast<std::uint32_t>(e.Id), std::move(snapshot));
    if (e.CreatorStack) {
      TWalkRequest saved{0, reinterpret_cast<std::uintptr_t>(e.CreatorStack),
                         reinterpret_cast<std::uintptr_t>(e.CreatorStack) + e.CreatorStackSize,
                         static_cast<std::uint32_t>(e.CreatorId), false, TCodeMode::Bits64};
      WalkStack(stack, saved, memory, resolver);
    }
  }
}

// Reporter thread: stops the threads the options name, until ResumeSuspended.
void THandling::SuspendSelectedThreads() {
  const THandlingOptions h = Working().HandlingOptions();
  const std::uintptr_t self = CurrentThreadId();
  std::unique_lock guard(ThreadsList().Lock());
  for (std::size_t i = 0; i < threads_->Count(); ++i) {
    const TThreadEntry& e = (*threads_)[i];
    if (e.Id == self || e.Id == task_.params.ThreadId) continue;
    const bool runTime = IsRunTimeThread(e, engine_.MainThreadId);
    bool suspend = runTime ? h.Contains(THandlingOption::SuspendRunTimeThreads) : h.Contains(THandlingOption::SuspendSystemThreads);
    if (runTime && e.Id == engine_.MainThreadId && h.Contains(THandlingOption::KeepMainThreadRunning)) suspend = false;
    if (suspend && SuspendThread(static_cast<pid_t>(e.Id))) suspended_.push_back(static_cast<pid_t>(e.Id));
  }
}

void THandling::ResumeSuspended() {
  for (pid_t tid : suspended_) ResumeThread(tid);
  suspended_.clear();
}

// A handler that vetoes storing still lets the log be read (the whole log may be what
// is delivered); only writing it is skipped. A failure may be retried on request.
void THandling::StoreLog() {
  const bool save = RaiseActionEvent(record_, acBeforeLog);
  for (;;) {
    ClearLastError();
    engine_.ReportError = nullptr;
    try {
      {
        const TPhaseTimer log(TReportPhase::Log);
        engine_.Steps->StoreReport(record_, failure_.Duplicate, save);
      }
      WritePhaseTimes();
      reportStored_ = true;
      ReportStoredInLog = true;
      failure_.Stored = !failure_.Duplicate;
      if (engine_.ReportSettled) engine_.ReportSettled();
    } catch (...) {
      WarnFromException(TDidaziZezErrorCode::eeLogError, "Log");
      engine_.ReportError = std::current_exception();
    }
    if (!engine_.ReportError || !RaiseErrorEvent(record_, acAfterLog)) break;
  }
  RaiseActionEvent(record_, acAfterLog);
}

void THandling::Deliver() {
  const TVaviroModuleOptions& o = Working();
  // In the background only while the program goes on, and not from the failing thread.
  background_ = o.DeliveryOptions().Contains(TDeliveryOption::SendInBackground) && !task_.request.processEnds &&
                !task_.request.memoryLeak && !engine_.UnitsStarting && !engine_.UnitsStopping;
  ClearLastError();
  try {
    engine_.Steps->Deliver(record_, background_);
  } catch (...) {
    background_ = false;
    WarnFromException(o.MailDelivery() != TMailDelivery::None ? TDidaziZezErrorCode::eeEmailSMTPError
                                                              : TDidaziZezErrorCode::eeWebHTTPError,
                      "Send");
  }
}

// The dialog, the console text or the web page, as the route and the program ask.
void THandling::ShowFailure() {
  switch (engine_.Steps->ChooseOutput(task_.request.route)) {
    case TFailureOutput::Console:
      try {
        engine_.Steps->WriteConsole(record_);
      } catch (...) {
        WarnFromException(TDidaziZezErrorCode::eeShowError, "Console");
      }
      return;
    case TFailureOutput::Web:
      engine_.Steps->ShowWebError(record_, record_.ReportText);
      return;
    case TFailureOutput::Dialog:
      break;
  }
  try {
    answer_ = engine_.Steps->ShowDialog(record_, dialog_);
    while (answer_.ShowDetailedAgain) answer_ = engine_.Steps->ShowDialog(record_, TDialogKind::Detailed);
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeShowError, "GUI");
  }
}

void THandling::Report() {
  TVaviroModuleOptions& o = Working();
  step_ = THandlingStep::CallStacks;
  {
    const TPhaseTimer stacks(TReportPhase::Stacks);
    WalkStacks();
    const TVaviroModuleInfo* module = ModulesList().ModuleEntryOf(record_.FailureAddress);
    failure_.Id = ComputeExceptionId(FilePart(ExecutablePath()), module ? FilePart(module->FileName) : "",
                                     task_.request.object.className, *record_.Stack);
    WalkOtherThreads();
  }
  step_ = THandlingStep::SuspendThreads;
  if (task_.request.kind != TFailureKind::ThreadEnd) SuspendSelectedThreads();

  step_ = THandlingStep::RefreshModules;
  bool handle = true;
  if (o.LogFileOptions().Contains(TLogFileOption::ModulesAndProcessesSections)) {
    const TPhaseTimer modules(TReportPhase::Modules);
    ModulesList().RefreshModules();
  }
  step_ = THandlingStep::BuildReport;
  record_.Modules = &ModulesList();
  record_.ReportText = engine_.Steps->BuildReport(record_, failure_.Id);
  step_ = THandlingStep::Minidump;
  if (!task_.request.memoryLeak) {
    failure_.RaiseStackFrom = task_.request.raiseStackFrom;
    failure_.RaiseStack = task_.request.raiseStack;
    const TPhaseTimer dump(TReportPhase::Minidump);
    failure_.MinidumpFile = engine_.Steps->WriteMinidump(record_);
  }
  engine_.CurrentRecord = &record_;
  failure_.Duplicate =
      o.LogFileOptions().Contains(TLogFileOption::CountDuplicates) && engine_.Steps->CheckDuplicate(record_, true);
  ClearLastError();
  engine_.Steps->ExportEnvironment(record_);

  RaiseExceptionNotify(record_, task_.params.Handled, handle);
  if (!handle) {
    result_ = true;
    return;
  }
  step_ = THandlingStep::CrashBurstCount;
  if (o.CrashBurstAction() != TExitAction::None) {
    engine_.CrashTimes.push_back(NowInDays());
    while (static_cast<int>(engine_.CrashTimes.size()) > std::max(o.CrashBurstCount(), 0))
      engine_.CrashTimes.erase(engine_.CrashTimes.begin());
  }
  TLines custom;
  RaiseCustomDataRequest(record_, custom);
  if (!custom.empty() && o.ReportFields().Contains(TReportField::CustomInformation))
    engine_.Steps->AddCustomInformation(record_, custom);
  step_ = THandlingStep::CountShown;
  failure_.FailuresShown = ++engine_.FailuresShown;
  step_ = THandlingStep::LastMessage;
  failure_.Message = customMessage.empty() ? task_.request.object.message : customMessage;
  step_ = THandlingStep::DialogChoice;
  if (!decidedByFilter_) dialog_ = o.DialogKind();
  answer_.SendChosen = o.DialogOptions().Contains(TDialogOption::SendReportChecked);
  if (dialog_ != TDialogKind::None) {
    step_ = THandlingStep::BeforeDialog;
    if (RaiseActionEvent(record_, acBeforeDialog)) {
      step_ = THandlingStep::Dialog;
      ShowFailure();
      step_ = THandlingStep::AfterDialog;
      RaiseActionEvent(record_, acAfterDialog);
    }
  } else if (engine_.Steps->IsWebApplication()) {
    engine_.Steps->ShowWebError(record_, failure_.Message);
  }
  // After the dialog: the steps the user typed there reach the report.
  engine_.Steps->AddRequest(record_);
  willSend_ = MustSend(o, failure_.Duplicate, answer_.SendChosen);
  if (willSend_ && answer_.ScreenshotChosen && o.DeliveryOptions().Contains(TDeliveryOption::AttachScreenshot))
    engine_.Steps->SaveScreenshot(record_);
  if (answer_.CopyChosen) engine_.Steps->CopyToClipboard(record_);
  if (engine_.ReportTakenElsewhere && engine_.ReportTakenElsewhere()) return;
  step_ = THandlingStep::StoreLog;
  if (o.LogFileOptions().Contains(TLogFileOption::ResetLogOnNewVersion)) engine_.Steps->ResetLogOnNewVersion(record_);
  if (o.WriteLogFile()) StoreLog();
  step_ = THandlingStep::Deliver;
  if (willSend_) Deliver();
  if (!background_) dz::CheckCrashBurst(o);
}

bool THandling::Run() {
  try {
    step_ = THandlingStep::Start;
    ResetPhaseTimes();
    ThreadFailureState().InThreadControl = true;
    threads_ = std::make_unique<TVaviroThreadsList>(ThreadsList());
    record_.FailureAddress = task_.request.runtimeException ? task_.request.address - CallRel32Length : task_.request.address;
    ModulesList().DropChangedModules();
    record_.FailureObject = &task_.request.object;
    engine_.LastFailureClass = task_.request.object.className;
    record_.FailureThreadId = task_.params.ThreadId;
    record_.SystemRecord = task_.params.SystemRecord;
    record_.Context = task_.params.Context;
    ChooseOptions();
    step_ = THandlingStep::IdeBehaviour;
    ApplyIdeBehaviour(Working());
    ApplyFilters();
    step_ = THandlingStep::SendDecision;
    willSend_ = MustSend(Working(), false, Working().DialogOptions().Contains(TDialogOption::SendReportChecked));
    if (handler_ == TFilterHandler::Reporter) {
      Report();
      ResumeSuspended();
      step_ = THandlingStep::ExitAction;
      if (!engine_.ExitRequested && action_ != TExitAction::None) RequestExit(action_);
      if (Working().HandlingOptions().Contains(THandlingOption::ChainToRunTimeHandler)) result_ = true;
    }
    if (handler_ == TFilterHandler::RunTime) result_ = true;
    if (handler_ == TFilterHandler::Ignore) result_ = false;
    step_ = THandlingStep::CloseProgram;
    if (task_.request.kind != TFailureKind::ThreadEnd && !background_ && engine_.ExitRequested &&
        RaiseActionEvent(record_, acBeforeClose))
      CloseProgram(Working().ExitButtonAction() == TExitAction::Restart);
  } catch (...) {
    ResumeSuspended();
    engine_.LastReportUnfinished = !reportStored_;
    if (!reportStored_) engine_.ReportError = std::current_exception();
    const int building = step_ == THandlingStep::BuildReport && engine_.Steps ? engine_.Steps->BuildProgress() : 0;
    InternalError(std::to_string(building ? building : static_cast<int>(step_)));
  }
  engine_.CurrentRecord = nullptr;
  threads_.reset();
  ThreadFailureState().InThreadControl = false;
  return result_;
}
}  // namespace

constinit std::atomic<bool> ReportStoredInLog{false};

TEngineState& Engine() {
  static TEngineState& state = *new TEngineState;  // never destroyed: failures may come during exit
  return state;
}

TVaviroModuleOptions& OptionsOf(const TVaviroExceptionRecord& record) {
  if (record.Failure && record.Failure->Options) return *record.Failure->Options;
  return record.Options ? *record.Options : *Engine().Working;
}

const TFailureContext& FailureOf(const TVaviroExceptionRecord& record) {
  static const TFailureContext none;
  return record.Failure ? *record.Failure : none;
}

const std::string& CustomFailureMessage() { return customMessage; }

namespace {
std::function<bool()>& GuiThreadTest() {
  static std::function<bool()> test;
  return test;
}
std::function<void(int)>& Pump() {
  static std::function<void(int)> pump;
  return pump;
}
}  // namespace

void SetMessagePump(std::function<bool()> isGuiThread, std::function<void(int)> pump) {
  GuiThreadTest() = std::move(isGuiThread);
  Pump() = std::move(pump);
}

void StartEngine() {
  TEngineState& e = Engine();
  if (!e.Working) e.Working = std::make_unique<TVaviroModuleOptionsEx>("");
  SetWorkingOptions(e.Working.get());
  // After every event: the duplicate check again, and the options reloaded (a handler in
  // another module may have changed them). A failure not in the log yet (neither counted
  // nor stored) is counted when the log holds it now: another program stored the same
  // failure meanwhile, and this one, no longer stored, would otherwise be lost.
  SetAfterEventHook([](TVaviroExceptionRecord& record) {
    TEngineState& e = Engine();
    if (&record == e.CurrentRecord && record.Failure) {
      TFailureContext& failure = *record.Failure;
      failure.Duplicate = e.Steps->CheckDuplicate(record, !failure.Duplicate && !failure.Stored);
    }
    if (record.Options) record.Options->Reload();
  });
  char folder[PATH_MAX];
  e.StartFolder = getcwd(folder, sizeof folder) ? folder : "";
  e.MainThreadId = static_cast<std::uintptr_t>(getpid());
  if (e.StartTime == 0) e.StartTime = std::time(nullptr);
  if (!ThreadsList().FindById(e.MainThreadId) && CurrentThreadId() == e.MainThreadId) {
    TThreadEntry* main = ThreadsList().NewEntry();
    main->Id = e.MainThreadId;
    main->ThreadHandle = static_cast<std::uintptr_t>(pthread_self());
    main->StackBase = CurrentStackBase();
  }
  MemoryReserve().assign(64 * 1024, 0);
  e.Started = true;
}

void StopEngine() {
  Engine().Started = false;
  SetWorkingOptions(nullptr);
}

void RequestExit(TExitAction action) {
  TEngineState& e = Engine();
  if (!e.Started) return;
  e.ExitRequested = true;
  if (e.Working) e.Working->SetExitButtonAction(action);
}

void CheckCrashBurst(const TVaviroModuleOptions& o) {
  if (IsInsideIde()) return;
  const auto& times = Engine().CrashTimes;
  if (o.CrashBurstAction() == TExitAction::None || static_cast<int>(times.size()) != o.CrashBurstCount() || times.empty())
    return;
  if (times.back() - times.front() <= o.CrashBurstMinutes() / 1440.0) RequestExit(o.CrashBurstAction());
}

void CloseProgram(bool restart) {
  // The guardian writing the report holds the process; it ends once the guardian is done.
  if (Engine().ReportTakenElsewhere && Engine().ReportTakenElsewhere()) return;
  if (Engine().ReportSettled) Engine().ReportSettled();
  if (restart) StartProgramAgain(Engine().StartFolder);
  _exit(1);
}

namespace {
// The longest the waiting thread sleeps between rounds: the GUI is pumped that often,
// and every posted procedure or the end of the handling wakes it at once.
constexpr int WaitRoundMs = 10;
// Pending GUI events handled per round: enough that paints and timers keep up, few enough
// that a round stays short.
constexpr int PumpedEventsPerRound = 11;

// Runs the handling in a reporter thread of its own while this thread waits, running the
// procedures posted to it (and pumping the GUI when `pumpWhileWaiting`). False, having
// done nothing, when no thread can be made.
bool HandleInWorker(TFailureTask& task, bool pumpWhileWaiting, bool& result) {
  std::atomic<bool> done{false};
  const bool arena = ArenaThread;  // a fatal failure's handling keeps to the crash arena
  std::thread worker;
  try {
    worker = std::thread([&, arena] {
      ArenaThread = arena;
      MarkReporterThread();
      setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), -20);  // highest the system grants
      result = THandling(task).Run();
      done = true;
      HandOffSignal().Notify();
    });
  } catch (const std::system_error&) {
    return false;
  }
  const bool pump = pumpWhileWaiting && GuiThreadTest() && Pump() && GuiThreadTest()();
  bool pumping = pump;
  while (!done) {
    const std::uint32_t seen = HandOffSignal().Seen();
    if (pumping) {
      try {
        Pump()(PumpedEventsPerRound);  // input is dropped there; other messages run
      } catch (...) {
        pumping = false;  // a failure in the pump stops pumping for this wait
      }
    }
    RunPostedProcedure();
    if (!done) HandOffSignal().WaitPast(seen, WaitRoundMs);
  }
  worker.join();
  return true;
}
}  // namespace

bool ProcessFailure(const TProcessRequest& request) {
  TEngineState& engine = Engine();
  // Not started, no steps to report with, or EAbort (a silent abort is no failure):
  // nothing to report.
  if (!engine.Started || !engine.Steps || request.object.className == "EAbort") return true;
  // The reserve is given back so an out-of-memory failure can still be reported.
  std::vector<char>().swap(MemoryReserve());
  const THandlingOptions handling = engine.Working->HandlingOptions();
  const bool pumpWhileWaiting = !request.stackOverflow && !request.inSignalHandler &&
                                !(handling.Contains(THandlingOption::SuspendRunTimeThreads) &&
                                  !handling.Contains(THandlingOption::KeepMainThreadRunning));
  // One failure at a time; a failure raised while this thread processes one is dropped.
  std::lock_guard<std::recursive_mutex> guard(engine.ProcessingLock);
  TThreadFailureState& state = ThreadFailureState();
  if (state.InProcessing) return false;
  state.InProcessing = true;
  struct Leave {
    TThreadFailureState& state;
    ~Leave() {
      state.InProcessing = false;
      // Taken back when memory allows: with none left, a throw here would end the process.
      try {
        MemoryReserve().assign(64 * 1024, 0);
      } catch (const std::bad_alloc&) {
      }
    }
  } leave{state};
  TVaviroModuleOptionsEx& working = *engine.Working;
  // A safecall failure, unless those are wanted.
  if (!working.HandlingOptions().Contains(THandlingOption::HandleSafeCallExceptions) && request.object.isException &&
      request.object.message.rfind(SafeCallPrefix, 0) == 0)
    return false;
  // Capture switched off by the program.
  if (!engine.CaptureOn || !working.CaptureEnabled()) return true;
  // The parameter block, with the failing thread's defaults.
  TFailureTask task{request, {}, CurrentThreadId()};
  TExceptNotifyParams& p = task.params;
  p.Handled = request.handled;
  p.Context = request.context ? request.context : (state.contextPresent ? &state.savedContext : nullptr);
  if (p.Context && !IsReadable(p.Context, sizeof(ucontext_t))) p.Context = nullptr;
  p.SystemRecord = request.systemRecord ? request.systemRecord : (state.recordPresent ? &state.savedRecord : nullptr);
  if (p.SystemRecord && !IsReadable(p.SystemRecord, sizeof(siginfo_t))) p.SystemRecord = nullptr;
  p.GivenStack = request.givenStack;
  p.StackTop = request.stackTop ? request.stackTop : CurrentStackBase();
  std::uintptr_t here = reinterpret_cast<std::uintptr_t>(&task) & ~std::uintptr_t(7);
  p.StackFrame = request.stackFrame ? request.stackFrame : state.raiseFrame ? state.raiseFrame : state.interceptFrame ? state.interceptFrame : here;
  p.ThreadId = request.onBehalfOf ? request.onBehalfOf : request.fromFreezeWatch ? engine.MainThreadId : CurrentThreadId();
  if (!request.handled) {
    state.lastProcessedClass = request.object.className.substr(0, 64);
    state.lastProcessedAddress = request.address;
  }
  // The handling, in a worker while this thread waits and runs the events posted to it.
  bool result = false;
  const bool inThisThread = request.memoryLeak || (engine.UnitsStarting || engine.UnitsStopping);
  SetFailingThread(CurrentThreadId());
  // With no thread to be had (address space or threads used up) it runs here rather
  // than not at all.
  if (inThisThread || !HandleInWorker(task, pumpWhileWaiting, result)) result = THandling(task).Run();
  SetFailingThread(0);
  // What this failure left in the thread's state is cleared for the next one.
  state.interceptFrame = 0;
  state.contextPresent = false;
  state.recordPresent = false;
  return result;
}

}  // namespace dz
