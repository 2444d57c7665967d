#pragma once
// Running a program of the build from a test, bounded: its output kept in the files "out"
// and "err" of its working folder, its address space limited when asked, and killed when it
// has not ended in time (a guard against a hang, never a measure).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DebugInfoTestFiles.h"

extern char** environ;

namespace dz::test {

struct TRun {
  int status = -1;  // exit status, or 128 + the signal, or -1 when it had to be killed
  std::string out, err;
  long maxRssKiB = 0;  // its peak resident memory
};

// Runs args[0] with `args` in `folder`, in a process group of its own; with `addressSpace`
// (bytes, 0: none) under that limit of its address space; killed with whatever it started
// and reaped after `seconds`.
inline TRun RunBounded(const std::vector<std::string>& args, const std::string& folder, rlim_t addressSpace,
                       int seconds) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = folder + "/out", err = folder + "/err";
  TRun run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
              e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const rlimit space{addressSpace, addressSpace};
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(folder.c_str()) != 0 ||
        (addressSpace && setrlimit(RLIMIT_AS, &space) != 0))
      _exit(120);
    execve(argv[0], argv.data(), environ);
    _exit(121);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.err = "(killed: it did not end)";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKiB = usage.ru_maxrss;
  run.out = dztest::ReadFile(out);
  run.err = dztest::ReadFile(err);
  return run;
}

}  // namespace dz::test
