// The fatal-signal handler: the only code of the crash reporter that runs in the
// compromised context of a failing thread (on its alternate signal stack, with the
// heap, locks and the C++ runtime possibly broken).
//
// Rules for every function of this file marked "signal context":
//   - only async-signal-safe system calls: sigaction, sigemptyset, syscall (gettid,
//     tgkill), getpid, sem_post, sem_wait, nanosleep, memcpy, and atomics on
//     lock-free types;
//   - no locks (no mutex, no condition variable), no allocation (no new, malloc,
//     std::string, std::vector, iostreams, exceptions), no C++ library call that may
//     allocate or lock, no stdio;
//   - errno is saved on entry and restored before the signal is sent again;
//   - the report itself is made by the signal worker (SignalWorker.cpp) while the
//     failing thread waits here; when the reporter cannot take the failure, the
//     signal's default action runs at once, so the process never hangs in here.
#include "capture/intercept/FatalSignalHandler.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "capture/engine/Engine.h"

namespace dz {

using namespace detail;

namespace {
constexpr std::size_t AltStackSize = 256 * 1024;
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

TSignalSlot slot;
std::atomic<bool> workerRunning{false};
std::atomic<bool> reportedBeforeAbort{false};
struct sigaction previousActions[32];

// Signal context: puts the signal's default action back and sends the signal again,
// so the process ends the way a user expects (exit status, core file).
void DefaultActionAgain(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

// Signal context: takes the slot (waiting for a failure of another thread to be
// reported first), fills it, wakes the worker and waits until it has reported.
void OnFatalSignal(int sig, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  if (!Engine().Started || !Engine().CaptureOn || !workerRunning || reportedBeforeAbort) {
    DefaultActionAgain(sig);
    return;
  }
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (slot.owner.load() == self) {  // failed again while being reported
    DefaultActionAgain(sig);
    return;
  }
  pid_t free = 0;
  while (!slot.owner.compare_exchange_weak(free, self)) {
    free = 0;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  auto* context = static_cast<ucontext_t*>(raw);
  std::memcpy(&slot.info, info, sizeof *info);
  std::memcpy(&slot.context, context, sizeof *context);
  slot.tid = self;
  // A fault close below the stack pointer is the stack running into its guard page.
  const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  slot.overflow = sig == SIGSEGV && fault < sp + 4096 && fault + 65536 > sp;
  sem_post(&slot.posted);
  while (sem_wait(&slot.done) != 0 && errno == EINTR) {
  }
  errno = savedErrno;
  DefaultActionAgain(sig);  // the slot stays taken: the process ends now
}
}  // namespace

// Any context: plain accessors of this file's state.
TSignalSlot& detail::SignalSlot() { return slot; }
std::atomic<bool>& detail::SignalWorkerRunning() { return workerRunning; }
std::atomic<bool>& detail::ReportedBeforeAbort() { return reportedBeforeAbort; }

// Normal context.
void detail::InstallAlternateStack() {
  void* stack = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = AltStackSize;
  sigaltstack(&ss, nullptr);
}

// Normal context.
void detail::InstallFatalSignalHandlers() {
  InstallAlternateStack();
  for (int sig : FatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previousActions[sig]);
  }
}

// Normal context.
void detail::RemoveFatalSignalHandlers() {
  for (int sig : FatalSignals) sigaction(sig, &previousActions[sig], nullptr);
}

}  // namespace dz
