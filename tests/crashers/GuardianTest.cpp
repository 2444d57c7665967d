// The program's side of its guardian: the crasher starts it at start-up and hands it a
// failure only when the report cannot be made in the process, once, and never leaves it
// behind. A stand-in guardian (guardian_standin.py, put beside a copy of the crasher)
// records what it was given; dzguard itself, beside the crasher, writes the reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "capture/options/ModuleOptions.h"
#include "capture/options/OptionsIni.h"
#include "platform/GuardianProtocol.h"
#include "log/LogFile.h"

using namespace dz;
namespace fs = std::filesystem;

extern char** environ;

namespace {
const std::string GuardianHeadline = "The process could not report this failure itself: ";

bool GuardianBesideCrasher() { return access((fs::path(DZCRASH).parent_path() / "dzguard").c_str(), X_OK) == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private folder for one test, removed with everything in it.
struct Scratch {
  std::string path;
  Scratch() {
    std::string pattern = testing::TempDir() + "dz-guardian-XXXXXX";
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Scratch() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A copy of the crasher with the stand-in guardian as its dzguard; with `limits`, carrying
// those [Limits] (and no dialog).
std::string CrasherWithStandIn(const Scratch& scratch, const char* limits = nullptr) {
  fs::copy_file(DZCRASH, scratch / "dzcrash");
  fs::copy_file(GUARDIAN_STANDIN, scratch / "dzguard");
  fs::permissions(scratch / "dzguard", fs::perms::owner_all);
  if (limits) {
    std::ofstream(scratch / "limits.ini") << "[Options]\nDialogKind=None\n\n[Limits]\n" << limits;
    const std::string embed = std::string(DZTOOL) + " embed --options " + (scratch / "limits.ini") + " " +
                              (scratch / "dzcrash") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(embed.c_str()), 0) << embed;
  }
  return scratch / "dzcrash";
}

// One run of a crasher: started directly (no shell), without core files and, for the
// damage modes, without address randomisation, so that a seed damages the same places
// every time.
class CrasherProcess {
 public:
  CrasherProcess(const std::string& program, const std::string& mode, const std::map<std::string, std::string>& settings,
                 const std::string& errors, bool fixedAddresses = false) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!settings.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> variables;
    for (std::string& entry : environment) variables.push_back(entry.data());
    variables.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(out[1], STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (fixedAddresses) personality(ADDR_NO_RANDOMIZE);
      const char* arguments[] = {program.c_str(), mode.c_str(), nullptr};
      execve(program.c_str(), const_cast<char**>(arguments), variables.data());
      _exit(126);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~CrasherProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  pid_t Pid() const { return pid_; }
  // Waits (at most 30 s) for a line on its standard output.
  std::string Line() {
    std::string line;
    char c = 0;
    pollfd ready{out_, POLLIN, 0};
    while (poll(&ready, 1, 30000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Its exit status as the shell reports it (128 + the signal for a signal); ended with
  // SIGKILL after 90 s.
  int Wait() {
    int raw = 0;
    for (int tenths = 0; tenths < 900 && waitpid(pid_, &raw, WNOHANG) == 0; ++tenths) usleep(100000);
    if (waitpid(pid_, &raw, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// This process becomes the parent of the orphans its crashers leave, a guardian among
// them, so that it can tell when they have ended.
void AdoptOrphans() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Waits (at most 30 s) until no child of this process is left.
bool EveryChildEnded() {
  for (int i = 0; i < 3000; ++i) {
    const pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended < 0 && errno == ECHILD) return true;
    if (ended == 0) usleep(10000);
  }
  return false;
}

// The children of `parent` whose name is `name`, from /proc.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadAll("/proc/" + pid + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1) continue;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(pid));
  }
  return found;
}

// The children of `parent` named `name` once there is one, waiting at most 10 s: the
// program starts its guardian on its own thread, and may be up before it is.
std::vector<pid_t> ChildrenNamedOnceStarted(pid_t parent, const std::string& name) {
  std::vector<pid_t> found = ChildrenNamed(parent, name);
  for (int i = 0; found.empty() && i < 1000; ++i) {
    usleep(10000);
    found = ChildrenNamed(parent, name);
  }
  return found;
}

std::vector<std::string> Lines(const std::string& text, const std::string& starting) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(starting, 0) == 0) lines.push_back(line);
  return lines;
}

int ReportsOnStandardError(const std::string& errors) {
  int n = 0;
  for (std::size_t at = 0; (at = errors.find("DZREPORT BEGIN", at)) != std::string::npos; ++at) ++n;
  return n;
}

// What the stand-in guardian is handed for each way of failing: nothing when the report is
// made in the process (or the failing process is a forked child, which has no guardian),
// else one request for the failure, from the main thread.
struct HandOverCase {
  const char* mode;
  int requests;
  TGuardianReason reason = TGuardianReason::ReportFailed;
  const char* note = "";
  const char* limits = nullptr;  // the [Limits] the crasher carries, when not its own
  int watches = 1;               // a fatal signal the process reports itself is watched first
};
void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.mode; }

class GuardianHandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(GuardianHandOver, OnlyWhatTheProcessCannotReport) {
  const HandOverCase& c = GetParam();
  AdoptOrphans();
  Scratch scratch;
  const std::string program = CrasherWithStandIn(scratch, c.limits);
  CrasherProcess run(program, c.mode, {{"DZGUARD_STANDIN_RECORD", scratch / "record"}, {"DZCRASH_LOG", scratch / "log.dzl"}},
                     scratch / "errors");
  const pid_t pid = run.Pid();
  run.Wait();
  ASSERT_TRUE(EveryChildEnded()) << "the guardian outlived its program";
  const std::string record = ReadAll(scratch / "record"), errors = ReadAll(scratch / "errors");
  // Started once, with the program's id, as its child (or this process's, when the program
  // ended before the stand-in looked), holding only its socket beyond the standard
  // descriptors; ended by the end of file.
  const std::vector<std::string> started = Lines(record, "started ");
  ASSERT_EQ(started.size(), 1u) << record;
  const std::string child = " program=" + std::to_string(pid) + " parent=" + std::to_string(pid) + " ";
  const std::string orphan = " program=" + std::to_string(pid) + " parent=" + std::to_string(getpid()) + " ";
  EXPECT_TRUE(started[0].find(child) != std::string::npos || started[0].find(orphan) != std::string::npos) << started[0];
  EXPECT_NE(started[0].find(" descriptors=0,1,2,3"), std::string::npos) << started[0];
  EXPECT_EQ(Lines(record, "ended").size(), 1u) << record;
  const std::vector<std::string> requests = Lines(record, "request ");
  ASSERT_EQ(static_cast<int>(requests.size()), c.requests) << record << errors.substr(0, 2000);
  // A watch is let go once the process reported the failure (settled), or ends in the
  // hand-over of the same failure.
  const std::vector<std::string> watches = Lines(record, "watch ");
  ASSERT_EQ(static_cast<int>(watches.size()), c.watches) << record;
  EXPECT_EQ(Lines(record, "settled ").size(), c.watches && !c.requests ? 1u : 0u) << record;
  if (c.watches) {
    EXPECT_EQ(watches[0].rfind("watch magic=ok version=" + std::to_string(GuardianVersion) + " signal=", 0), 0u)
        << watches[0];
    const std::string tail = " reason=" + std::to_string(static_cast<int>(TGuardianReason::EndedWhileReporting)) +
                             " thread=";
    EXPECT_NE(watches[0].find(tail), std::string::npos) << watches[0];
  }
  if (c.requests == 0) return;
  const std::string expected = "request magic=ok version=" + std::to_string(GuardianVersion) + " signal=11 reason=" + std::to_string(static_cast<int>(c.reason)) +
                               " thread=" + std::to_string(pid) + " size=" + std::to_string(sizeof(TGuardianRequest));
  EXPECT_EQ(requests[0], expected);
  EXPECT_NE(errors.find(c.note), std::string::npos) << "the emergency note still says why: " << errors.substr(0, 2000);
  EXPECT_EQ(ReportsOnStandardError(errors), 0) << errors.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Crasher, GuardianHandOver,
    testing::Values(HandOverCase{"null-write", 0}, HandOverCase{"two-threads", 0},
                    HandOverCase{"heap-corruption", 0}, HandOverCase{"no-descriptors", 0},
                    HandOverCase{"capture-off", 0, {}, "", nullptr, 0}, HandOverCase{"caught-throw", 0, {}, "", nullptr, 0},
                    // The child's fault is no failure of the program the guardian watches.
                    HandOverCase{"fork-segv", 0, {}, "", nullptr, 0},
                    // The reporter faults on its own thread: the main thread's failure it was
                    // reporting is handed over, not the reporter's fault.
                    HandOverCase{"fault-in-handler", 1, TGuardianReason::ReporterFault,
                                 "the crash reporter failed while reporting"},
                    HandOverCase{"wreck-reporter", 1, TGuardianReason::ReportFailed,
                                 "the crash reporter's state is damaged", nullptr, 0},
                    // Memory runs out before the log step: the report is made outside.
                    HandOverCase{"log-no-memory", 1, TGuardianReason::NoMemory,
                                 "the crash reporter could not make its report"},
                    // The report outlasts the failing thread's wait of a second.
                    HandOverCase{"slow-report", 1, TGuardianReason::ReportLimitPassed,
                                 "the crash reporter did not finish its report in time", "ReportWaitSeconds=1\n"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// A failure handed to the guardian is the guardian's alone: the process's own report,
// finishing while the guardian still works (5 s of event against a wait of 1 s and an
// answer after 7 s), is neither stored nor printed.
TEST(Crasher, AFailureHandedOverIsNotReportedInTheProcessToo) {
  AdoptOrphans();
  Scratch scratch;
  const std::string program = CrasherWithStandIn(scratch, "ReportWaitSeconds=1\n");
  CrasherProcess run(program, "slow-report",
                     {{"DZGUARD_STANDIN_RECORD", scratch / "record"}, {"DZGUARD_STANDIN_ANSWER_SECONDS", "7"},
                      {"DZCRASH_LOG", scratch / "log.dzl"}},
                     scratch / "errors");
  EXPECT_EQ(run.Wait(), 128 + SIGSEGV);
  const std::string record = ReadAll(scratch / "record"), errors = ReadAll(scratch / "errors");
  ASSERT_EQ(Lines(record, "request ").size(), 1u) << record;
  EXPECT_EQ(ReportsOnStandardError(errors), 0) << errors.substr(0, 2000);
  EXPECT_FALSE(fs::exists(scratch / "log.dzl")) << ReadAll(scratch / "log.dzl").substr(0, 300);
}

// However the program ends (exit, crash, SIGKILL), its guardian ends with it.
struct LifetimeCase {
  const char* how;
  bool realGuardian;  // dzguard beside the crasher, else the stand-in
};
void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.how << (c.realGuardian ? " dzguard" : " stand-in"); }

class GuardianLifetime : public testing::TestWithParam<LifetimeCase> {};

TEST_P(GuardianLifetime, NoGuardianOutlivesItsProgram) {
  const LifetimeCase& c = GetParam();
  if (c.realGuardian && !GuardianBesideCrasher()) GTEST_SKIP() << "no dzguard beside " << DZCRASH;
  AdoptOrphans();
  Scratch scratch;
  const std::string program = c.realGuardian ? std::string(DZCRASH) : CrasherWithStandIn(scratch);
  const std::string how = c.how;
  const std::string mode = how == "exit" ? "caught-throw" : how == "crash" ? "null-write" : "wait";
  CrasherProcess run(program, mode, {{"DZGUARD_STANDIN_RECORD", scratch / "record"}, {"DZCRASH_LOG", scratch / "log.dzl"}},
                     scratch / "errors");
  if (how == "kill") {
    ASSERT_EQ(run.Line(), "waiting");
    EXPECT_EQ(ChildrenNamedOnceStarted(run.Pid(), "dzguard").size(), 1u) << "the guardian runs beside its program";
    kill(run.Pid(), SIGKILL);
  }
  const int status = run.Wait();
  EXPECT_EQ(status, how == "exit" ? 0 : how == "crash" ? 128 + SIGSEGV : 128 + SIGKILL);
  EXPECT_TRUE(EveryChildEnded()) << "the guardian outlived its program";
  if (!c.realGuardian) {
    EXPECT_EQ(Lines(ReadAll(scratch / "record"), "started ").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Crasher, GuardianLifetime,
                         testing::Values(LifetimeCase{"exit", false}, LifetimeCase{"crash", false},
                                         LifetimeCase{"kill", false}, LifetimeCase{"exit", true},
                                         LifetimeCase{"crash", true}, LifetimeCase{"kill", true}),
                         [](const auto& info) {
                           return std::string(info.param.how) + (info.param.realGuardian ? "_dzguard" : "_standin");
                         });

// A process damaged before it faults (random writes into its heap or its other writable
// memory): it ends within its bounds, with at most one report, never one from each side.
// Damage can also end the process past any handler's reach (the loader's own data broken,
// say, ends it with status 127 at the next thread): then nothing is reported.
struct DamageCase {
  const char* mode;
  int seed;
};

// A damage mode and a seed.
class DamagedProcess : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(DamagedProcess, OneReportAtMostAndNoHang) {
  const DamageCase c{std::get<0>(GetParam()), std::get<1>(GetParam())};
  AdoptOrphans();
  Scratch scratch;
  CrasherProcess run(DZCRASH, c.mode, {{"DZCRASH_SEED", std::to_string(c.seed)}, {"DZCRASH_LOG", scratch / "log.dzl"}},
                     scratch / "errors", true);
  const int status = run.Wait();
  EXPECT_TRUE(EveryChildEnded()) << "the guardian outlived its program";
  const std::string errors = ReadAll(scratch / "errors");
  EXPECT_NE(status, 0) << errors.substr(0, 2000);
  EXPECT_NE(status, 128 + SIGKILL) << "the run passed its bound: " << errors.substr(0, 2000);
  const int inProcess = ReportsOnStandardError(errors);
  EXPECT_LE(inProcess, 1) << errors.substr(0, 2000);
  const TLogFile stored(scratch / "log.dzl", true);
  EXPECT_LE(stored.ReportCount(), 1) << "never two reports of one failure";
  if (inProcess == 1 && stored.ReportCount() == 1) {
    EXPECT_EQ(stored.Reports[0].find(GuardianHeadline), std::string::npos) << "reported in the process and again outside";
  }
  // Whether a report is made at all depends on where the random writes land, which moves
  // with the folder the program runs from and its environment: the share reported is
  // guardian_bench's to measure, over many seeds. A guardian that says it wrote the report
  // must have written it, though.
  if (errors.find("; the guardian wrote the report") != std::string::npos) {
    EXPECT_EQ(stored.ReportCount(), 1) << errors.substr(0, 2000);
  }
}

// Seeds 1 to 6 of each damage mode.
INSTANTIATE_TEST_SUITE_P(Crasher, DamagedProcess,
                         testing::Combine(testing::Values("heap-damage", "memory-damage"), testing::Range(1, 7)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// A crash the process reports itself has no guardian line; a wrecked reporter's crash is
// reported by dzguard every time, headed by its line, and so is one whose process ends
// during its own report (the guardian held it meanwhile), with the status it ended with.
TEST(Crasher, TheGuardianReportsOnlyWhatTheProcessCannot) {
  if (!GuardianBesideCrasher()) GTEST_SKIP() << "no dzguard beside " << DZCRASH;
  AdoptOrphans();
  struct Case {
    const char* mode;
    int seed;
    bool byGuardian;
    TGuardianReason reason = TGuardianReason::ReportFailed;
    int status = 128 + SIGSEGV;
    bool note = true;  // the handler lived to write its emergency note
  };
  for (const Case& c : {Case{"null-write", 1, false}, Case{"wreck-reporter", 1, true}, Case{"wreck-reporter", 2, true},
                        Case{"wreck-reporter", 3, true}, Case{"log-no-memory", 1, true, TGuardianReason::NoMemory},
                        Case{"exit-while-reporting", 1, true, TGuardianReason::EndedWhileReporting, 127, false},
                        Case{"killed-while-reporting", 1, true, TGuardianReason::EndedWhileReporting, 128 + SIGTERM,
                             false}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.seed));
    Scratch scratch;
    CrasherProcess run(DZCRASH, c.mode, {{"DZCRASH_SEED", std::to_string(c.seed)}, {"DZCRASH_LOG", scratch / "log.dzl"}},
                       scratch / "errors");
    EXPECT_EQ(run.Wait(), c.status);
    EXPECT_TRUE(EveryChildEnded());
    const std::string errors = ReadAll(scratch / "errors");
    EXPECT_EQ(ReportsOnStandardError(errors), c.byGuardian ? 0 : 1) << errors.substr(0, 2000);
    const TLogFile stored(scratch / "log.dzl", true);
    ASSERT_EQ(stored.ReportCount(), 1) << errors.substr(0, 2000);
    const std::string& report = stored.Reports[0];
    if (!c.byGuardian) {
      EXPECT_EQ(report.find(GuardianHeadline), std::string::npos) << report.substr(0, 300);
      continue;
    }
    EXPECT_EQ(report.rfind(GuardianHeadline + GuardianReasonText(c.reason), 0), 0u)
        << report.substr(0, 300);
    EXPECT_NE(report.find("Write of address 0000000000000000"), std::string::npos) << report.substr(0, 3000);
    EXPECT_EQ(errors.find("the guardian wrote the report") != std::string::npos, c.note) << errors.substr(0, 2000);
  }
}

// The two [Limits] options: read and written with the others (so `dztool options --dump`
// shows them), the guardian's wait never below a second.
TEST(Crasher, TheGuardianOptionsTravelInTheLimits) {
  TVaviroModuleOptions defaults("");
  EXPECT_TRUE(defaults.Guardian());
  EXPECT_EQ(defaults.GuardianSeconds(), 25);
  const std::string text = LimitsText(defaults);
  EXPECT_NE(text.find("\nGuardian=true\nGuardianSeconds=25\n"), std::string::npos) << text;
  struct Case {
    const char* limits;
    bool guardian;
    int seconds;
  };
  for (const Case& c : {Case{"Guardian=false\nGuardianSeconds=7\n", false, 7}, Case{"GuardianSeconds=0\n", true, 1},
                        Case{"GuardianSeconds=-3\n", true, 1}}) {
    TVaviroModuleOptions o("");
    ReadLimitsText(o, c.limits);
    EXPECT_EQ(o.Guardian(), c.guardian) << c.limits;
    EXPECT_EQ(o.GuardianSeconds(), c.seconds) << c.limits;
    TVaviroModuleOptions copy("");
    ReadLimitsText(copy, LimitsText(o));
    EXPECT_EQ(copy.Guardian(), c.guardian);
    EXPECT_EQ(copy.GuardianSeconds(), c.seconds);
  }
  EXPECT_THROW(ReadLimitsText(defaults, "Guardian=maybe\n"), std::runtime_error);
}

// A program whose options switch the guardian off starts none.
TEST(Crasher, NoGuardianWhenTheOptionsSayNo) {
  AdoptOrphans();
  Scratch scratch;
  const std::string program = CrasherWithStandIn(scratch, "Guardian=false\n");
  CrasherProcess run(program, "wreck-reporter", {{"DZGUARD_STANDIN_RECORD", scratch / "record"}}, scratch / "errors");
  EXPECT_EQ(run.Wait(), 128 + SIGSEGV);
  EXPECT_TRUE(EveryChildEnded());
  EXPECT_FALSE(fs::exists(scratch / "record")) << ReadAll(scratch / "record");
}
}  // namespace
