#pragma once
// The fatal-signal handler and the slot through which a failing thread hands its
// signal to the signal worker. The rules of the code that runs inside the handler are
// at the top of FatalSignalHandler.cpp.
#include <semaphore.h>
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <atomic>

namespace dz {

// Private to the interception layer.
namespace detail {

// One failing thread at a time: it copies its signal and registers here, posts
// `posted` and waits on `done` while the worker reports.
struct TSignalSlot {
  std::atomic<pid_t> owner{0};
  siginfo_t info;
  ucontext_t context;
  pid_t tid;
  bool overflow;  // the fault lies just below the stack pointer: a stack overflow
  sem_t posted;
  sem_t done;
};

TSignalSlot& SignalSlot();
// Set while the signal worker runs; without it the handler lets the signal kill.
std::atomic<bool>& SignalWorkerRunning();
// Set once the terminate handler has reported: its abort is not a new failure.
std::atomic<bool>& ReportedBeforeAbort();

// Normal context (start-up, new threads): an alternate signal stack for the calling
// thread, so that a stack overflow can still be reported.
void InstallAlternateStack();
// Normal context (start-up, shutdown): the handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT and SIGTRAP, and the previous handlers back.
void InstallFatalSignalHandlers();
void RemoveFatalSignalHandlers();

}  // namespace detail
}  // namespace dz
