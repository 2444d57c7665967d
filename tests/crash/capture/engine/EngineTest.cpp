// Processing failures end to end with real thrown objects and real threads.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "capture/engine/Engine.h"
#include "capture/engine/ExceptionId.h"
#include "capture/engine/Marshalling.h"
#include "capture/stack/ThreadsList.h"
#include "capture/engine/Warnings.h"
#include "FakeFailureSteps.h"

using namespace dz;

// Failure classes with a base, for filters that name an ancestor.
struct EBaseFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EDerivedFailure : EBaseFailure {
  using EBaseFailure::EBaseFailure;
};

namespace {
// Counts what the processing asks of the later steps.
struct CountingSteps : TFakeFailureSteps {
  int dialogs = 0, stores = 0, saves = 0;
  int storeFailures = 0;  // how many stores throw before one succeeds
  TFailureContext atDialog;  // what the dialog step was told of the failure
  const TVaviroModuleOptions* optionsAtDialog = nullptr;
  TDialogAnswer ShowDialog(TVaviroExceptionRecord& r, TDialogKind k) override {
    ++dialogs;
    atDialog = FailureOf(r);
    optionsAtDialog = &OptionsOf(r);
    return TFakeFailureSteps::ShowDialog(r, k);
  }
  void StoreReport(TVaviroExceptionRecord&, bool, bool save) override {
    ++stores;
    if (storeFailures-- > 0) throw std::runtime_error("disco cheio");
    saves += save;
  }
};

__attribute__((noinline)) std::uintptr_t SomeCodeAddress() { return reinterpret_cast<std::uintptr_t>(&SomeCodeAddress); }

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    notified = 0;
    actions.clear();
    Engine().Steps = std::make_unique<CountingSteps>();
    Engine().ExitRequested = false;
    Engine().CrashTimes.clear();
    Engine().FailuresShown = 0;
    GlobalEvents() = TGlobalEvents{};
    Options().SetDefaults();
    // Closing would end the test program: every test vetoes it and notes the request.
    GlobalEvents().ExceptionActionNotify = [this](TVaviroExceptionRecord&, int action, bool& execute) {
      actions.push_back(action);
      if (action == acBeforeClose) execute = false;
    };
    GlobalEvents().ExceptionNotify = [this](TVaviroExceptionRecord& r, bool&) {
      ++notified;
      eventThread = CurrentThreadId();
      message = r.FailureObject ? r.FailureObject->message : "";
      custom = CustomFailureMessage();
    };
  }
  static TVaviroModuleOptions& Options() {
    return *ModulesList().ModuleEntry(ModuleHandleByName(ExecutablePath()))->ModuleOptions;
  }
  CountingSteps& Steps() { return static_cast<CountingSteps&>(*Engine().Steps); }

  template <typename E>
  bool Fail(const E& failure, TFailureKind kind = TFailureKind::Ordinary, bool handled = false) {
    TProcessRequest r;
    r.object = TFailureObject::From(std::make_exception_ptr(failure));
    r.address = SomeCodeAddress();
    r.module = ModuleHandleByName(ExecutablePath());
    r.kind = kind;
    r.handled = handled;
    return ProcessFailure(r);
  }

  std::vector<int> actions;
  int notified = 0;
  std::uintptr_t eventThread = 0;
  std::string message, custom;
};

TEST_F(EngineTest, AnUnfilteredFailureIsReportedOnItsOwnThreadWithAStackAndAnId) {
  EXPECT_FALSE(Fail(EDerivedFailure("disco cheio")));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(eventThread, CurrentThreadId());  // events run on the failing thread, not the worker
  EXPECT_EQ(message, "disco cheio");
  EXPECT_EQ(actions, (std::vector<int>{acBeforeDialog, acAfterDialog, acBeforeLog, acAfterLog}));
  EXPECT_EQ(Steps().dialogs, 1);
  EXPECT_EQ(Steps().stores, 1);
  EXPECT_EQ(Engine().FailuresShown, 1);
  ASSERT_TRUE(Engine().LastStack);
  ASSERT_GT(Engine().LastStack->Count(), 0u);
  EXPECT_TRUE((*Engine().LastStack)[0].AtFailure);
  EXPECT_EQ(Steps().lastId.size(), 4u);
  EXPECT_FALSE(Engine().ExitRequested);
  // The steps learn the failure's facts from its record, not from the engine.
  EXPECT_EQ(Steps().atDialog.Id, Steps().lastId);
  EXPECT_EQ(Steps().atDialog.FailuresShown, 1);
  EXPECT_EQ(Steps().atDialog.Message, "disco cheio");
  EXPECT_FALSE(Steps().atDialog.Duplicate);
  EXPECT_EQ(Steps().optionsAtDialog, Engine().Working.get());
}

