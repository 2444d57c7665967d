#pragma once
// Holding every thread of another process still while its report is made: each task
// is seized (PTRACE_SEIZE) and interrupted (PTRACE_INTERRUPT), and its stop awaited
// until a deadline. Destroying the seizure detaches every task, handing back any
// signal a task stopped on.
#include <sys/types.h>
#include <sys/user.h>

#include <chrono>
#include <string>
#include <vector>

namespace dz {

class TProcessSeizure {
 public:
  using TClock = std::chrono::steady_clock;
  TProcessSeizure(pid_t pid, TClock::time_point deadline) : pid_(pid), deadline_(deadline) {}
  ~TProcessSeizure() { Release(); }
  TProcessSeizure(const TProcessSeizure&) = delete;
  TProcessSeizure& operator=(const TProcessSeizure&) = delete;

  // Seizes and stops every task; false (with the reason) when the process cannot be
  // seized or no task stopped before the deadline. Tasks that end meanwhile are dropped.
  bool Seize(std::string& reason);
  // The stopped tasks, in the order found.
  std::vector<pid_t> Threads() const;
  // A stopped task's registers; false when they cannot be read.
  bool Registers(pid_t tid, user_regs_struct& registers) const;
  // Lets every task go on.
  void Release();

 private:
  struct TTask {
    pid_t tid;
    bool stopped = false;
    int signal = 0;  // a signal the task stopped on, delivered again at detach
  };
  bool SeizeNewTasks(std::string& reason);
  void AwaitStops();
  // One status of a seized task: its stop, or its end.
  void Note(TTask& task, int status);

  pid_t pid_;
  TClock::time_point deadline_;
  std::vector<TTask> tasks_;
};

}  // namespace dz
