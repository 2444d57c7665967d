// The time from a crash to its finished report: each crasher mode run with the crash
// reporter and without it (the same program, passive), the difference being the
// reporter's work (stack walks, symbols, the report text and the log).
//   crash_report_bench [--runs N] [--program PATH] [--passive PATH] [MODE...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {
const char* const Usage =
    "usage: crash_report_bench [--runs N] [--program PATH] [--passive PATH] [MODE...]\n"
    "  runs each crasher MODE (default: null-write thread-segv throw abort) N times (default 9)\n"
    "  with the crash reporter (default build/bin/dzcrash) and without it (build/bin/dzcrash_passive)\n"
    "  and prints the median seconds of both and the reporter's share\n";

// Seconds from starting `program mode` to its end; negative when it could not start.
double Run(const std::string& program, const std::string& mode, const std::string& log) {
  const std::string logVariable = "DZCRASH_LOG=" + log;
  std::vector<std::string> env{logVariable, "QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DZCRASH_LOG=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string p = program, m = mode;
  char* argv[] = {p.data(), m.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  std::string program = "build/bin/dzcrash", passive = "build/bin/dzcrash_passive";
  int runs = 9;
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--runs" && value) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--program" && value) program = argv[++i];
    else if (a == "--passive" && value) passive = argv[++i];
    else if (a == "--help" || a == "-h") return std::fputs(Usage, stdout), 0;
    else if (a[0] == '-') return std::fprintf(stderr, "crash_report_bench: unknown option %s\n%s", a.c_str(), Usage), 2;
    else modes.push_back(a);
  }
  if (modes.empty()) modes = {"null-write", "thread-segv", "throw", "abort"};
  for (const std::string& p : {program, passive})
    if (access(p.c_str(), X_OK) != 0)
      return std::fprintf(stderr, "crash_report_bench: %s is not an executable program\n%s", p.c_str(), Usage), 2;
  const std::string log = "/tmp/crash_report_bench_" + std::to_string(getpid()) + ".dzl";
  std::printf("%-14s %10s %10s %10s\n", "mode", "reported", "passive", "report");
  for (const std::string& mode : modes) {
    std::vector<double> with, without;
    for (int r = 0; r < runs; ++r) {
      std::fprintf(stderr, "\r%s: run %d of %d", mode.c_str(), r + 1, runs);
      std::remove(log.c_str());  // every report is the first of its log
      with.push_back(Run(program, mode, log));
      without.push_back(Run(passive, mode, log));
    }
    std::fprintf(stderr, "\r%*s\r", 40, "");
    if (Median(with) < 0 || Median(without) < 0)
      return std::fprintf(stderr, "crash_report_bench: cannot start %s\n", program.c_str()), 1;
    std::printf("%-14s %9.3fs %9.3fs %9.3fs\n", mode.c_str(), Median(with), Median(without), Median(with) - Median(without));
  }
  std::remove(log.c_str());
  return 0;
}