TEST_F(EngineTest, FiltersDecideByClassOrAncestorAndScope) {
  struct Case {
    const char* filterClass;
    TFilterScope scope;
    TFilterHandler handler;
    bool result;
    int notified;
  };
  const Case cases[] = {
      {"EBaseFailure", TFilterScope::Any, TFilterHandler::Ignore, false, 0},
      {"EBaseFailure", TFilterScope::Any, TFilterHandler::RunTime, true, 0},
      {"runtime_error", TFilterScope::Any, TFilterHandler::RunTime, true, 0},
      {"std::exception", TFilterScope::Any, TFilterHandler::Ignore, false, 0},
      {"EBaseFailure", TFilterScope::Handled, TFilterHandler::Ignore, false, 1},  // unhandled: no match
      {"EOtherFailure", TFilterScope::Any, TFilterHandler::Ignore, false, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    Options().Filters().Add({true, c.filterClass, "", c.scope, TFilterDialog::Default, c.handler, TExitAction::None});
    EXPECT_EQ(Fail(EDerivedFailure("x")), c.result) << c.filterClass;
    EXPECT_EQ(notified, c.notified) << c.filterClass;
  }
}

TEST_F(EngineTest, AFiltersMessageAndActionApply) {
  setenv("DZ_ESTACAO", "balcão 2", 1);
  Options().Filters().Add({false, "EDerivedFailure", "never", TFilterScope::Any, TFilterDialog::None,
                           TFilterHandler::Ignore, TExitAction::None});  // inactive: skipped
  Options().Filters().Add({true, "EDerivedFailure", "Falha na %DZ_ESTACAO%", TFilterScope::Any, TFilterDialog::None,
                           TFilterHandler::Reporter, TExitAction::Terminate});
  EXPECT_FALSE(Fail(EDerivedFailure("x")));
  EXPECT_EQ(custom, "Falha na balcão 2");
  EXPECT_EQ(Steps().dialogs, 0);  // the filter chose no dialog
  EXPECT_TRUE(Engine().ExitRequested);
  EXPECT_EQ(Engine().Working->ExitButtonAction(), TExitAction::Terminate);
  EXPECT_EQ(actions.back(), acBeforeClose);
}

TEST_F(EngineTest, AHandlerThatClearsHandleLeavesTheFailureToTheRunTime) {
  GlobalEvents().ExceptionNotify = [](TVaviroExceptionRecord&, bool& handle) { handle = false; };
  EXPECT_TRUE(Fail(EDerivedFailure("x")));
  EXPECT_EQ(Steps().dialogs, 0);
  EXPECT_EQ(Steps().stores, 0);
  EXPECT_TRUE(actions.empty());
}

TEST_F(EngineTest, ActionEventsVetoTheirActions) {
  GlobalEvents().ExceptionActionNotify = [this](TVaviroExceptionRecord&, int action, bool& execute) {
    actions.push_back(action);
    if (action == acBeforeDialog || action == acBeforeLog) execute = false;
  };
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(Steps().dialogs, 0);
  EXPECT_EQ(Steps().stores, 1) << "the log is still read";
  EXPECT_EQ(Steps().saves, 0) << "but not written";
  EXPECT_EQ(actions, (std::vector<int>{acBeforeDialog, acBeforeLog, acAfterLog}));
}

TEST_F(EngineTest, AFailedLogIsReportedAndRetriedOnlyWhenAHandlerAsks) {
  std::vector<std::string> warnings;
  int errors = 0, retries = 1;
  GlobalEvents().ExceptionErrorNotify = [&](TVaviroExceptionRecord&, int action, bool& retry) {
    EXPECT_EQ(action, acAfterLog);
    warnings.push_back(LastErrorMessage());
    ++errors;
    retry = retries-- > 0;
  };
  Steps().storeFailures = 1;
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Steps().stores, 2) << "one retry, which succeeds";
  EXPECT_EQ(Steps().saves, 1);
  EXPECT_EQ(warnings, std::vector<std::string>{"[Log] disco cheio"});
  EXPECT_EQ(std::count(actions.begin(), actions.end(), acAfterLog), 1);

  Steps().storeFailures = 5;
  Steps().stores = Steps().saves = errors = 0;
  retries = 1;
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(Steps().stores, 2) << "the second failure is not retried";
  EXPECT_EQ(Steps().saves, 0);
  EXPECT_EQ(errors, 2);
}

