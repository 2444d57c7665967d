// The program's side of the guardian. Starting and stopping it is normal context; the
// watch, the hand-over and the settling run inside the fatal-signal handler under the rules at the top of
// FatalSignalHandler.cpp: write, poll, read, nanosleep and clock_gettime only, on a request
// buffer that is static, nothing allocated and no lock taken.
#include "capture/intercept/Guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/ChildEnvironment.h"
#include "platform/HelperPrograms.h"

namespace dz {

namespace {
// The program's end of the socket pair; -1 without a guardian. Read by the handler.
constinit std::atomic<int> guardianSocket{-1};
constinit std::atomic<pid_t> guardianPid{0};
constinit std::atomic<int> guardianWaitSeconds{25};
// Set while the guardian is being started on another thread.
constinit std::atomic<bool> guardianStarting{false};
// How long a failure waits for a guardian being started.
constexpr long StartWaitMilliseconds = 2000;

// Whether a failure of this process is settled: at most one hand-over ever, and none
// once the process reported a failure itself.
enum TSettling : int { Open = 0, HandingOver = 1, Settled = 2 };
constinit std::atomic<int> settling{Open};
constinit std::atomic<bool> handedOver{false};
// Why the last hand-over brought no report, for the note the handler writes.
std::atomic<const char*> handOverOutcome{""};
std::atomic<int> handOverError{0};  // the system's error number behind that, 0 for none

// The messages the failing thread fills: static, since the handler allocates nothing.
constinit TGuardianRequest request{};
constinit TGuardianRequest watchRequest{};
// Set once a Watch went out: the guardian holds the process until it hears Settled.
constinit std::atomic<bool> watched{false};
// How long the failing thread waits for the guardian to hold the process.
constexpr long WatchAnswerMilliseconds = 1000;

// Normal context: the guardian's end of the pair, kept off descriptor 3 itself (dup2 onto
// the same number would leave it close-on-exec, and the guardian would start without it).
int OffGuardianDescriptor(int end) {
  if (end != GuardianSocketDescriptor) return end;
  const int moved = fcntl(end, F_DUPFD_CLOEXEC, GuardianSocketDescriptor + 1);
  close(end);
  return moved;
}

// Normal context: spawns `program --pid PID` with `theirs` as its descriptor 3 and no
// other descriptor of this process, its signals at their defaults; 0 when it failed.
pid_t SpawnGuardian(const std::string& program, int theirs) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, theirs, GuardianSocketDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, GuardianSocketDescriptor + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = program, option = "--pid", pid = std::to_string(getpid());
  char* arguments[] = {name.data(), option.data(), pid.data(), nullptr};
  const TChildEnvironment environment;
  pid_t child = 0;
  const int failed = posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environment.Pointers());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : child;
}

