#include "platform/ThreadControl.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace dz {

namespace {
constexpr int Slots = 64;

// One slot per suspended thread; the signal handler finds its slot by thread id.
struct Slot {
  std::atomic<pid_t> tid{0};
  sem_t stopped;   // posted by the target once its context is saved
  sem_t resume;    // posted by ResumeThread
  ucontext_t context;
};

Slot slots[Slots];
std::once_flag installed;
std::mutex control;  // one suspension or resumption at a time

int SuspendSignal() { return SIGRTMIN + 3; }

// Signal context: the suspension signal's handler, on the thread being stopped. Only
// async-signal-safe calls: it saves the registers, posts one semaphore and waits on another.
void OnSuspend(int, siginfo_t*, void* raw) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (Slot& s : slots) {
    if (s.tid.load(std::memory_order_acquire) != self) continue;
    const int saved = errno;
    s.context = *static_cast<ucontext_t*>(raw);
    sem_post(&s.stopped);
    while (sem_wait(&s.resume) != 0 && errno == EINTR) {
    }
    errno = saved;
    return;
  }
}

void Install() {
  for (Slot& s : slots) {
    sem_init(&s.stopped, 0, 0);
    sem_init(&s.resume, 0, 0);
  }
  struct sigaction action {};
  action.sa_sigaction = OnSuspend;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(SuspendSignal(), &action, nullptr);
}

Slot* Find(pid_t tid) {
  for (Slot& s : slots)
    if (s.tid.load() == tid) return &s;
  return nullptr;
}
}  // namespace

bool SuspendThread(pid_t tid) {
  std::call_once(installed, Install);
  std::lock_guard<std::mutex> guard(control);
  if (tid == static_cast<pid_t>(syscall(SYS_gettid)) || Find(tid)) return false;
  Slot* slot = Find(0);
  if (!slot) return false;
  slot->tid.store(tid, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), tid, SuspendSignal()) != 0) {
    slot->tid.store(0);
    return false;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 1;
  while (sem_timedwait(&slot->stopped, &deadline) != 0) {
    if (errno == EINTR) continue;
    // The thread did not answer (it exited or blocks the signal); it may still come.
    slot->tid.store(0);
    return false;
  }
  return true;
}

bool ResumeThread(pid_t tid) {
  std::lock_guard<std::mutex> guard(control);
  Slot* slot = tid ? Find(tid) : nullptr;
  if (!slot) return false;
  slot->tid.store(0, std::memory_order_release);
  sem_post(&slot->resume);
  return true;
}

bool GetThreadContext(pid_t tid, ucontext_t& context) {
  std::lock_guard<std::mutex> guard(control);
  Slot* slot = tid ? Find(tid) : nullptr;
  if (!slot) return false;
  context = slot->context;
  return true;
}

bool ThreadPriority(pid_t tid, int& priority) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return false;
  priority = nice;
  return true;
}

}  // namespace dz