// A log as a map of failure identifiers to counts, checked and written as the real steps do.
struct CountingLogSteps : CountingSteps {
  std::map<std::string, int> log;
  bool CheckDuplicate(TVaviroExceptionRecord& r, bool count) override {
    const auto found = log.find(FailureOf(r).Id);
    if (found == log.end()) return false;
    if (count) ++found->second;
    return true;
  }
  void StoreReport(TVaviroExceptionRecord& r, bool duplicate, bool save) override {
    CountingSteps::StoreReport(r, duplicate, save);
    if (!duplicate && save) log[FailureOf(r).Id] = 1;
  }
};

// Programs failing the same way beside one log: one stores the failure while another is
// between its counting check and its store. The second is counted, not lost.
TEST_F(EngineTest, ACountedFailureAnotherProgramStoresMeanwhileIsCountedOnce) {
  TLogFileOptions l = Options().LogFileOptions();
  Options().SetLogFileOptions(l.Include(TLogFileOption::CountDuplicates));
  auto steps = std::make_unique<CountingLogSteps>();
  CountingLogSteps& logSteps = *steps;
  Engine().Steps = std::move(steps);
  bool otherProgram = false;
  GlobalEvents().ExceptionActionNotify = [&](TVaviroExceptionRecord& r, int action, bool& execute) {
    if (action == acBeforeDialog && otherProgram) logSteps.log.emplace(FailureOf(r).Id, 1);
    if (action == acBeforeClose) execute = false;
  };
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(logSteps.log, (std::map<std::string, int>{{logSteps.lastId, 1}}))
      << "a failure's own stored report is not counted again after the log step";
  logSteps.log.clear();
  otherProgram = true;
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(logSteps.log, (std::map<std::string, int>{{logSteps.lastId, 2}}));
  Fail(EDerivedFailure("x"));
  EXPECT_EQ(logSteps.log, (std::map<std::string, int>{{logSteps.lastId, 3}}))
      << "a failure already counted is not counted again after each event";
  Options().SetLogFileOptions(l);
}

TEST_F(EngineTest, TheTenthFailureInAMinuteRequestsTheBurstAction) {
  Options().SetCrashBurstAction(TExitAction::Terminate);
  for (int i = 1; i <= 9; ++i) Fail(EDerivedFailure("burst"));
  EXPECT_FALSE(Engine().ExitRequested);
  Fail(EDerivedFailure("burst"));
  EXPECT_TRUE(Engine().ExitRequested);
  EXPECT_EQ(Engine().Working->ExitButtonAction(), TExitAction::Terminate);
}

TEST_F(EngineTest, AThreadEndFailureSkipsTheFiltersAndTheClose) {
  Options().Filters().Add({true, "EBaseFailure", "", TFilterScope::Any, TFilterDialog::Default, TFilterHandler::Ignore,
                           TExitAction::None});
  RequestExit(TExitAction::Terminate);
  Fail(EDerivedFailure("fim da thread"), TFailureKind::ThreadEnd);
  EXPECT_EQ(notified, 1);  // the Ignore filter was not consulted
  EXPECT_EQ(std::count(actions.begin(), actions.end(), acBeforeClose), 0);
}

