// Each way the crasher fails ends with exactly one report and the exit status a user
// expects, within a bounded time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/LogFile.h"

using namespace dz;

namespace {
struct CrashRun {
  int status;  // exit code as the shell reports it: 128 + signal for a signal
  std::string errors;
  std::string log;  // the log file the run wrote
  int Reports() const {
    int n = 0;
    for (std::size_t at = 0; (at = errors.find("DZREPORT BEGIN", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

CrashRun Crash(const std::string& program, const std::string& arguments, const std::string& environment = "") {
  const std::string out = testing::TempDir() + "dzcrash-" + std::to_string(getpid()) + ".err";
  // Each test keeps its log apart from the others running at the same time.
  const std::string log = testing::TempDir() + "dzcrash-" + std::to_string(getpid()) + ".dzl";
  std::remove(log.c_str());
  const std::string command = "ulimit -c 0; DZCRASH_LOG=" + log + " " + environment + " QT_QPA_PLATFORM=offscreen timeout -s KILL 60 " + program +
                              " " + arguments + " >/dev/null 2>" + out;
  const int raw = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), text.str(), log};
}

// The first frame row under the block title found at `title`.
std::string FirstFrameRow(const std::string& errors, std::size_t title) {
  const std::size_t frame = errors.find("\r\n|", errors.find("\r\n|---", title) + 4) + 2;
  return errors.substr(frame, errors.find("\r\n", frame) - frame);
}

// The line of dzcrash.cpp that holds `text`.
int SourceLineOf(const std::string& text) {
  const std::string source = __FILE__;
  std::ifstream in(source.substr(0, source.rfind('/') + 1) + "dzcrash.cpp");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
    if (line.find(text) != std::string::npos) return number;
  return 0;
}

struct Mode {
  const char* name;
  int status;
  const char* holds;      // in the report, or (with no report) in what the run printed
  int reports = 1;
  double seconds = 20;    // the run ends within this time, every time
  int guardianReports = -1;  // in the log when dzguard lies beside the crasher (-1: `reports`)
};

bool GuardianBesideCrasher() {
  const std::string crasher = DZCRASH;
  return access((crasher.substr(0, crasher.rfind('/') + 1) + "dzguard").c_str(), X_OK) == 0;
}

void PrintTo(const Mode& m, std::ostream* out) { *out << m.name; }

class CrasherModes : public testing::TestWithParam<Mode> {};

TEST_P(CrasherModes, OneReportAndTheExpectedExit) {
  const Mode& m = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const CrashRun run = Crash(DZCRASH, m.name);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, m.seconds) << "the run must end within its bound";
  EXPECT_EQ(run.status, m.status) << run.errors;
  EXPECT_EQ(run.Reports(), m.reports) << run.errors;
  EXPECT_NE(run.errors.find(m.holds), std::string::npos) << run.errors;
  if (m.reports > 0) {
    // Whatever the kind of failure, the call stack opens with the failing thread's
    // block, titled as the exception thread, and its first frame is named.
    const std::size_t stack = run.errors.find("Call Stack Information:");
    const std::size_t title = run.errors.find("|*", stack);
    ASSERT_NE(title, std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.compare(title, 20, "|*Exception Thread: "), 0) << run.errors.substr(title, 200);
    const std::string row = FirstFrameRow(run.errors, title);
    std::vector<std::string> cells;
    for (std::size_t at = 1, bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
      cells.push_back(row.substr(at, bar - at));
    ASSERT_GE(cells.size(), 5u) << row;
    EXPECT_NE(cells[4].find_first_not_of(' '), std::string::npos) << "the first frame has no name: " << row;
  }
  const TLogFile stored(run.log, true);
  const int logged = GuardianBesideCrasher() && m.guardianReports >= 0 ? m.guardianReports : m.reports;
  ASSERT_EQ(stored.ReportCount(), logged) << "the log holds the reports made";
  if (m.reports > 0) {
    EXPECT_NE(stored.Reports[0].find(m.holds), std::string::npos);
  } else if (logged > 0) {
    // Made by the guardian, headed by its line: the process could not report it.
    EXPECT_EQ(stored.Reports[0].rfind("The process could not report this failure itself: " + std::string(m.holds), 0), 0u)
        << stored.Reports[0].substr(0, 300);
  }
  std::remove(run.log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Crasher, CrasherModes,
    testing::Values(Mode{"null-write", 128 + SIGSEGV, "Write of address 0000000000000000"},
                    Mode{"read-unmapped", 128 + SIGSEGV, "Read of address 0000000000000010"},
                    Mode{"div-zero", 128 + SIGFPE, "EDivByZero"},
                    Mode{"abort", 128 + SIGABRT, "EAbnormalTermination"},
                    Mode{"throw", 128 + SIGABRT, "falha de propósito"},
                    Mode{"thread-throw", 128 + SIGABRT, "std::runtime_error"},
                    Mode{"thread-segv", 128 + SIGSEGV, "EAccessViolation"},
                    Mode{"stack-overflow", 128 + SIGSEGV, "EStackOverflow"},
                    Mode{"qt-throw", 0, "falha num evento"},
                    Mode{"two-threads", 128 + SIGSEGV, "EAccessViolation"},
                    // A fault inside the reporter's own processing ends the process at once;
                    // its guardian reports the failure the reporter was busy with.
                    Mode{"fault-in-handler", 128 + SIGSEGV, "the crash reporter failed while reporting", 0, 20, 1},
                    Mode{"fork-segv", 0, "child ended by signal 11", 0},
                    Mode{"many-threads", 0, "", 0, 40},
                    // A worker thread's fault is an ordinary failure: its filter's action applies.
                    Mode{"worker-filter", 1, "EAccessViolation"},
                    Mode{"dlopen-race", 0, "", 0, 40},
                    Mode{"capture-off", 128 + SIGSEGV, "", 0},
                    // The allocator's lock is held by the failure: the report comes from the crash arena.
                    Mode{"heap-corruption", 128 + SIGABRT, "EAbnormalTermination"},
                    // The address space is used up: no thread can be made, and the report is made anyway.
                    Mode{"no-memory", 128 + SIGSEGV, "Write of address 0000000000000000"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(Crasher, TheReportHasEverySectionAndNamesTheCrashingFunction) {
  const CrashRun run = Crash(DZCRASH, "null-write");
  ASSERT_EQ(run.Reports(), 1) << run.errors;
  const std::string report = run.errors.substr(run.errors.find("DZREPORT BEGIN"));
  std::size_t at = 0;
  for (const char* heading : {"DidaziZez 6.1.01 RC 1\r\n\r\nApplication:\r\n", "\r\nException:\r\n",
                              "\r\nCall Stack Information:\r\n", "\r\nModules Information:\r\n",
                              "\r\nProcesses Information:\r\n", "\r\nAssembler Information:\r\n",
                              "\r\nRegisters:\r\n", "   RIP: "}) {
    const std::size_t found = report.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading << "\n" << report;
    at = found;
  }
  EXPECT_NE(report.find("|*Exception Thread: ID="), std::string::npos) << report;
  // The program has no other thread: the reporter's own (its signal worker, the
  // handling worker) never show.
  EXPECT_EQ(report.find("Running Thread: ID="), std::string::npos) << report;
  // The program carries debug data made from its line tables: the frame names file and line.
  const std::size_t frame = report.find("|NullWrite");
  ASSERT_NE(frame, std::string::npos) << report;
  const std::string row = report.substr(report.rfind("\n", frame) + 1, report.find("\r\n", frame) - report.rfind("\n", frame) - 1);
  EXPECT_NE(row.find("|dzcrash.cpp"), std::string::npos) << row;
  // NullWrite is written on one line: the fault lies on the procedure's first line.
  EXPECT_NE(row.find("|" + std::to_string(SourceLineOf("void NullWrite()")) + "[0]"), std::string::npos)
      << "a source line and its line in the procedure: " << row;
  EXPECT_NE(report.find("; <-- EXCEPTION\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n  2.5 Type          : EAccessViolation\r\n"), std::string::npos) << report;

  // The stored report converts to XML with the crashing frame and the registers.
  const std::string xml = TLogFile(run.log, true).LogToXml();
  EXPECT_NE(xml.find(" Unit=\"dzcrash.cpp\" Class=\"(anonymous namespace)\" Procedure=\"NullWrite\" Number=\""),
            std::string::npos)
      << xml.substr(0, 4000);
  EXPECT_NE(xml.find("<Registers RAX=\""), std::string::npos);
  EXPECT_NE(xml.find("Comment=\" &#060;-- EXCEPTION\"/>"), std::string::npos);
  std::remove(run.log.c_str());
}

TEST(Crasher, EachCrashIsLoggedOnceAndARepeatRaisesItsCount) {
  const std::string log = testing::TempDir() + "dzcrash-count-" + std::to_string(getpid()) + ".dzl";
  std::remove(log.c_str());
  const std::string environment = "DZCRASH_LOG=" + log + " DZCRASH_COUNT_DUPLICATES=1";
  for (int run = 0; run < 2; ++run) ASSERT_EQ(Crash(DZCRASH, "null-write", environment).Reports(), 1);
  ASSERT_EQ(Crash(DZCRASH, "div-zero", environment).Reports(), 1);
  TLogFile stored(log);
  ASSERT_EQ(stored.ReportCount(), 2);
  EXPECT_EQ(stored.ReadField("2.5", 0), "EAccessViolation");
  EXPECT_EQ(stored.ReadField("2.8", 0), "2") << "the repeated failure is counted, not stored again";
  EXPECT_EQ(stored.ReadField("2.5", 1), "EDivByZero");
  EXPECT_EQ(stored.ReadField("2.8", 1), "1");
  std::remove(log.c_str());
}

TEST(Crasher, TheProgramsDescriptionAndVersionReachTheReport) {
  const CrashRun run = Crash(DZCRASH, "null-write");
  ASSERT_EQ(run.Reports(), 1) << run.errors;
  const std::string version = DZCRASH_VERSION;
  for (const std::string& line : std::vector<std::string>{"  1.2 Name/Description: dzcrash - (Crash reporter test program)\r\n",
                                 "  1.3 Version Number  : " + version + "\r\n",
                                 "  2.3 Module Name   : dzcrash - (Crash reporter test program)\r\n",
                                 "  2.4 Module Version: " + version + "\r\n"})
    EXPECT_NE(run.errors.find(line), std::string::npos) << line << run.errors.substr(0, 2000);
  // The C library's row names its package's synopsis and version.
  const std::size_t libc = run.errors.find("|libc.so.6 ");
  ASSERT_NE(libc, std::string::npos);
  const std::string row = run.errors.substr(libc, run.errors.find("\r\n", libc) - libc);
  EXPECT_NE(row.find("|GNU C Library"), std::string::npos) << row;
  std::remove(run.log.c_str());
}

TEST(Crasher, ANewProgramVersionStartsTheLogAfresh) {
  const std::string folder = testing::TempDir() + "dzcrash-versions-" + std::to_string(getpid()) + "/";
  const std::string program = folder + "dzcrash", ini = folder + "reset.ini", log = folder + "dzcrash.dzl";
  ASSERT_EQ(std::system(("mkdir -p " + folder + " && cp " + DZCRASH + " " + program).c_str()), 0);
  std::ofstream(ini) << "[Options]\nLogFileOptions=ModulesAndProcessesSections,ResetLogOnNewVersion\n";
  const auto embed = [&](const std::string& version) {
    return std::system((std::string(DZTOOL) + " embed --options " + ini + " " + program + " --version " + version +
                        " >/dev/null 2>&1").c_str());
  };
  struct Step {
    const char* version;
    int reports;  // in the log after the crash
  };
  const Step steps[] = {{"1.0.0", 1}, {"1.0.0", 2}, {"1.1.0", 1}};  // the old version's reports go
  for (const Step& step : steps) {
    ASSERT_EQ(embed(step.version), 0) << step.version;
    ASSERT_EQ(Crash(program, "null-write", "DZCRASH_LOG=" + log).Reports(), 1) << step.version;
    TLogFile stored(log, true);
    ASSERT_EQ(stored.ReportCount(), step.reports) << step.version;
    for (int i = 0; i < stored.ReportCount(); ++i) EXPECT_EQ(stored.ReadField("1.3", i), step.version);
  }
  std::system(("rm -rf " + folder).c_str());
}

// The minidump beside the log: named in the report, owner-only, a dump dztool reads with
// the failing thread and the program among its modules; none when the options say so; a
// full one carries the writable mappings too.
TEST(Crasher, TheMinidumpKindDecidesTheDumpBesideTheLog) {
  const struct {
    const char* kind;
    bool written;
    std::size_t atLeast, below;  // its size
  } cases[] = {
      {"none", false, 0, 0},
      {"stacks", true, 4096, 1u << 20},
      {"full", true, 1u << 20, 300u << 20},
  };
  for (const auto& c : cases) {
    const CrashRun run = Crash(DZCRASH, "thread-segv", std::string("DZCRASH_MINIDUMP=") + c.kind);
    ASSERT_EQ(run.Reports(), 1) << c.kind << run.errors;
    const std::string folder = run.log.substr(0, run.log.rfind('/') + 1);
    const std::size_t named = run.errors.find("File: " + folder + "dzcrash-");
    EXPECT_EQ(named != std::string::npos, c.written) << c.kind;
    if (named == std::string::npos) continue;
    const std::size_t start = named + 6;
    const std::string dump = run.errors.substr(start, run.errors.find_first_of("\r\n", start) - start);
    struct stat st {};
    ASSERT_EQ(::lstat(dump.c_str(), &st), 0) << dump;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.kind;
    EXPECT_GE(static_cast<std::size_t>(st.st_size), c.atLeast) << c.kind;
    EXPECT_LT(static_cast<std::size_t>(st.st_size), c.below) << c.kind;
    std::string listing;
    if (FILE* out = ::popen(("timeout -s KILL 60 " + std::string(DZTOOL) + " minidump " + dump).c_str(), "r")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) listing.append(buffer, got);
      EXPECT_EQ(::pclose(out), 0) << listing;
    }
    EXPECT_NE(listing.find("signal 11 (SIGSEGV)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("failing"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/dzcrash\n"), std::string::npos) << listing;
    for (const char* stream : {"SystemInfo", "Exception", "ThreadList", "ModuleList", "MemoryList", "LinuxCpuInfo",
                               "LinuxProcStatus", "LinuxLsbRelease", "LinuxCmdLine", "LinuxEnviron", "LinuxMaps"})
      EXPECT_NE(listing.find(std::string("  ") + stream + " "), std::string::npos) << c.kind << ": no " << stream;
    std::remove(dump.c_str());
  }
}

TEST(Crasher, ACaughtExceptionIsReportedOnlyWhenAsked) {
  CrashRun run = Crash(DZCRASH, "caught-throw");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Reports(), 0) << run.errors;
  run = Crash(DZCRASH, "caught-throw", "DZCRASH_CATCH_HANDLED=1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Reports(), 1) << run.errors;
  EXPECT_NE(run.errors.find("falha de propósito"), std::string::npos);
}

TEST(Crasher, AFrozenMainLoopIsReportedForTheMainThread) {
  const CrashRun run = Crash(DZCRASH, "freeze --freeze-seconds 1");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.Reports(), 1) << run.errors;
  EXPECT_NE(run.errors.find("The application seems to be frozen."), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("EFrozenApplication"), std::string::npos);
  // The report names the main thread, whose id is the process id.
  unsigned long thread = 0;
  int pid = -1;
  ASSERT_EQ(std::sscanf(run.errors.c_str() + run.errors.find("DZREPORT BEGIN"), "DZREPORT BEGIN thread=%lu pid=%d", &thread, &pid), 2);
  EXPECT_EQ(thread, static_cast<unsigned long>(pid));
}

// A report that outlasts the [Limits] wait: the failing thread ends the process with
// the emergency note after that time, not after the report.
TEST(Crasher, AReportThatTakesTooLongEndsTheProcessAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const CrashRun run = Crash(DZCRASH_LIMITS, "slow-report");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 128 + SIGSEGV) << run.errors;
  EXPECT_NE(run.errors.find("the crash reporter did not finish its report in time"), std::string::npos) << run.errors;
  EXPECT_EQ(run.Reports(), 0) << run.errors;
  EXPECT_LT(seconds, 4.0) << "the limit is one second; the report would take five";
}

// Two threads that fail at once: each has its own exception block, read from its real
// stack (the second waits in the signal handler, on its alternate signal stack). On a
// loaded machine the second thread is sometimes scheduled so late that it fails only
// after the report has walked it; that run shows one block, rightly, so the mode is
// run until both failed together (at most five times).
TEST(Crasher, ThreadsThatFailTogetherEachHaveTheirOwnBlock) {
  int most = 0;
  for (int attempt = 0; attempt < 5 && most < 2; ++attempt) {
    const CrashRun run = Crash(DZCRASH, "two-threads");
    ASSERT_EQ(run.Reports(), 1) << run.errors;
    int blocks = 0;
    for (std::size_t at = 0; (at = run.errors.find("|*Exception Thread: ID=", at)) != std::string::npos; ++at) {
      ++blocks;
      EXPECT_NE(FirstFrameRow(run.errors, at).find("NullWrite"), std::string::npos) << run.errors.substr(at, 600);
    }
    most = std::max(most, blocks);
  }
  EXPECT_EQ(most, 2) << "no run showed both failing threads";
}

// A C++ exception's CPU section and stack dump are those of its throw: the
// instruction is the call that threw.
TEST(Crasher, ACppExceptionShowsTheRegistersOfItsThrow) {
  for (const char* mode : {"throw", "thread-throw"}) {
    const CrashRun run = Crash(DZCRASH, mode);
    ASSERT_EQ(run.Reports(), 1) << run.errors;
    const std::size_t registers = run.errors.find("Registers:");
    ASSERT_NE(registers, std::string::npos) << run.errors;
    const std::string cpu = run.errors.substr(registers, run.errors.find("DZREPORT END") - registers);
    EXPECT_EQ(cpu.find("????"), std::string::npos) << mode << "\n" << cpu;
    const std::size_t dump = cpu.find(": E8 ", cpu.find("Memory Dump:"));
    EXPECT_NE(dump, std::string::npos) << mode << ": the dump starts at the throwing call\n" << cpu;
  }
}

TEST(Crasher, AProgramWithoutReporterDataStaysPassive) {
  const CrashRun run = Crash(DZCRASH_PASSIVE, "null-write");
  EXPECT_EQ(run.status, 128 + SIGSEGV);
  EXPECT_EQ(run.Reports(), 0) << run.errors;
}

// A SIGSEGV handler the program installed before the reporter started still runs, after
// the report and before the signal ends the process.
TEST(Crasher, TheProgramsOwnHandlerRunsAfterTheReport) {
  const CrashRun run = Crash(DZCRASH, "previous-handler");
  EXPECT_EQ(run.status, 128 + SIGSEGV);
  ASSERT_EQ(run.Reports(), 1) << run.errors.substr(0, 2000);
  const std::size_t ran = run.errors.find("the program's own SIGSEGV handler ran");
  ASSERT_NE(ran, std::string::npos) << run.errors.substr(run.errors.size() - std::min<std::size_t>(run.errors.size(), 500));
  EXPECT_GT(ran, run.errors.find("DZREPORT END")) << "the program's handler runs after the report";
  std::remove(run.log.c_str());
}

TEST(Crasher, HelpListsTheModes) {
  const std::string out = testing::TempDir() + "dzcrash-help.txt";
  ASSERT_EQ(std::system((std::string(DZCRASH) + " --help > " + out).c_str()), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("two-threads"), std::string::npos);
}
}  // namespace

// The leak detector of dzcrash_leaks: the leaks at exit as one report, grouped by the
// statement that made them; a double release and a write past a block's end caught at
// the release; and nothing at all from a program that releases what it makes.
struct LeakCase {
  const char* mode;
  std::vector<std::string> holds;  // in the one report, in this order
  std::vector<std::string> never;
};

// The row of the first frame under the leak block whose title holds `title`.
std::string LeakFirstRow(const std::string& report, const std::string& title) {
  const std::size_t at = report.find("|+Memory Leak: " + title);
  return at == std::string::npos ? std::string() : FirstFrameRow(report, at);
}

TEST(Crasher, TheLeakDetectorReportsAtExitAndAtTheRelease) {
  const std::string leakLine = std::to_string(SourceLineOf("return std::malloc(size); }"));
  const std::string arrayLine = std::to_string(SourceLineOf("leaked[4] = new char[123]"));
  const std::string copyLine = std::to_string(SourceLineOf("leaked[7] = strdup("));
  const LeakCase cases[] = {
      {"leak",
       {"2.5 Type          : EMemoryLeak", "2.6 Message       : Memory Leak: Total size=361 - Count=6.",
        // Three blocks of one statement are one leak; the record's two blocks made by its
        // constructor are merged into it (24 + 40 + 40).
        "|+Memory Leak: Type=Data; Total size=120; Count=3", "|LeakOneBlock",
        "|+Memory Leak: Type=(anonymous namespace)::TLeakyRecord; Total size=104; Count=1", "|LeakRecord",
        "|+Memory Leak: Type=Data; Total size=123; Count=1", "|Leak ",
        "|+Memory Leak: Type=Data; Total size=14; Count=1", "|Leak "},
       {"Total size=40; Count=1", "Exception Thread", "; <-- EXCEPTION"}},
      {"double-free", {"2.5 Type          : EMultiFree", "2.6 Message       : Multi Free memory leak.", "|DoubleFree"}, {}},
      {"overrun", {"2.5 Type          : EMemoryOverrun", "2.6 Message       : Memory Overrun leak.", "|Overrun"}, {}},
      {"no-leak", {}, {"DZREPORT BEGIN"}},
      // Children forked while other threads allocate must never wait for a lock (the run's
      // bound would end it with SIGKILL).
      {"fork-while-allocating", {}, {"DZREPORT BEGIN"}},
  };
  for (const LeakCase& k : cases) {
    SCOPED_TRACE(k.mode);
    const CrashRun run = Crash(DZCRASH_LEAKS, k.mode);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.Reports(), k.holds.empty() ? 0 : 1) << run.errors;
    std::size_t at = 0;
    for (const std::string& text : k.holds) {
      const std::size_t found = run.errors.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << run.errors.substr(0, 12000);
      at = found;
    }
    for (const std::string& text : k.never) EXPECT_EQ(run.errors.find(text), std::string::npos) << text;
    const TLogFile stored(run.log, true);
    EXPECT_EQ(stored.ReportCount(), k.holds.empty() ? 0 : 1);
    std::remove(run.log.c_str());
    if (std::string(k.mode) != "leak") continue;
    // Each leak names the statement that asked for its memory.
    EXPECT_NE(LeakFirstRow(run.errors, "Type=Data; Total size=120").find("|dzcrash.cpp|"), std::string::npos);
    EXPECT_NE(LeakFirstRow(run.errors, "Type=Data; Total size=120").find("|" + leakLine + "["), std::string::npos)
        << LeakFirstRow(run.errors, "Type=Data; Total size=120");
    EXPECT_NE(LeakFirstRow(run.errors, "Type=Data; Total size=123").find("|" + arrayLine + "["), std::string::npos)
        << LeakFirstRow(run.errors, "Type=Data; Total size=123");
    // strdup's copy is the program's: the frame that asked is the statement calling it.
    EXPECT_NE(LeakFirstRow(run.errors, "Type=Data; Total size=14;").find("|" + copyLine + "["), std::string::npos)
        << LeakFirstRow(run.errors, "Type=Data; Total size=14;");
  }
}
