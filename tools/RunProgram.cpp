/*
 * Starts a program from an argument vector with posix_spawnp, waits for it up to a CLOCK_MONOTONIC
 * deadline and turns the outcome into one exit code. RunProgram builds the null-terminated
 * argument array and points standard input, and standard error when quiet, at /dev/null. It then
 * spawns the child and hands its pid to WaitUntil, which polls without blocking and sleeps a
 * little longer each round. On a timeout the child is killed and reaped before 124 is returned.
 * ObjcopyProgram picks the objcopy to run from the environment.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {
// Waits for `pid` until `deadline` (CLOCK_MONOTONIC); false when it is still running.
bool WaitUntil(pid_t pid, const timespec& deadline, int& status) {
  // The pause doubles each round (1, 2, 4 … ms) only while it is under 50, so a quick child is
  // seen within a millisecond and a slow one costs few wakeups.
  long pause = 1;  // milliseconds, growing to 50
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    // Any waitpid error other than EINTR ends the wait as if the child had exited with status 1.
    if (done < 0 && errno != EINTR) return status = 1 << 8, true;  // lost: counted as a failure (exit 1)
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      return false;
    const timespec nap{0, pause * 1000000};
    ::nanosleep(&nap, nullptr);
    if (pause < 50) pause *= 2;
  }
}
}  // namespace

int RunProgram(const std::vector<std::string>& argv, bool quiet, int seconds) {
  if (argv.empty()) return 127;
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers; the strings stay owned by the caller's vector for
  // the whole call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, and any nonzero result becomes
  // 127.
  const int spawned = ::posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return 127;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  int status = 0;
  if (!WaitUntil(pid, deadline, status)) {
    ::kill(pid, SIGKILL);
    // Reaping after SIGKILL keeps the killed child from staying a zombie; only EINTR makes it
    // retry.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 124;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by signal 11 gives 139; a status that is neither exited nor
  // signalled gives 1.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

std::string ObjcopyProgram() {
  const char* objcopy = std::getenv("DZ_OBJCOPY");
  // An empty DZ_OBJCOPY counts as unset.
  return objcopy && *objcopy ? objcopy : "objcopy";
}
