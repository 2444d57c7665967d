// The guardian's costs and yield: what starting it adds to the main thread's start-up, how
// much memory the idle guardian holds, that programs started and ended one after another
// leave no guardian behind, and the share of damaged processes whose crash is reported
// (in the process or by the guardian).
//   guardian_bench [--starts N] [--programs N] [--seeds N] [--program PATH]
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/intercept/Guardian.h"
#include "platform/Modules.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

const char* const Usage =
    "usage: guardian_bench [--starts N] [--programs N] [--seeds N] [--program PATH]\n"
    "  starts the guardian (dzguard beside this program) N times (default 50) and prints the\n"
    "  milliseconds each start takes on the calling thread and the idle guardian's resident size;\n"
    "  runs the crasher (default dzcrash beside this program) N times one after another (default\n"
    "  200) and counts the guardians left; and runs seeds 1..N (default 50) of heap-damage and\n"
    "  memory-damage and prints the share of crashes whose log holds a report naming the faulting\n"
    "  function, made in the process or by the guardian, and how many logs hold it twice\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The resident size of process `pid` in KiB (VmRSS), -1 when unknown.
long ResidentKiB(pid_t pid) {
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Waits (at most 10 s) for `pid`, a child, to end.
bool Ended(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

// The living processes named `name` whose parent is this process.
int ChildrenNamed(const std::string& name) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = ReadAll(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && state != 'Z' && stat.substr(open + 1, close - open - 1) == name) ++count;
  }
  return count;
}

// The spawn itself, as the signal worker makes it at start-up, and what the main thread
// spends: handing it to a thread of its own (the worker, which start-up makes anyway).
void StartingTheGuardian(int starts) {
  std::vector<double> ms, mainMs;
  long resident = -1;
  for (int i = 0; i < starts; ++i) {
    std::atomic<int> started{-1};  // -1 while spawning, then 1 or 0
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    // The guardian ends with the thread that started it: that thread stays until it is stopped.
    std::thread worker([&] {
      const auto spawn = std::chrono::steady_clock::now();
      const bool ok = dz::StartGuardian(25);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawn).count());
      started = ok;
      while (!done) usleep(1000);
    });
    mainMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    while (started < 0) usleep(100);
    const pid_t guardian = dz::GuardianProcess();
    if (started && i == 0) {
      usleep(500000);  // settled: idle in its wait for a request
      resident = ResidentKiB(guardian);
    }
    dz::StopGuardian();
    done = true;
    worker.join();
    if (!started) {
      std::printf("the guardian could not be started (is dzguard beside %s?)\n", dz::ExecutablePath().c_str());
      return;
    }
    if (!Ended(guardian)) std::printf("guardian %d did not end after its socket closed\n", guardian);
  }
  std::printf("starting the guardian (%d starts): on the main thread median %.3f ms, longest %.3f ms; "
              "the spawn on its own thread median %.3f ms, longest %.3f ms\n",
              starts, Median(mainMs), *std::max_element(mainMs.begin(), mainMs.end()), Median(ms),
              *std::max_element(ms.begin(), ms.end()));
  std::printf("idle guardian resident size: %ld KiB\n", resident);
}

// Runs `program mode` with `settings` added to the environment, without address
// randomisation; standard error goes to `errors`. Its exit status, -1 when it did not start.
int RunCrasher(const std::string& program, const std::string& mode, const std::vector<std::string>& settings,
               const std::string& errors) {
  std::vector<std::string> env = settings;
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string p = program, m = mode;
  char* argv[] = {p.data(), m.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Orphaned guardians become this process's children: reaped here, counted if alive.
int ReapOrphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return ChildrenNamed("dzguard");
}

void ProgramsOneAfterAnother(const std::string& program, const std::string& folder, int programs) {
  const auto start = std::chrono::steady_clock::now();
  int most = 0;
  for (int i = 0; i < programs; ++i) {
    RunCrasher(program, i % 2 ? "caught-throw" : "null-write", {"DZCRASH_LOG=" + folder + "/programs.dzl"},
               folder + "/programs.err");
    most = std::max(most, ReapOrphans());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usleep(500000);
  std::printf("%d programs one after another (half crashing): %.1f ms each; guardians still ending just after their "
              "program: at most %d; left at the end: %d\n",
              programs, seconds * 1000 / programs, most, ReapOrphans());
}

// Counts `part` in `text`.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// A run counts as reported when the program's log holds a report naming the faulting
// function, written in the process or by the guardian; twice when the log holds more
// than one report of it.
void DamagedProcesses(const std::string& program, const std::string& folder, int seeds) {
  for (const char* mode : {"heap-damage", "memory-damage"}) {
    int reported = 0, byGuardian = 0, twice = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      const std::string log = folder + "/damage.dzl", errors = folder + "/damage.err";
      fs::remove(log);
      RunCrasher(program, mode, {"DZCRASH_LOG=" + log, "DZCRASH_SEED=" + std::to_string(seed)}, errors);
      ReapOrphans();
      const std::string stored = ReadAll(log);
      const int reports = Occurrences(stored, "1.1 Start Date");
      reported += reports > 0 && stored.find("FaultAtZero") != std::string::npos;
      byGuardian += stored.find("The process could not report this failure itself: ") != std::string::npos;
      twice += reports > 1;
    }
    std::printf("%s, seeds 1-%d: %.0f%% reported in the log naming the faulting function (%d in the process, %d "
                "by the guardian, %d twice)\n",
                mode, seeds, 100.0 * reported / seeds, reported - byGuardian, byGuardian, twice);
  }
}
}  // namespace

int main(int argc, char** argv) {
  int starts = 50, programs = 200, seeds = 50;
  std::string program = dz::FolderPart(dz::ExecutablePath()) + "dzcrash";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--starts") starts = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && a == "--programs") programs = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && a == "--seeds") seeds = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && a == "--program") program = argv[++i];
    else {
      std::fputs(Usage, a == "--help" ? stdout : stderr);
      return a == "--help" ? 0 : 2;
    }
  }
  // The damage lands on the same places for one seed every run.
  personality(ADDR_NO_RANDOMIZE);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string pattern = fs::temp_directory_path() / "guardian-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("guardian_bench: temporary folder");
    return 1;
  }
  StartingTheGuardian(starts);
  ProgramsOneAfterAnother(program, pattern, programs);
  DamagedProcesses(program, pattern, seeds);
  fs::remove_all(pattern);
  return 0;
}
