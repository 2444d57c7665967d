// A program that keeps a guardian the way a program carrying the reporter does, for
// the guardian's tests: it starts dzguard with its end of a socket pair as descriptor
// 3, lets it trace it, starts a second thread and then, by its mode,
//   crash   faults in FaultInKnownPlace; its own SIGSEGV handler (installed after the
//           reporter's, so the reporter stays out) hands the failure to the guardian,
//           waits for the answer and lets the default action end it;
//   noisy-crash  the same, with records that are no request sent before the request;
//   starter-gone-crash  the same, with the guardian started by a thread that has ended
//           (a program's thread may end while its guardian must live on);
//   traced-crash the same, with the second thread already traced by a child of the
//           program, so that the guardian cannot seize the process;
//   exit    ends normally;   hang   waits to be killed.
// It prints "guardian PID" on standard output first.
//   usage: guardian_target DZGUARD crash|noisy-crash|starter-gone-crash|traced-crash|exit|hang
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/GuardianProtocol.h"

extern char** environ;

namespace {
int guardianSocket = -1;
dz::TGuardianRequest request;  // filled in the handler: nothing is allocated there
dz::TGuardianAnswer answer;
bool noisy = false;
pid_t tracer = 0;
std::atomic<pid_t> secondThread{0};

// Records the guardian must ignore: too short, a wrong magic, a wrong version, too long.
// Runs inside the signal handler.
void SendNoise() {
  static dz::TGuardianRequest wrong;
  static char longer[sizeof(dz::TGuardianRequest) + 8];
  (void)!::write(guardianSocket, &wrong, 8);
  wrong.magic = 0x12345678;
  (void)!::write(guardianSocket, &wrong, sizeof wrong);
  wrong.magic = dz::GuardianMagic;
  wrong.version = dz::GuardianVersion + 1;
  (void)!::write(guardianSocket, &wrong, sizeof wrong);
  std::memcpy(longer, &request, sizeof request);
  (void)!::write(guardianSocket, longer, sizeof longer);
}

// Runs inside the signal handler: write, poll and read only, into static storage.
void HandOver(int signal, siginfo_t* info, void* context) {
  request.signal = signal;
  request.reason = dz::TGuardianReason::NoSignalWorker;
  request.thread = static_cast<pid_t>(::syscall(SYS_gettid));
  request.info = *info;
  std::memcpy(&request.context, context, sizeof request.context);
  if (noisy) SendNoise();
  if (::write(guardianSocket, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
    pollfd p{guardianSocket, POLLIN, 0};
    if (::poll(&p, 1, 25000) == 1 && ::read(guardianSocket, &answer, sizeof answer) == sizeof answer) {
      const char* line = answer.done ? "answer reported\n" : "answer not reported\n";
      (void)!::write(2, line, std::strlen(line));
    }
  }
  if (tracer > 0) ::kill(tracer, SIGKILL);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(signal, &dfl, nullptr);  // returning faults again, now with the default action
}

__attribute__((noinline)) void FaultInKnownPlace(volatile int* where) {
  *where = 42;
}

__attribute__((noinline)) void SecondThreadWaits(int fd) {
  secondThread = static_cast<pid_t>(::syscall(SYS_gettid));
  char byte;
  // Never written: it waits until the process ends. The loop keeps this frame on the
  // stack below read (no tail call).
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A child that seizes the second thread (without stopping it) and waits to be killed:
// a task traced by another tracer cannot be seized again. False when it failed.
bool TraceSecondThread() {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  tracer = ::fork();
  if (tracer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char ok = ::ptrace(PTRACE_SEIZE, secondThread.load(), nullptr, nullptr) == 0 ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  const bool seized = tracer > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return seized;
}

pid_t StartGuardian(const char* program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // Above 3, so that the dup2 below always makes a new descriptor without close-on-exec.
  const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  ::close(pair[1]);
  guardianSocket = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 10);
  ::close(pair[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, dz::GuardianSocketDescriptor);
  const std::string pid = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("--pid"), const_cast<char*>(pid.c_str()), nullptr};
  pid_t guardian = -1;
  if (posix_spawn(&guardian, program, &actions, nullptr, argv, environ) != 0) guardian = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  return guardian;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: guardian_target DZGUARD crash|noisy-crash|starter-gone-crash|traced-crash|exit|hang\n");
    return 2;
  }
  const std::string mode = argv[2];
  pid_t guardian = 0;
  if (mode == "starter-gone-crash")
    std::thread([&] { guardian = StartGuardian(argv[1]); }).join();
  else
    guardian = StartGuardian(argv[1]);
  if (guardian <= 0) {
    std::fprintf(stderr, "dzguard could not be started\n");
    return 1;
  }
  int idle[2];
  if (::pipe(idle) != 0) return 1;
  std::thread second(SecondThreadWaits, idle[0]);
  second.detach();
  while (!secondThread) std::this_thread::yield();  // it runs its own function before the fault
  if (mode == "traced-crash" && !TraceSecondThread()) {
    std::fprintf(stderr, "the second thread could not be traced\n");
    return 1;
  }
  ::prctl(PR_SET_PTRACER, guardian);
  std::printf("guardian %d\n", static_cast<int>(guardian));
  std::fflush(stdout);

  if (mode == "exit") return 0;
  if (mode == "hang") {
    for (;;) ::pause();
  }
  noisy = mode == "noisy-crash";
  struct sigaction action {};
  action.sa_sigaction = HandOver;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGSEGV, &action, nullptr);
  FaultInKnownPlace(nullptr);
  return 0;
}
