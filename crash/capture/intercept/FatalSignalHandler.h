#pragma once
// The fatal-signal handler and the slot through which a failing thread hands its
// signal to the signal worker. The rules of the code that runs inside the handler are
// at the top of FatalSignalHandler.cpp.
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <atomic>

namespace dz {

// Private to the interception layer.
namespace detail {

// One failing thread at a time: it copies its signal and registers here, writes a
// byte to `posted` and waits, with a time limit, for a byte on `done` while the
// worker reports. Pipes, because poll and write are async-signal-safe.
struct TSignalSlot {
  std::atomic<pid_t> owner{0};
  siginfo_t info{};
  ucontext_t context{};
  pid_t tid = 0;
  bool overflow = false;  // the fault lies just below the stack pointer: a stack overflow
  int posted[2] = {-1, -1};
  int done[2] = {-1, -1};  // the worker writes one of these when the report ends
  static constexpr char Reported = 1;
  static constexpr char NotReported = 2;   // the processing itself failed
  static constexpr char NoMemory = 3;      // ... for want of memory
  static constexpr char NoDescriptor = 4;  // ... for want of descriptors
};

TSignalSlot& SignalSlot();
// Set while the signal worker runs; without it the handler lets the signal kill.
std::atomic<bool>& SignalWorkerRunning();
// Set once the terminate handler has reported: its abort is not a new failure.
std::atomic<bool>& ReportedBeforeAbort();

// How long a failing thread waits for its report (taking the slot from another
// failure's report, then the report itself) before it ends the process anyway:
// seconds, 0 for no limit. Normal context: set at start-up and when the options change.
void SetFailingThreadWaitSeconds(int seconds);
// Normal context: whether fatal signals are captured (the engine's CaptureOn, which the
// handler does not read from the heap).
void SetSignalCapture(bool on);

// Normal context (start-up, new threads): an alternate signal stack for the calling
// thread, so that a stack overflow can still be reported.
void InstallAlternateStack();
// Normal context (a thread ending): its alternate signal stack is switched off and
// given back.
void RemoveAlternateStack();
// Normal context (start-up, shutdown): the handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT and SIGTRAP, and the previous handlers back.
void InstallFatalSignalHandlers();
void RemoveFatalSignalHandlers();

}  // namespace detail
}  // namespace dz
