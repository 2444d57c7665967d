#include "capture/intercept/SignalWorker.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

#include "capture/engine/Engine.h"
#include "capture/intercept/FatalSignalHandler.h"
#include "capture/intercept/Guardian.h"
#include "capture/intercept/SignalFailures.h"
#include "capture/stack/StackWalker.h"
#include "platform/CrashArena.h"
#include "platform/WakeSignal.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

namespace dz {

using namespace detail;

namespace {
// Reporter thread, while the failing thread is stopped in its handler: the end of the
// stack holding `sp`, from its thread's entry, else its mapping.
std::uintptr_t StackBaseOf(pid_t tid, std::uintptr_t sp) {
  if (const TThreadEntry* e = ThreadsList().FindById(static_cast<std::uintptr_t>(tid)); e && e->StackBase > sp)
    return e->StackBase;
  const std::uintptr_t end = MappingEnd(sp);
  return end ? end : sp + StackWindow;
}

// The failed processing as an internal error; that may fail too, for the same want.
void NoteInternalError() {
  try {
    InternalError("Signal");
  } catch (...) {
  }
}

// A log step that failed for want of memory or descriptors fails the report (the guardian,
// short of neither, then writes it); any other log error leaves the report where the log
// step put it instead (standard error) and the report counts as made.
void RethrowShortage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    if (code == EMFILE || code == ENFILE || code == ENOMEM) throw;
  } catch (...) {
  }
}

// How long the program's start waits for the reporting thread to be ready.
constexpr int WorkerReadyMs = 2000;
std::atomic<bool> workerReady{false};
TWakeSignal& WorkerReadySignal() {
  static TWakeSignal signal;
  return signal;
}

// Reporter thread: waits for a handed-over signal and reports it; the failing thread
// is stopped in its handler meanwhile and is let go (to die) afterwards.
void Work(int guardianSeconds) {
  MarkReporterThread();
  if (guardianSeconds > 0) StartGuardian(guardianSeconds);
  workerReady = true;
  WorkerReadySignal().Notify();
  TSignalSlot& slot = SignalSlot();
  while (SignalWorkerRunning()) {
    char posted = 0;
    const ssize_t n = read(slot.posted[0], &posted, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || !SignalWorkerRunning()) break;
    // From here on the heap may be what failed: this thread allocates from the crash
    // arena only (the process ends after this report).
    ArenaThread = true;
    ArenaForFailedAllocations = true;  // and so does any thread whose allocation fails meanwhile
    const ucontext_t& context = slot.context;
    const auto pc = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    const auto sp = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    TProcessRequest r;
    r.object = FailureFromSignal(slot.info, &context, slot.overflow);
    r.address = pc;
    r.module = ModuleOfAddress(reinterpret_cast<const void*>(pc));
    r.systemRecord = &slot.info;
    r.context = &context;
    r.stackFrame = sp;
    r.stackTop = StackBaseOf(slot.tid, sp);
    r.onBehalfOf = static_cast<std::uintptr_t>(slot.tid);
    r.stackOverflow = slot.overflow;
    r.inSignalHandler = true;
    r.processEnds = true;
    // A fatal signal ends the whole process, whichever thread it hit: an ordinary
    // failure, to which filters and their actions apply.
    r.kind = TFailureKind::Ordinary;
    char done = TSignalSlot::Reported;
    // The failing thread hands the failure to the guardian and writes the emergency note.
    Engine().LastReportUnfinished = false;
    ReportStoredInLog = false;
    // Once the report is in the log (or the handling ends the program), a guardian
    // holding the process lets it go: the process may end before the handler hears.
    // One handed to the guardian meanwhile is not reported here as well.
    struct TSettleOnceStored {
      TSettleOnceStored() {
        Engine().ReportSettled = [] { SettleFailure(); };
        Engine().ReportTakenElsewhere = [] { return FailureHandedOver(); };
      }
      ~TSettleOnceStored() {
        Engine().ReportSettled = nullptr;
        Engine().ReportTakenElsewhere = nullptr;
      }
    } settleOnceStored;
    try {
      Engine().ReportError = nullptr;
      ProcessFailure(r);
      // The handling keeps its errors to itself; one that kept the report from the log
      // (an internal error before the log step, or the log step's own) is looked at here.
      if (const std::exception_ptr error = Engine().ReportError) RethrowShortage(error);
      if (Engine().LastReportUnfinished) done = TSignalSlot::NotReported;
    } catch (const std::bad_alloc&) {
      done = TSignalSlot::NoMemory;
    } catch (const std::system_error& e) {
      const int code = e.code().value();
      done = code == EMFILE || code == ENFILE ? TSignalSlot::NoDescriptor
             : code == ENOMEM                 ? TSignalSlot::NoMemory
                                              : TSignalSlot::NotReported;
    } catch (...) {
      done = TSignalSlot::NotReported;
    }
    if (done != TSignalSlot::Reported) NoteInternalError();
    [[maybe_unused]] const ssize_t written = write(slot.done[1], &done, 1);
  }
}

// In a forked child: the worker thread did not come along, so a fatal signal there
// takes its default action at once instead of waiting for a report nobody makes; the
// parent's guardian watches the parent only.
void ForgetWorkerInChild() {
  SignalWorkerRunning() = false;
  SignalSlot().owner = 0;
  ForgetGuardianInChild();
}
}  // namespace

void StartSignalWorker(int guardianSeconds) {
  TSignalSlot& slot = SignalSlot();
  if (pipe2(slot.posted, O_CLOEXEC) != 0 || pipe2(slot.done, O_CLOEXEC) != 0) return;  // no worker: default actions
  static bool forkHandler = (pthread_atfork(nullptr, nullptr, ForgetWorkerInChild), true);
  static_cast<void>(forkHandler);
  SignalWorkerRunning() = true;
  if (guardianSeconds > 0) ExpectGuardian();
  try {
    std::thread(Work, guardianSeconds).detach();
  } catch (...) {
    SignalWorkerRunning() = false;
    StopGuardian();  // nobody starts it now
    throw;
  }
  // The program goes on once the thread runs and its guardian is started: a thread that
  // first ran after the program had used up its memory or lowered its limits could not
  // set itself up (its thread-local data), nor start a guardian that works.
  WorkerReadySignal().WaitUntil(workerReady, WorkerReadyMs);
}

void StopSignalWorker() {
  SignalWorkerRunning() = false;
  const char wake = 0;
  if (SignalSlot().posted[1] >= 0) [[maybe_unused]] const ssize_t written = write(SignalSlot().posted[1], &wake, 1);
}

}  // namespace dz
