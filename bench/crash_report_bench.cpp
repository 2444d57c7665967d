// The time from a crash to its finished report: each crasher mode run with the crash
// reporter and without it (the same program, passive), the difference being the
// reporter's work (stack walks, symbols, the report text and the log). Beside it, the
// time of each phase of the report (as the reporter measured it) and the peak resident
// memory of both programs.
//   crash_report_bench [--runs N] [--program PATH] [--passive PATH] [MODE...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Lets Run copy this process's environment into each child's.
extern char** environ;

namespace {
const char* const Usage =
    "usage: crash_report_bench [--runs N] [--program PATH] [--passive PATH] [MODE...]\n"
    "  runs each crasher MODE (default: null-write thread-segv throw abort) N times (default 9)\n"
    "  with the crash reporter (default: the dzcrash beside this program) and without it\n"
    "  (dzcrash_passive beside it) and prints the median seconds of both, the reporter's share,\n"
    "  the median time of each phase of the report, and the median peak resident memory of both\n";

// Each name is matched against the "name=value" words of the times file, and this order fixes both
// the printed phase columns and the vectors ReadPhaseTimes fills.
constexpr std::array<const char*, 6> Phases = {"facts", "modules", "stacks", "text", "minidump", "log"};

// One start of a program as Run measured it; a default TRun, with seconds -1, is what Run returns
// when the spawn fails.
struct TRun {
  double seconds = -1;  // negative when it could not start
  double peakMb = 0;
};

// The folder of this program with its trailing slash, read from /proc/self/exe:
// "/opt/b/crash_report_bench" gives "/opt/b/". An empty result leaves the default program names
// bare.
std::string OwnFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1);
}

// `program mode` from start to end, with its peak resident memory.
TRun Run(const std::string& program, const std::string& mode, const std::string& log, const std::string& times) {
  // The bench's own log and times settings come first and inherited copies of both are dropped, so
  // the child sees only these values.
  std::vector<std::string> env{"DZCRASH_LOG=" + log, "DZCRASH_PHASE_TIMES=" + times, "QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("DZCRASH_LOG=", 0) != 0 && entry.rfind("DZCRASH_PHASE_TIMES=", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string p = program, m = mode;
  char* argv[] = {p.data(), m.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error go to /dev/null, keeping the crashers' output out of the table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so both programs pay for the spawn and it cancels out in
  // the difference.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return {};
  int status = 0;
  rusage usage{};
  // The exit status is not looked at, since the modes are meant to crash; wait4 also gives the
  // child's ru_maxrss, in KiB on Linux, hence the division by 1024.
  wait4(pid, &status, 0, &usage);
  TRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// Sorts a copy and takes the upper middle: {1, 2, 3, 4} gives 3; an empty vector gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The phase times of every report in `file`, one vector per phase.
std::array<std::vector<double>, Phases.size()> ReadPhaseTimes(const std::string& file) {
  std::array<std::vector<double>, Phases.size()> all;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // compare(0, equals, name) is 0 only when the text before '=' is exactly the phase name, so
      // "stacks=0.012" adds 0.012 to the stacks vector. A missing file yields empty vectors,
      // printed as 0.
      const std::size_t equals = word.find('=');
      for (std::size_t i = 0; i < Phases.size(); ++i)
        if (equals != std::string::npos && word.compare(0, equals, Phases[i]) == 0)
          all[i].push_back(std::atof(word.c_str() + equals + 1));
    }
  }
  return all;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string folder = OwnFolder();
  std::string program = folder + "dzcrash", passive = folder + "dzcrash_passive";
  int runs = 9;
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value is only recognised when one follows; "--runs" as the last
    // argument falls through to the unknown-option error.
    const bool value = i + 1 < argc;
    // A count that is not a number reads as 0 and is raised to 1.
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
  // Named by process id, so benches run side by side keep their logs apart.
  const std::string scratch = "/tmp/crash_report_bench_" + std::to_string(getpid());
  const std::string log = scratch + ".dzl", times = scratch + ".times";
  std::printf("%-12s %9s %9s %9s |", "mode", "reported", "passive", "report");
  for (const char* phase : Phases) std::printf(" %8s", phase);
  std::printf(" | %9s %9s %9s\n", "peak MB", "passive", "added");
  for (const std::string& mode : modes) {
    std::vector<double> with, without, peakWith, peakWithout;
    // Removed once per mode, so the times file gathers only this mode's reports.
    std::remove(times.c_str());
    for (int r = 0; r < runs; ++r) {
      std::fprintf(stderr, "\r%s: run %d of %d", mode.c_str(), r + 1, runs);
      std::remove(log.c_str());  // every report is the first of its log
      // Each round runs the reporter and then the passive program on the same log; the passive
      // one's phase times go to /dev/null.
      const TRun reported = Run(program, mode, log, times), plain = Run(passive, mode, log, "/dev/null");
      with.push_back(reported.seconds);
      without.push_back(plain.seconds);
      peakWith.push_back(reported.peakMb);
      peakWithout.push_back(plain.peakMb);
    }
    // Overwrites the progress line with 40 spaces.
    std::fprintf(stderr, "\r%*s\r", 40, "");
    // With seconds -1 for a failed start, the sorted median is negative only when more than half
    // the runs failed: five of nine, for example.
    if (Median(with) < 0 || Median(without) < 0)
      return std::fprintf(stderr, "crash_report_bench: cannot start %s\n", program.c_str()), 1;
    // The report column is the difference of the two medians, not the median of per-run
    // differences.
    std::printf("%-12s %8.3fs %8.3fs %8.3fs |", mode.c_str(), Median(with), Median(without), Median(with) - Median(without));
    for (const std::vector<double>& phase : ReadPhaseTimes(times)) std::printf(" %7.3fs", Median(phase));
    std::printf(" | %9.1f %9.1f %9.1f\n", Median(peakWith), Median(peakWithout), Median(peakWith) - Median(peakWithout));
  }
  std::remove(log.c_str());
  std::remove(times.c_str());
  return 0;
}
