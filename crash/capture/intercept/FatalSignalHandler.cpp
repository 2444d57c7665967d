// The fatal-signal handler: the only code of the crash reporter that runs in the
// compromised context of a failing thread (on its alternate signal stack, with the
// heap, locks and the C++ runtime possibly broken).
//
// Rules for every function of this file marked "signal context":
//   - only async-signal-safe system calls: sigaction, sigemptyset, syscall (gettid,
//     tgkill), getpid, write, read, poll, clock_gettime, nanosleep, memcpy, atomics
//     on lock-free types, and the reporter's own lock-free helpers that say so
//     (IsReporterThread, RecordFaultContext);
//   - no locks (no mutex, no condition variable), no allocation (no new, malloc,
//     std::string, std::vector, iostreams, exceptions), no C++ library call that may
//     allocate or lock, no stdio;
//   - errno is saved on entry and restored before the signal is sent again;
//   - the report itself is made by the signal worker (SignalWorker.cpp) while the
//     failing thread waits here, never without a time limit; when the reporter
//     cannot take the failure (a fault on one of its own threads, a second fault of
//     the thread being reported, a limit passed), a short emergency note goes to
//     standard error with write(2) and the signal's default action runs at once, so
//     the process never hangs in here.
#include "capture/intercept/FatalSignalHandler.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>

#include "capture/engine/Engine.h"
#include "capture/stack/ThreadSnapshot.h"
#include "capture/stack/ThreadsList.h"

namespace dz {

using namespace detail;

namespace {
constexpr std::size_t AltStackSize = 256 * 1024;
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Constant-initialised: start-up fills it before the dynamic initialisers run.
constinit TSignalSlot slot;
std::atomic<bool> workerRunning{false};
std::atomic<bool> reportedBeforeAbort{false};
struct sigaction previousActions[32];
void OnFatalSignal(int sig, siginfo_t* info, void* raw);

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
void EmergencyNote(int sig, const siginfo_t* info, const void* raw, pid_t tid, const char* why) {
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

std::atomic<int> waitSeconds{60};

// Signal context: takes the slot (waiting, within the limit, for another thread's
// failure to be reported first), fills it, wakes the worker and waits until it has
// reported, within the limit; then the signal's default action ends the process.
void OnFatalSignal(int sig, siginfo_t* info, void* raw) {
  const int savedErrno = errno;
  if (!Engine().Started || !Engine().CaptureOn || !workerRunning || reportedBeforeAbort) {
    PreviousThenDefault(sig, info, raw);
    return;
  }
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (IsReporterThread() || slot.owner.load() == self) {
    EmergencyNote(sig, info, raw, self, "the crash reporter failed while reporting");
    PreviousThenDefault(sig, info, raw);
    return;
  }
  RecordFaultContext(self, static_cast<const ucontext_t*>(raw));
  const int seconds = waitSeconds.load();
  const long deadline = seconds > 0 ? NowMilliseconds() + seconds * 1000L : -1;
  pid_t free = 0;
  while (!slot.owner.compare_exchange_weak(free, self)) {
    free = 0;
    if (Remaining(deadline) == 0) {
      EmergencyNote(sig, info, raw, self, "another failure's report did not end in time");
      PreviousThenDefault(sig, info, raw);
      return;
    }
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
  const char posted = 1;
  bool finished = write(slot.posted[1], &posted, 1) == 1;
  while (finished) {
    pollfd done{slot.done[0], POLLIN, 0};
    const int ready = poll(&done, 1, Remaining(deadline));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) finished = false;
  }
  char outcome = 0;
  if (!finished)
    EmergencyNote(sig, info, raw, self, "the crash reporter did not finish its report in time");
  else if (read(slot.done[0], &outcome, 1) != 1 || outcome != TSignalSlot::Reported)
    EmergencyNote(sig, info, raw, self, "the crash reporter could not make its report");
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
