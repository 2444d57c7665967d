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

// The ids of the tasks (threads) of process `pid`, sorted.
std::vector<pid_t> TaskIdsOf(pid_t pid);

class TProcessSeizure {
 public:
  using TClock = std::chrono::steady_clock;
  TProcessSeizure(pid_t pid, TClock::time_point deadline) : pid_(pid), deadline_(deadline) {}
  ~TProcessSeizure() { Release(); }
  TProcessSeizure(const TProcessSeizure&) = delete;
  TProcessSeizure& operator=(const TProcessSeizure&) = delete;

  // Seizes and stops every task (those held already are stopped too); false (with the
  // reason) when the process cannot be seized or no task stopped before the deadline.
  // Tasks that end meanwhile are dropped.
  bool Seize(std::string& reason);
  // Seizes every task without stopping it, each task's end reported (an exit stop), so
  // that the process runs on under watch; false (with the reason) when it cannot be.
  bool Hold(std::string& reason);
  // A stop of a held task: its id and the status waitpid gave.
  struct TStop {
    pid_t tid = 0;
    int status = 0;
  };
  // The next stop of a held task, without waiting; false when there is none now.
  bool NextStop(TStop& stop);
  // Lets a held task that stopped go on, handing it `signal` (0: none).
  void Resume(pid_t tid, int signal);
  void SetDeadline(TClock::time_point deadline) { deadline_ = deadline; }
  // The stopped tasks, in the order found.
  std::vector<pid_t> Threads() const;
  // A stopped task's registers; false when they cannot be read.
  bool Registers(pid_t tid, user_regs_struct& registers) const;
  // A stopped task's floating-point registers (the FXSAVE area); false when they cannot be read.
  bool FloatingPoint(pid_t tid, user_fpregs_struct& registers) const;
  // Lets every task go on; false when a task could not be let go (it did not stop in
  // time to be detached, and stays traced until the guardian ends).
  bool Release();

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
  TTask* Find(pid_t tid);

  pid_t pid_;
  TClock::time_point deadline_;
  std::vector<TTask> tasks_;
};

}  // namespace dz
