// The fatal-signal handler: the code of the crash reporter that runs in the compromised
// context of a failing thread (on its alternate signal stack, with the heap, locks and the
// C++ runtime possibly broken). The reporter has two other signal contexts, each marked
// where it is: the suspension handler of platform/ThreadControl.cpp (on every thread a
// report stops: it saves the registers and waits on a semaphore), and the allocator layer
// of start/ (malloc and free as whatever context calls them, a signal handler of the
// program included).
//
// Rules for every function of this file marked "signal context":
//   - only async-signal-safe system calls: sigaction, sigemptyset, syscall (gettid,
//     tgkill), getpid, write, read, poll, clock_gettime, nanosleep, memcpy, atomics
//     on lock-free types, and the reporter's own lock-free helpers that say so
//     (IsReporterThread, RecordFaultContext, KeepSharedOptions and the
//     guardian's watch, hand-over and settling of Guardian.h);
//   - no locks (no mutex, no condition variable), no allocation (no new, malloc,
//     std::string, std::vector, iostreams, exceptions), no C++ library call that may
//     allocate or lock, no stdio;
//   - errno is saved on entry and restored before the signal is sent again;
//   - the report itself is made by the signal worker (SignalWorker.cpp) while the
//     failing thread waits here, never without a time limit; when the reporter
//     cannot take the failure (a fault on one of its own threads, a second fault of
//     the thread being reported, a limit passed, no worker, a report the worker could
//     not make), the failure is handed to the guardian process (Guardian.h: one write,
//     a bounded wait for its answer, once per process), a short emergency note goes
//     to standard error with write(2) and the signal's default action runs, so the
//     process never hangs in here.
#include "capture/intercept/FatalSignalHandler.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>

#include "capture/engine/Engine.h"
#include "capture/intercept/Guardian.h"
#include "capture/options/SharedOptionsBlock.h"
#include "capture/stack/ThreadSnapshot.h"
#include "capture/stack/ThreadsList.h"

namespace dz {

using namespace detail;

namespace {
constexpr std::size_t AltStackSize = 256 * 1024;
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Constant-initialised: start-up fills it before the dynamic initialisers run.
constinit TSignalSlot slot;
constinit std::atomic<bool> workerRunning{false};
constinit std::atomic<bool> reportedBeforeAbort{false};
// The failure the guardian is handed: a signal, its record and registers, its thread.
struct TGuardianFailure {
  int sig;
  const siginfo_t* info;
  const ucontext_t* context;
  pid_t thread;
};
struct sigaction previousActions[32];
void OnFatalSignal(int sig, siginfo_t* info, void* raw);

// The handler's own switches, kept here rather than read from the engine's state on the
// heap, which may be what the failure damaged: handlers installed, capture on.
constinit std::atomic<bool> handling{false};
constinit std::atomic<bool> captureOn{true};

// The failure this thread's handler is busy with, so that a fault of the handler itself
// (it runs with its signals unblocked) is told from a new failure; and whether that
// happened already. Initial-exec TLS: plain loads and stores in the handler.
__thread const TGuardianFailure* handlerFailure __attribute__((tls_model("initial-exec"))) = nullptr;
__thread bool handlerFaulted __attribute__((tls_model("initial-exec"))) = false;

// Signal context: puts the signal's default action back and sends the signal again,
// so the process ends the way a user expects (exit status, core file).
void DefaultActionAgain(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

// Signal context: the handler the process had before the reporter's, run once the
// reporter is done with the failure, as the process expected; then the signal's default
// action ends the process.
void PreviousThenDefault(int sig, siginfo_t* info, void* raw) {
  handlerFailure = nullptr;  // a previous handler that jumps away leaves no failure behind
  const struct sigaction& previous = previousActions[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction && previous.sa_sigaction != OnFatalSignal) previous.sa_sigaction(sig, info, raw);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(sig);
  }
  DefaultActionAgain(sig);
}

// Signal context: appends `text` to `out` (at most `room` bytes in all).
void Append(char* out, std::size_t& used, std::size_t room, const char* text) {
  while (*text && used + 1 < room) out[used++] = *text++;
}

// Signal context: appends `value` in decimal, or in hexadecimal with "0x".
void AppendNumber(char* out, std::size_t& used, std::size_t room, unsigned long value, bool hex) {
  char digits[24];
  int n = 0;
  const unsigned base = hex ? 16 : 10;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value && n < 24);
  if (hex) Append(out, used, room, "0x");
  while (n > 0 && used + 1 < room) out[used++] = digits[--n];
}

// Signal context: the emergency note, written with write(2) alone: the signal, the
// code address it hit (and, for a memory fault, the data address), the thread.
void EmergencyNote(int sig, const siginfo_t* info, const void* raw, pid_t tid, const char* why,
                   bool guardianReported = false) {
  char note[256];
  std::size_t used = 0;
  Append(note, used, sizeof note, "crash reporter: signal ");
  AppendNumber(note, used, sizeof note, static_cast<unsigned long>(sig), false);
  Append(note, used, sizeof note, " at address ");
  const auto* context = static_cast<const ucontext_t*>(raw);
  AppendNumber(note, used, sizeof note, context ? static_cast<unsigned long>(context->uc_mcontext.gregs[REG_RIP]) : 0, true);
  if (info && (sig == SIGSEGV || sig == SIGBUS)) {
    Append(note, used, sizeof note, " (memory at ");
    AppendNumber(note, used, sizeof note, reinterpret_cast<unsigned long>(info->si_addr), true);
    Append(note, used, sizeof note, ")");
  }
  Append(note, used, sizeof note, ", thread ");
  AppendNumber(note, used, sizeof note, static_cast<unsigned long>(tid), false);
  Append(note, used, sizeof note, ": ");
  Append(note, used, sizeof note, why);
  if (guardianReported) Append(note, used, sizeof note, "; the guardian wrote the report");
  else if (*HandOverOutcome()) {
    Append(note, used, sizeof note, "; no report: ");
    Append(note, used, sizeof note, HandOverOutcome());
    if (HandOverError()) {
      Append(note, used, sizeof note, " (error ");
      AppendNumber(note, used, sizeof note, static_cast<unsigned long>(HandOverError()), false);
      Append(note, used, sizeof note, ")");
    }
  }
  Append(note, used, sizeof note, "\n");
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, note, used);
}