// Signal context: milliseconds on the monotonic clock.
long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Signal context: waits, until `deadline`, for the guardian's answer to `message` on
// `fd` (an answer to another message, come late, is passed over); true when it says done.
// `why` says what stood in the way otherwise.
bool AwaitAnswer(int fd, TGuardianMessage message, long deadline, const char** why = nullptr) {
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  for (;;) {
    const long left = deadline - NowMilliseconds();
    if (left <= 0) return fail("the guardian did not answer in time");
    pollfd answerReady{fd, POLLIN, 0};
    const int ready = poll(&answerReady, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;  // the guardian's seizing interrupts the wait
    if (ready < 0) {
      handOverError = errno;
      return fail("the wait for the guardian failed");
    }
    if (ready == 0) return fail("the guardian did not answer in time");
    TGuardianAnswer answer{};
    ssize_t n = read(fd, &answer, sizeof answer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return fail("the guardian ended without answering");
    if (n < 0) {
      handOverError = errno;
      return fail("the guardian's answer could not be read");
    }
    if (n != static_cast<ssize_t>(sizeof answer) || answer.magic != GuardianMagic)
      return fail("the guardian's answer was damaged");
    if (answer.message != message) continue;
    return answer.done == 1 || fail("the guardian could not write it");
  }
}

// Signal context: fills `out` with one message about a failure.
void Fill(TGuardianRequest& out, TGuardianMessage message, int sig, const siginfo_t& info, const ucontext_t& context,
          pid_t thread, TGuardianReason reason) {
  out.magic = GuardianMagic;
  out.version = GuardianVersion;
  out.message = message;
  out.signal = sig;
  out.reason = reason;
  out.thread = thread;
  std::memcpy(&out.info, &info, sizeof info);
  std::memcpy(&out.context, &context, sizeof context);
}

// Signal context: one message, written whole with a single write.
bool Send(int fd, const TGuardianRequest& message) {
  ssize_t written = -1;
  do written = write(fd, &message, sizeof message);
  while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof message);
}

// Signal context: a guardian holding the process lets it go.
void EndWatch() {
  if (!watched.exchange(false)) return;
  const int fd = guardianSocket.load();
  if (fd < 0) return;
  watchRequest.message = TGuardianMessage::Settled;
  Send(fd, watchRequest);
}

// Signal context: waits (within StartWaitMilliseconds) for a guardian being started.
void AwaitGuardianStart() {
  const long deadline = NowMilliseconds() + StartWaitMilliseconds;
  while (guardianStarting.load() && NowMilliseconds() < deadline) {
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
}

// Signal context: a thread that found another's hand-over under way waits for it (within
// the guardian's wait), so that the process does not end under the guardian's report.
void AwaitOtherHandOver() {
  const long deadline = NowMilliseconds() + guardianWaitSeconds.load() * 1000L;
  while (settling.load() == HandingOver && NowMilliseconds() < deadline) {
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
}
}  // namespace

bool StartGuardian(int waitSeconds) {
  struct TStarted {
    ~TStarted() { guardianStarting = false; }
  } started;
  detail::SetGuardianWaitSeconds(waitSeconds);
  if (guardianSocket.load() >= 0) return true;
  const std::string program = FindHelperProgram("dzguard", "DZGUARD_PATH");
  if (program.empty()) return false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const int theirs = OffGuardianDescriptor(ends[1]);
  const pid_t child = theirs < 0 ? 0 : SpawnGuardian(program, theirs);
  if (theirs >= 0) close(theirs);
  if (child == 0) {
    close(ends[0]);
    return false;
  }
  // Where Yama allows only ancestors to trace (ptrace_scope 1), the guardian, a child,
  // needs this process's leave.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  guardianPid = child;
  guardianSocket = ends[0];
  return true;
}

void StopGuardian() {
  guardianStarting = false;
  const int fd = guardianSocket.exchange(-1);
  if (fd >= 0) close(fd);
  guardianPid = 0;
}

pid_t GuardianProcess() { return guardianPid.load(); }

void detail::ExpectGuardian() { guardianStarting = true; }

void detail::SetGuardianWaitSeconds(int seconds) { guardianWaitSeconds = seconds > 0 ? seconds : 1; }

// Runs in the forked child, where only the forking thread lives: StopGuardian makes
// plain system calls only.
void detail::ForgetGuardianInChild() { StopGuardian(); }

bool detail::FailureHandedOver() { return handedOver.load(); }

const char* detail::HandOverOutcome() { return handOverOutcome.load(); }

int detail::HandOverError() { return handOverError.load(); }

// Signal context.
bool detail::SettleFailure() {
  int open = Open;
  if (!settling.compare_exchange_strong(open, Settled)) return false;
  EndWatch();
  return true;
}

// Signal context. Settled goes out once the Watch did, answered or not: a guardian that
// took the process late must still let it go.
void detail::WatchByGuardian(int sig, const siginfo_t& info, const ucontext_t& context, pid_t thread) {
  AwaitGuardianStart();
  const int fd = guardianSocket.load();
  if (fd < 0 || settling.load() != Open || watched.load()) return;
  Fill(watchRequest, TGuardianMessage::Watch, sig, info, context, thread, TGuardianReason::EndedWhileReporting);
  if (!Send(fd, watchRequest)) return;
  watched = true;
  AwaitAnswer(fd, TGuardianMessage::Watch, NowMilliseconds() + WatchAnswerMilliseconds);
}

// Signal context.
bool detail::HandOverToGuardian(int sig, const siginfo_t& info, const ucontext_t& context, pid_t thread,
                                TGuardianReason reason) {
  AwaitGuardianStart();
  const int fd = guardianSocket.load();
  if (fd < 0) {
    handOverOutcome = "no guardian runs";
    return false;
  }
  int open = Open;
  if (!settling.compare_exchange_strong(open, HandingOver)) {
    handOverOutcome = open == HandingOver ? "another thread hands its failure over" : "the failure was settled already";
    if (open == HandingOver) AwaitOtherHandOver();
    return false;
  }
  handedOver = true;
  Fill(request, TGuardianMessage::Report, sig, info, context, thread, reason);
  const long deadline = NowMilliseconds() + guardianWaitSeconds.load() * 1000L;
  // A guardian holding the process reports from its hold and lets it go after.
  watched = false;
  const bool sent = Send(fd, request);
  const char* why = "the guardian could not be told";
  const bool reported = sent && AwaitAnswer(fd, TGuardianMessage::Report, deadline, &why);
  if (!reported) handOverOutcome = why;
  settling = Settled;
  return reported;
}

}  // namespace dz