TEST_F(EngineTest, AFailureRaisedInsideAnEventHandlerIsNotProcessed) {
  bool nested = true;
  GlobalEvents().ExceptionNotify = [&](TVaviroExceptionRecord&, bool&) {
    ++notified;
    nested = Fail(EDerivedFailure("inside the handler"));
  };
  Fail(EDerivedFailure("first"));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(nested);
}

TEST_F(EngineTest, SilentAbortsAndSafeCallMessagesArePassedOver) {
  TProcessRequest abort;
  abort.object = TFailureObject::Named("EAbort", "");
  EXPECT_TRUE(ProcessFailure(abort));
  THandlingOptions h = Engine().Working->HandlingOptions();
  Engine().Working->SetHandlingOptions(h.Exclude(THandlingOption::HandleSafeCallExceptions));
  EXPECT_FALSE(Fail(EDerivedFailure("[SafeCall Exception]: x")));
  EXPECT_EQ(notified, 0);
  Engine().Working->SetCaptureEnabled(false);
  EXPECT_TRUE(Fail(EDerivedFailure("y")));
  Engine().Working->SetCaptureEnabled(true);
}

// A thread that waits in a procedure of its own until told to finish.
std::mutex gate;
std::condition_variable opened;
bool open = false;
__attribute__((noinline)) void BlockedWorker(std::atomic<std::uintptr_t>& id) {
  TThreadEntry* e = ThreadsList().NewEntry();
  e->Id = CurrentThreadId();
  e->StackBase = CurrentStackBase();
  id = e->Id;
  std::unique_lock<std::mutex> lock(gate);
  opened.wait(lock, [] { return open; });
  asm volatile("" ::: "memory");
}

TEST_F(EngineTest, OtherThreadsStacksAreWalkedWhileTheyAreSuspended) {
  std::atomic<std::uintptr_t> id{0};
  std::thread worker([&] { BlockedWorker(id); });
  while (!id) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Fail(EDerivedFailure("x"));
  bool found = false;
  for (std::size_t i = 0; i < Engine().LastStack->Count(); ++i) {
    const TStackEntry& e = (*Engine().LastStack)[i];
    if (e.Thread == id && e.Live && e.RoutineText.find("BlockedWorker") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
  {
    std::lock_guard<std::mutex> lock(gate);
    open = true;
  }
  opened.notify_all();
  worker.join();  // it was resumed
  ThreadsList().Prune();
}

TEST_F(EngineTest, AFiltersTerminateActionClosesTheProgramWithCodeOne) {
  GlobalEvents().ExceptionActionNotify = nullptr;
  Options().Filters().Add({true, "EBaseFailure", "", TFilterScope::Any, TFilterDialog::None, TFilterHandler::Reporter,
                           TExitAction::Terminate});
  EXPECT_EXIT(Fail(EDerivedFailure("fatal")), testing::ExitedWithCode(1), "");
}

TEST(ExceptionId, Crc16XmodemAndItsInput) {
  EXPECT_EQ(Crc16Xmodem("123456789"), 0x31C3);
  TVaviroStackList stack;
  TStackEntry line;
  line.Kind = TEntryKind::Line;
  line.Thread = 1;
  line.UnitText = "Unit1.pas";
  line.RoutineText = "Proc";
  line.RoutineLine = 3;
  line.SourceLine = 40;
  stack.Add(line);
  const std::string id = ComputeExceptionId("app", "mod", "EFail", stack);
  char expected[8];
  std::snprintf(expected, sizeof expected, "%04X", Crc16Xmodem("appmodEFailUnit1.pasProc3"));
  EXPECT_EQ(id, expected);
  line.SourceLine = 99;  // the absolute line does not count, the offset does
  stack.Add(line);
  stack.Delete(0);
  EXPECT_EQ(ComputeExceptionId("app", "mod", "EFail", stack), id);
}

// Whether this process counts as debugged while a process traces it: its own child (its
// guardian holding it during a report) does not count, any other tracer does.
// A process another one traces stops at every signal it is sent, even one it ignores,
// until its tracer lets it go, and these tracers never do: the intermediate child of the
// second case is reaped before its child may trace this process, so that its SIGCHLD
// comes while nothing traces it. Each tracer ends by itself after 30 s whatever happens.
TEST(Warnings, OnlyATracerOfItsOwnIsNoDebugger) {
  EXPECT_FALSE(DebuggerAttached());
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  for (const bool ownChild : {true, false}) {
    int go[2], ready[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t traced = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);
      // Not its own child: the tracer is a grandchild, whose parent ends at once.
      if (!ownChild && ::fork() != 0) ::_exit(0);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      byte = ::ptrace(PTRACE_SEIZE, traced, nullptr, nullptr) == 0 ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    if (!ownChild) ::waitpid(child, nullptr, 0);  // the grandchild's parent, gone before it traces
    (void)!::write(go[1], "x", 1);
    char seized = 0;
    const bool answered = ::read(ready[0], &seized, 1) == 1;
    const bool debugged = answered && DebuggerAttached();
    (void)!::write(done[1], "x", 1);
    if (ownChild) ::waitpid(child, nullptr, 0);
    for (int fd : {go[0], go[1], ready[0], ready[1], done[0], done[1]}) ::close(fd);
    ASSERT_TRUE(answered);
    if (!seized) GTEST_SKIP() << "this process cannot be traced here";
    EXPECT_EQ(debugged, !ownChild) << (ownChild ? "own child" : "another process");
  }
  ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
}

TEST(Warnings, RecordTheLastErrorWithItsSection) {
  try {
    throw std::runtime_error("sem conexão");
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeLogError, "Log");
  }
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeLogError);
  EXPECT_EQ(LastErrorMessage(), "[Log] sem conexão");
  try {
    throw 42;
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeShowError, "GUI");
  }
  EXPECT_EQ(LastErrorMessage(), "General 'GUI' error.");
  ClearLastError();
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeNone);
}

