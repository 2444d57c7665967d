/*
 * Stops or watches another process's threads through ptrace: Seize takes and interrupts every task
 * and waits for their stops until deadline_, while Hold takes every task with exit tracing and
 * leaves it running, its stops read by NextStop and let go by Resume. Note updates tasks_ from
 * each waitpid status, and Release, also run by the destructor, detaches every task with the
 * signal it stopped on.
 */
#include "guardian/ProcessSeizure.h"

#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace dz {

namespace {
std::vector<pid_t> TaskIds(pid_t pid) {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return ids;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

constexpr auto PollStep = std::chrono::milliseconds(1);
}  // namespace

std::vector<pid_t> TaskIdsOf(pid_t pid) { return TaskIds(pid); }

// Seizes and interrupts each listed task not yet in tasks_, so that AwaitStops sees its stop; a
// thread gone before its seizure (ESRCH) is skipped. The result is true while any task is held,
// even when none was new.
bool TProcessSeizure::SeizeNewTasks(std::string& reason) {
  bool added = false;
  for (pid_t tid : TaskIds(pid_)) {
    if (std::any_of(tasks_.begin(), tasks_.end(), [tid](const TTask& t) { return t.tid == tid; })) continue;
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      if (errno == ESRCH) continue;  // the thread ended meanwhile
      reason = "PTRACE_SEIZE of task " + std::to_string(tid) + " failed: " + std::strerror(errno);
      return false;
    }
    tasks_.push_back({tid});
    added = true;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 && errno != ESRCH) {
      reason = "PTRACE_INTERRUPT of task " + std::to_string(tid) + " failed: " + std::strerror(errno);
      return false;
    }
  }
  if (!added && tasks_.empty()) reason = "the process has no task left";
  return !tasks_.empty();
}

void TProcessSeizure::Note(TTask& task, int status) {
  // An exit or a kill: a tid of 0 marks the task for the erase_if its callers run.
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    task.tid = 0;  // gone
    return;
  }
  if (!WIFSTOPPED(status)) return;
  task.stopped = true;
  // A stop for a signal (not the interrupt's event stop) keeps the signal for the detach.
  if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) task.signal = WSTOPSIG(status);
}

// Polls each running task with WNOHANG every PollStep until none runs or deadline_ passes; tasks
// still running then stay in tasks_ unstopped. __WALL lets waitpid report traced threads, and
// ECHILD means the task is no longer ours to wait for, so it is dropped.
void TProcessSeizure::AwaitStops() {
  for (;;) {
    bool waiting = false;
    for (TTask& task : tasks_) {
      if (!task.tid || task.stopped) continue;
      int status = 0;
      const pid_t r = ::waitpid(task.tid, &status, __WALL | WNOHANG);
      if (r == task.tid) Note(task, status);
      else if (r < 0 && errno == ECHILD) task.tid = 0;
      if (task.tid && !task.stopped) waiting = true;
    }
    std::erase_if(tasks_, [](const TTask& t) { return t.tid == 0; });
    if (!waiting || TClock::now() >= deadline_) return;
    std::this_thread::sleep_for(PollStep);
  }
}

TProcessSeizure::TTask* TProcessSeizure::Find(pid_t tid) {
  for (TTask& t : tasks_)
    if (t.tid == tid) return &t;
  return nullptr;
}

// No interrupt here: each task runs on and, through PTRACE_O_TRACEEXIT, stops just before it
// exits. Only the tasks listed now are taken; a later Seize takes the rest.
bool TProcessSeizure::Hold(std::string& reason) {
  for (pid_t tid : TaskIds(pid_)) {
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
      if (errno == ESRCH) continue;
      reason = "PTRACE_SEIZE of task " + std::to_string(tid) + " failed: " + std::strerror(errno);
      return false;
    }
    tasks_.push_back({tid});
  }
  if (tasks_.empty()) reason = "the process has no task left";
  return !tasks_.empty();
}

// Reads any child's pending status (-1) without blocking, skipping tasks not held and passing over
// exits after erasing them, so only a stop is returned; 0 or -1 from waitpid gives false.
bool TProcessSeizure::NextStop(TStop& stop) {
  for (;;) {
    int status = 0;
    const pid_t tid = ::waitpid(-1, &status, __WALL | WNOHANG);
    if (tid <= 0) return false;
    TTask* task = Find(tid);
    if (!task) continue;
    Note(*task, status);
    std::erase_if(tasks_, [](const TTask& t) { return t.tid == 0; });
    if (WIFSTOPPED(status)) {
      stop = {tid, status};
      return true;
    }
  }
}

void TProcessSeizure::Resume(pid_t tid, int signal) {
  TTask* task = Find(tid);
  if (!task || !task->stopped) return;
  task->stopped = false;
  task->signal = 0;
  ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(signal)));
}

// Interrupts the tasks Hold left running, then lists and waits for up to 8 rounds, ending after a
// round that added no task: with 3 threads, round 0 seizes 3 and round 1 finds none new. One
// stopped task is enough for success.
bool TProcessSeizure::Seize(std::string& reason) {
  for (const TTask& t : tasks_)
    if (!t.stopped) ::ptrace(PTRACE_INTERRUPT, t.tid, nullptr, nullptr);
  // Threads started while the first ones were seized are taken in the next round.
  for (int round = 0; round < 8; ++round) {
    const std::size_t before = tasks_.size();
    if (!SeizeNewTasks(reason)) return false;
    AwaitStops();
    if (tasks_.size() == before && round > 0) break;
  }
  if (std::none_of(tasks_.begin(), tasks_.end(), [](const TTask& t) { return t.stopped; })) {
    reason = "no task of the process stopped in time";
    return false;
  }
  return true;
}

std::vector<pid_t> TProcessSeizure::Threads() const {
  std::vector<pid_t> ids;
  for (const TTask& t : tasks_)
    if (t.stopped) ids.push_back(t.tid);
  return ids;
}

bool TProcessSeizure::Registers(pid_t tid, user_regs_struct& registers) const {
  return ::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) == 0;
}

bool TProcessSeizure::FloatingPoint(pid_t tid, user_fpregs_struct& registers) const {
  return ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &registers) == 0;
}

// The one-second bound is shared by all tasks in turn. A task still running is not detached and
// makes the result false; tasks_ is emptied either way, so the destructor's second call does
// nothing.
bool TProcessSeizure::Release() {
  // A task that has not stopped yet cannot be detached: it is interrupted again and
  // given a short, bounded while to stop.
  const TClock::time_point until = TClock::now() + std::chrono::milliseconds(1000);
  for (TTask& t : tasks_)
    if (!t.stopped) ::ptrace(PTRACE_INTERRUPT, t.tid, nullptr, nullptr);
  bool all = true;
  for (TTask& t : tasks_) {
    while (!t.stopped && t.tid) {
      int status = 0;
      const pid_t r = ::waitpid(t.tid, &status, __WALL | WNOHANG);
      if (r == t.tid) Note(t, status);
      else if (r < 0 || TClock::now() >= until) break;
      else std::this_thread::sleep_for(PollStep);
    }
    if (!t.tid) continue;  // ended meanwhile
    if (!t.stopped) {
      all = false;
      continue;
    }
    ::ptrace(PTRACE_DETACH, t.tid, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.signal)));
  }
  tasks_.clear();
  return all;
}

}  // namespace dz
