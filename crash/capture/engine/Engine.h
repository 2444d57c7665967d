#pragma once
// The processing of one failure: ProcessFailure serialises it and runs its handling (a
// THandling in Engine.cpp) on a reporter thread while the failing thread waits; the
// handling chooses the options, filters, walks the stacks, names the failure, offers
// the events, shows, stores and delivers the report, and closes or restarts the program
// when asked.
#include <atomic>
#include <exception>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/engine/Events.h"
#include "capture/engine/FailureTypes.h"
#include "capture/options/ModuleOptionsEx.h"
#include "capture/modules/ModulesList.h"
#include "capture/stack/ThreadsList.h"
#include "capture/engine/Warnings.h"

namespace dz {

// What the dialog answered (the handling-state flags it sets).
struct TDialogAnswer {
  bool SendChosen = false;
  bool ScreenshotChosen = false;
  bool CopyChosen = false;
  bool ShowDetailedAgain = false;
};

// Where a failure is shown: the dialog, the report on the console, or an error page
// answering a web server's request.
enum class TFailureOutput { Dialog, Console, Web };

// The steps that the report, output and delivery layers carry out for the engine (start/
// installs them; the engine's tests install a fake). The engine handles no failure while
// none are installed. Every step runs on a reporter thread while the failing thread is
// stopped (waiting in ProcessFailure, or in its signal handler for a fatal signal); each
// reads the failure's facts from its record (OptionsOf, FailureOf).
class IFailureSteps {
 public:
  virtual ~IFailureSteps() = default;
  virtual std::string BuildReport(const TVaviroExceptionRecord& record, const std::string& id) = 0;
  virtual void AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) = 0;
  // The steps the user typed to reproduce the failure, when they are to be reported.
  virtual void AddRequest(TVaviroExceptionRecord& record) = 0;
  // Where the report builder is while it builds: names the section an internal error hit.
  virtual int BuildProgress() const = 0;
  // Whether the log holds the failure already; with `count`, counting it once more.
  virtual bool CheckDuplicate(TVaviroExceptionRecord& record, bool count) = 0;
  virtual void ExportEnvironment(const TVaviroExceptionRecord& record) = 0;
  virtual TDialogAnswer ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind) = 0;
  // After the dialog: the screenshot file for a report that will be sent with it, and the
  // report on the clipboard when it was asked for.
  virtual void SaveScreenshot(TVaviroExceptionRecord& record) = 0;
  virtual void CopyToClipboard(TVaviroExceptionRecord& record) = 0;
  // The output a failure of the given route gets when a dialog is to be shown.
  virtual TFailureOutput ChooseOutput(TDisplayRoute route) = 0;
  virtual bool IsWebApplication() = 0;
  // Throws when the report cannot be written.
  virtual void WriteConsole(const TVaviroExceptionRecord& record) = 0;
  // The error page with `text`; false when it could not be sent.
  virtual bool ShowWebError(TVaviroExceptionRecord& record, const std::string& text) = 0;
  virtual void ResetLogOnNewVersion(const TVaviroExceptionRecord& record) = 0;
  // Adds the report to the log (unless it is a duplicate) and, with `save`, writes the
  // log; throws when the log cannot be read or written.
  virtual void StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) = 0;
  // Writes the failure's minidump beside the log and names it in the report; the file's
  // path (empty when none was written).
  virtual std::string WriteMinidump(TVaviroExceptionRecord& record) = 0;
  // Sends the report by the chosen channels; with `background`, a thread of its own does
  // it (and then the crash-burst check and the exit action) while the program goes on.
  virtual bool Deliver(TVaviroExceptionRecord& record, bool background) = 0;
};