TEST(Restart, ANewProcessStartsWithTheSameArgumentsInTheStartFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / ("dzrestart-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string state = (folder / "state").string();
  const std::string command = "cd " + folder.string() + " && " + RESTART_PROBE + " " + state;
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the first run closes with code 1
  std::string text;
  for (int i = 0; i < 500 && text.rfind("2 ", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(state);
    std::getline(in, text);
  }
  EXPECT_EQ(text, "2 " + fs::canonical(folder).string());
  fs::remove_all(folder);
}
}  // namespace

// The reporter thread hands procedures to the failing thread and each side is woken by
// the other: the procedure runs on the failing thread, a failure inside it stays there,
// and the poster returns once it has run.
TEST(HandOff, APostedProcedureRunsOnTheFailingThreadAndThePosterWaitsForIt) {
  const std::uintptr_t failing = CurrentThreadId();
  SetFailingThread(failing);
  std::vector<std::uintptr_t> ranOn;
  std::atomic<bool> posterDone{false};
  std::thread poster([&] {
    RunOnFailingThread([&] { ranOn.push_back(CurrentThreadId()); });
    RunOnFailingThread([&] {
      ranOn.push_back(CurrentThreadId());
      throw std::runtime_error("an event handler's failure");
    });
    posterDone = true;
    HandOffSignal().Notify();
  });
  while (!posterDone) {  // the failing thread's wait, as the engine runs it
    const std::uint32_t seen = HandOffSignal().Seen();
    RunPostedProcedure();
    if (!posterDone) HandOffSignal().WaitPast(seen, 10000);
  }
  poster.join();
  SetFailingThread(0);
  EXPECT_EQ(ranOn, (std::vector<std::uintptr_t>{failing, failing}));
}

TEST(HandOff, AWaitEndsAtOnceWhenTheCountMovedAndOtherwiseAfterItsTime) {
  TWakeSignal signal;
  const std::uint32_t seen = signal.Seen();
  signal.Notify();
  signal.WaitPast(seen, 60000);  // already moved: no sleep (the test would take a minute)
  EXPECT_NE(signal.Seen(), seen);
  signal.WaitPast(signal.Seen(), 1);  // nobody wakes it: it ends by itself
}