// Signal context: milliseconds on the monotonic clock.
long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Signal context: milliseconds left before `deadline` (-1 for no limit, 0 when passed).
int Remaining(long deadline) {
  if (deadline < 0) return -1;
  const long left = deadline - NowMilliseconds();
  return left > 0 ? static_cast<int>(left) : 0;
}

constinit std::atomic<int> waitSeconds{60};

// Signal context: the failure could not be reported in the process: the guardian
// reports it from outside (once per process), then the emergency note says why. The
// note is about the fault that reached this handler; the guardian's report may be of
// another thread's failure (the one the reporter was busy with).
void HandOverThenNote(int sig, const siginfo_t* info, const void* raw, pid_t self, TGuardianReason reason,
                      const TGuardianFailure& failure, const char* why) {
  KeepSharedOptions();
  const bool guardianReported = HandOverToGuardian(failure.sig, *failure.info, *failure.context, failure.thread, reason);
  EmergencyNote(sig, info, raw, self, why, guardianReported);
}

// Signal context: whether thread `tid` of this process is gone (or never was): a slot it
// holds is never given back.
bool ThreadGone(pid_t tid) {
  if (tid <= 0) return false;
  const int savedErrno = errno;
  const bool gone = syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH;
  errno = savedErrno;
  return gone;
}

// Signal context: the handler itself faulted (on the heap or state the failure damaged)
// while busy with `outer`: the guardian reports `outer`, and its signal ends the process.
// A fault while doing that ends it at once.
void FaultInHandler(const TGuardianFailure& outer, int sig, const siginfo_t* info, const void* raw, pid_t self) {
  if (!handlerFaulted) {
    handlerFaulted = true;
    HandOverThenNote(sig, info, raw, self, TGuardianReason::ReporterFault, outer,
                     "the crash reporter failed while reporting");
  }
  DefaultActionAgain(outer.sig);
}

// Signal context: the reason for a report the signal worker did not make.
TGuardianReason ReasonOf(char outcome) {
  switch (outcome) {
    case TSignalSlot::NoMemory: return TGuardianReason::NoMemory;
    case TSignalSlot::NoDescriptor: return TGuardianReason::NoDescriptor;
    default: return TGuardianReason::ReportFailed;
  }
}