// Process-wide state of the engine.
// Lock order of the crash reporter. A thread that holds a lock takes only locks below it:
//   1. TEngineState::ProcessingLock (recursive): one failure's handling at a time, held by
//      the failing thread for the whole handling (ProcessFailure, ExceptionManager), by a
//      background delivery's send (SendThread.cpp) and, briefly, to copy the options a
//      queued delivery uses (QueuedDelivery.cpp; the queue then sends without it). A
//      thread whose failure comes while another is handled waits here.
//   2. Taken by the handling while it holds 1, each released before the next is taken:
//      TVaviroThreadsList::Lock() (shared for readers), TEngineState::ExcludedLock, the
//      hook registry (Hooking.cpp RegistryLock, and a hooked-method list's lock inside it),
//      the hand-off slot (Marshalling.cpp slotLock), the event sources (Events.cpp),
//      the warnings (Warnings.cpp), thread suspension (ThreadControl.cpp control).
//   3. Leaves, under which no other lock is taken: the DWARF files' cache and each file's
//      lookup lock (DwarfModule.cpp, cache before file), the debug-file roots
//      (DebugFileLocator.cpp), the own debug data's shown-names lock (CompactDebugData),
//      the dpkg index (PackageDatabase.cpp), the display probe (SystemProbes.cpp), the
//      descriptor reserve, the error page's identifier and the last HTML page (report/),
//      the helper progress and the queued delivery's run state (delivery/), the throw
//      snapshot and the hooked-modules list (RuntimeHooks.cpp), the freeze watch's probe
//      (FreezeWatch.cpp), the guardian service's state (dzguard).
// The signal path takes none of them: the fatal-signal handler hands the failure to the
// signal worker, which takes 1 like any failing thread. The failing thread, waiting for
// its handling on the reporter thread, holds 1 and nothing else, so the reporter thread
// may take any lock of 2 and 3.
struct TEngineState {
  std::atomic<bool> Started{false};
  std::atomic<bool> CaptureOn{true};
  std::atomic<bool> UnitsStarting{false};
  std::atomic<bool> UnitsStopping{false};
  std::atomic<bool> HostHasReporter{false};
  std::atomic<bool> HooksWanted{true};
  std::recursive_mutex ProcessingLock;
  std::mutex ExcludedLock;
  std::vector<std::uintptr_t> ExcludedThreads;
  int FailuresShown = 0;                            // failures shown in this run
  std::vector<double> CrashTimes;  // days since the epoch
  std::atomic<bool> ExitRequested{false};
  std::string LastFailureClass;  // class of the failure processed last, for internal-error records
  std::string StartFolder;
  std::time_t StartTime = 0;                        // when the engine started, for the run time
  std::uintptr_t MainThreadId = 0;
  TVaviroExceptionRecord* CurrentRecord = nullptr;
  std::unique_ptr<TVaviroModuleOptionsEx> Working;  // the options a failure is processed with
  std::unique_ptr<TVaviroStackList> LastStack;      // the call stack of the last failure
  // Set when the handling of a failure stopped on an internal error before its report was
  // stored: the report is unfinished (the signal worker has it made from outside).
  std::atomic<bool> LastReportUnfinished{false};
  // Why the report of the failure handled last did not reach the log (empty when it did,
  // or when no log was asked for): a fatal failure's report that missed it for want of
  // memory or descriptors is then written from outside, where neither is short.
  std::exception_ptr ReportError;
  // Called once the failure in hand needs nothing more from outside the process: its
  // report is in the log, or its handling ends the program (set by the signal worker
  // around a fatal signal's handling).
  void (*ReportSettled)() = nullptr;
  // True once the failure in hand was handed to the guardian (its report passed its
  // limit, say): its report is the guardian's alone, and is neither stored, delivered
  // nor followed by closing the program here (set by the signal worker).
  bool (*ReportTakenElsewhere)() = nullptr;
  std::unique_ptr<IFailureSteps> Steps;
};
TEngineState& Engine();

// Set once the log step stored the report of the failure in hand (its handler clears it
// first): a fault of the reporter after that has nothing left to report. Constant-
// initialised beside the engine, not in its state on the heap: the fatal-signal handler
// reads it, and the heap may be what the failure damaged.
extern std::atomic<bool> ReportStoredInLog;

// The module whose options decide where the program's reports go when no failure names
// one: the main program when it carries the reporter's data, else the module that carries
// the reporter (a preloaded library, say), else the main program.
TVaviroModuleInfo* ProgramReportingEntry();

// The options a step handles `record` with: the failure's own, else the working options.
TVaviroModuleOptions& OptionsOf(const TVaviroExceptionRecord& record);
// The facts of the failure `record` describes (none for a record the engine is not handling).
const TFailureContext& FailureOf(const TVaviroExceptionRecord& record);

// Readies the engine: working options, the main thread's entry, the start folder.
void StartEngine();
void StopEngine();

// One failure as an interception point hands it over.
struct TProcessRequest {
  TFailureObject object;
  std::uintptr_t address = 0;
  bool runtimeException = false;     // raised by the run-time library: the address is a return address
  TVaviroStackList* givenStack = nullptr;
  bool handled = false;
  TFailureKind kind = TFailureKind::Ordinary;
  TModuleHandle module = 0;          // the module the interception point belongs to
  TDisplayRoute route = TDisplayRoute::Auto;
  const siginfo_t* systemRecord = nullptr;
  const ucontext_t* context = nullptr;
  std::uintptr_t stackFrame = 0;
  std::uintptr_t stackTop = 0;
  bool fromFreezeWatch = false;
  std::uintptr_t onBehalfOf = 0;  // the failing thread, when another thread hands the failure in
  bool memoryLeak = false;
  bool stackOverflow = false;
  bool inSignalHandler = false;  // no message pumping from a signal handler
  bool processEnds = false;      // the process ends after this failure (a fatal signal, terminate)
  // The failing thread's stack as the throw left it, from the raise hook's snapshot (empty
  // when the failure came from no throw).
  std::uintptr_t raiseStackFrom = 0;
  std::vector<std::uint8_t> raiseStack;
};

// Installed by the window toolkit: whether the calling thread runs the GUI, and a
// pump that handles up to n pending events while dropping user input.
void SetMessagePump(std::function<bool()> isGuiThread, std::function<void(int)> pump);

// The single entry of every interception point. True when the run-time library's
// own handling is to run afterwards. Runs on the failing thread (for a fatal signal,
// on the signal worker on its behalf), never inside a signal handler; the handling
// itself runs on a reporter thread meanwhile.
bool ProcessFailure(const TProcessRequest& request);

// Asks for the program to be closed (Terminate) or restarted (Restart) once the
// processing ends.
void RequestExit(TExitAction action);
// Asks for the exit action of the crash-burst options when the last failures came
// closer together than they allow.
void CheckCrashBurst(const TVaviroModuleOptions& o);
// Ends the program with exit code 1, first starting it again when `restart`.
[[noreturn]] void CloseProgram(bool restart);

// The custom failure message chosen by a filter for the failure being processed.
const std::string& CustomFailureMessage();

}  // namespace dz