// Signal context: takes the slot (waiting, within the limit, for another thread's
// failure to be reported first), fills it, wakes the worker and waits until it has
// reported, within the limit; then the signal's default action ends the process. Where
// the report cannot be made in the process, the guardian is handed the failure first.
void OnFatalSignal(int sig, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  auto* context = static_cast<ucontext_t*>(raw);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const TGuardianFailure thisFault{sig, info, context, self};
  if (const TGuardianFailure* outer = handlerFailure) {
    FaultInHandler(*outer, sig, info, raw, self);
    return;
  }
  handlerFailure = &thisFault;
  // An abort after a terminate the process reported already ends it, unless the reporter's
  // own thread is the one ending (its report then failed: see below).
  if (!handling || !captureOn || (reportedBeforeAbort && !IsReporterThread())) {
    PreviousThenDefault(sig, info, raw);
    return;
  }
  if (!workerRunning) {
    // Capture is on, but nothing in the process makes reports (a forked child has no
    // guardian either, so it only takes the default action).
    if (GuardianProcess() != 0)
      HandOverThenNote(sig, info, raw, self, TGuardianReason::NoSignalWorker, thisFault,
                       "the crash reporter's reporting thread was not running");
    errno = savedErrno;
    PreviousThenDefault(sig, info, raw);
    return;
  }
  if (IsReporterThread() || slot.owner.load() == self) {
    // The failure the reporter was busy with, when there is one, is the one to report.
    const pid_t owner = slot.owner.load();
    const bool original = owner != 0 && slot.tid == owner;
    const TGuardianFailure failure =
        original ? TGuardianFailure{slot.info.si_signo, &slot.info, &slot.context, slot.tid} : thisFault;
    // Its report already in the log (the reporter failed in a later step): nothing to hand over.
    if (original && ReportStoredInLog) SettleFailure();
    HandOverThenNote(sig, info, raw, self, TGuardianReason::ReporterFault, failure,
                     "the crash reporter failed while reporting");
    // The process ends as the failure being reported would have ended it.
    if (original) DefaultActionAgain(failure.sig);
    PreviousThenDefault(sig, info, raw);
    return;
  }
  RecordFaultContext(self, context);
  const int seconds = waitSeconds.load();
  const long deadline = seconds > 0 ? NowMilliseconds() + seconds * 1000L : -1;
  pid_t free = 0;
  while (!slot.owner.compare_exchange_weak(free, self)) {
    if (ThreadGone(free)) {
      HandOverThenNote(sig, info, raw, self, TGuardianReason::ReportFailed, thisFault,
                       "the crash reporter's state is damaged (its slot is held by no thread)");
      PreviousThenDefault(sig, info, raw);
      return;
    }
    free = 0;
    if (Remaining(deadline) == 0) {
      // The thread being reported hands its failure over when its own limit passes.
      HandOverThenNote(sig, info, raw, self, TGuardianReason::ReportLimitPassed, thisFault,
                       "another failure's report did not end in time");
      PreviousThenDefault(sig, info, raw);
      return;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  // The process ends after this report: what it published of its options stays for the
  // guardian, whatever the report's processing does to the options in memory.
  KeepSharedOptions();
  std::memcpy(&slot.info, info, sizeof *info);
  std::memcpy(&slot.context, context, sizeof *context);
  slot.tid = self;
  // A fault close below the stack pointer is the stack running into its guard page.
  const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  slot.overflow = sig == SIGSEGV && fault < sp + 4096 && fault + 65536 > sp;
  // A damaged process may end during its own report (its loader's data broken, say):
  // the guardian holds it meanwhile and reports it then.
  WatchByGuardian(sig, *info, *context, self);
  const char posted = 1;
  if (write(slot.posted[1], &posted, 1) != 1) {
    HandOverThenNote(sig, info, raw, self, TGuardianReason::NoSignalWorker, thisFault,
                     "the crash reporter's reporting thread could not be reached");
    errno = savedErrno;
    PreviousThenDefault(sig, info, raw);
    return;
  }
  bool finished = true;
  for (;;) {
    pollfd done{slot.done[0], POLLIN, 0};
    const int ready = poll(&done, 1, Remaining(deadline));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) {
      finished = false;
      break;
    }
  }
  char outcome = 0;
  if (!finished)
    HandOverThenNote(sig, info, raw, self, TGuardianReason::ReportLimitPassed, thisFault,
                     "the crash reporter did not finish its report in time");
  else if (read(slot.done[0], &outcome, 1) != 1 || outcome != TSignalSlot::Reported)
    HandOverThenNote(sig, info, raw, self, ReasonOf(outcome), thisFault, "the crash reporter could not make its report");
  else
    SettleFailure();  // reported here: the guardian writes nothing
  errno = savedErrno;
  PreviousThenDefault(sig, info, raw);  // the slot stays taken: the process ends now
}
}  // namespace

// Any context: plain accessors of this file's state.
TSignalSlot& detail::SignalSlot() { return slot; }
std::atomic<bool>& detail::SignalWorkerRunning() { return workerRunning; }
std::atomic<bool>& detail::ReportedBeforeAbort() { return reportedBeforeAbort; }

// Normal context.
void detail::SetFailingThreadWaitSeconds(int seconds) { waitSeconds = seconds; }
void detail::SetSignalCapture(bool on) { captureOn = on; }

// Normal context.
void detail::InstallAlternateStack() {
  void* stack = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = AltStackSize;
  sigaltstack(&ss, nullptr);
}

// Normal context: only the stack this file mapped is given back.
void detail::RemoveAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) || current.ss_size != AltStackSize) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) == 0) munmap(current.ss_sp, current.ss_size);
}

// Normal context.
void detail::InstallFatalSignalHandlers() {
  InstallAlternateStack();
  for (int sig : FatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // Unblocked inside the handler: a fault of the handler itself comes back to it (see
    // FaultInHandler) instead of the kernel ending the process without a word.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previousActions[sig]);
  }
  handling = true;
}

// Normal context.
void detail::RemoveFatalSignalHandlers() {
  handling = false;
  for (int sig : FatalSignals) sigaction(sig, &previousActions[sig], nullptr);
}

}  // namespace dz
