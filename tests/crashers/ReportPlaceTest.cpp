// Where a crash's report lands: in the program's own log beside it, whatever library the
// failure lies in; every report of programs that fail together; and, when the disk is full
// or the descriptors are used up, the report is still kept or shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/LogFile.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {
// A private folder holding a copy of the crasher: its log goes beside it by default, and
// its per-user folder is private too.
struct ProgramFolder {
  std::string path;
  ProgramFolder() {
    std::string pattern = testing::TempDir() + "dz-place-XXXXXX";
    path = ::mkdtemp(pattern.data()) ? pattern : "";
    fs::copy_file(DZCRASH, path + "/dzcrash");
  }
  ~ProgramFolder() { fs::remove_all(path); }
  std::string Program() const { return path + "/dzcrash"; }
  std::string UserData() const { return path + "/user-data"; }
  // Runs the crasher through a shell (for the umask and limits), standard error kept.
  int Run(const std::string& arguments, const std::string& environment, std::string& errors) const {
    const std::string err = path + "/run.err";
    const std::string command = "ulimit -c 0; umask 022; XDG_DATA_HOME=" + UserData() + " QT_QPA_PLATFORM=offscreen " +
                                environment + " timeout -s KILL 60 " + arguments + " >/dev/null 2>" + err;
    const int raw = std::system(command.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    errors = text.str();
    fs::remove(err);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
};

// The files named *`extension` in `folder` and below.
std::vector<std::string> LogsUnder(const std::string& folder, const char* extension = ".dzl") {
  std::vector<std::string> logs;
  std::error_code ignored;
  if (!fs::exists(folder)) return logs;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
    if (entry.path().extension() == extension) logs.push_back(entry.path());
  return logs;
}

mode_t ModeOf(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct PlaceCase {
  const char* mode;
  const char* holds;
};
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.mode; }

class ReportPlace : public testing::TestWithParam<PlaceCase> {};

// The failure lies in the C library (an abort, a fault in memcpy, a heap corruption glibc
// catches) or the program has no descriptor left: the report is in the program's own log,
// owner-only, with its minidump beside it, and nothing lands beside the library or in the
// per-user folder.
TEST_P(ReportPlace, TheProgramsOwnLogBesideIt) {
  const PlaceCase& c = GetParam();
  ProgramFolder folder;
  std::string errors;
  folder.Run(folder.Program() + " " + c.mode, "", errors);
  const std::string log = folder.path + "/dzcrash.dzl";
  const TLogFile stored(log, true);
  ASSERT_EQ(stored.ReportCount(), 1) << errors.substr(0, 3000);
  EXPECT_NE(stored.Reports[0].find(c.holds), std::string::npos);
  EXPECT_EQ(ModeOf(log), 0600u) << "a new log is its owner's alone";
  EXPECT_FALSE(fs::exists(folder.UserData())) << "nothing made in the per-user folder: "
                                               << ::testing::PrintToString(LogsUnder(folder.UserData()));
  // The minidump lies beside the log too, owner-only.
  const std::vector<std::string> dumps = LogsUnder(folder.path, ".dmp");
  ASSERT_EQ(dumps.size(), 1u) << errors.substr(0, 2000);
  EXPECT_EQ(ModeOf(dumps[0]), 0600u);
  for (const char* libraries : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/"})
    EXPECT_FALSE(fs::exists(std::string(libraries) + "libc.so.dzl")) << "a log beside the C library";
}

INSTANTIATE_TEST_SUITE_P(Crasher, ReportPlace,
                         testing::Values(PlaceCase{"abort", "EAbnormalTermination"},
                                         PlaceCase{"memcpy-fault", "Read of address 0000000000000010"},
                                         PlaceCase{"heap-corruption", "EAbnormalTermination"},
                                         PlaceCase{"no-descriptors", "Write of address 0000000000000000"}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

struct TogetherCase {
  int programs;
  bool count;  // repeated failures counted rather than stored again
};
void PrintTo(const TogetherCase& c, std::ostream* out) { *out << c.programs << (c.count ? " counted" : ""); }

class FailingTogether : public testing::TestWithParam<TogetherCase> {};

// Programs that fail at the same moment into one log (several people running one program
// beside one log when the database server goes away): every report is kept, and with
// counting the counts add up to the failures.
TEST_P(FailingTogether, EveryReportIsKept) {
  const TogetherCase& c = GetParam();
  ProgramFolder folder;
  const std::string log = folder.path + "/shared.dzl";
  const std::string environment =
      "DZCRASH_LOG=" + log + (c.count ? " DZCRASH_COUNT_DUPLICATES=1" : "");
  const std::string many = "for i in $(seq " + std::to_string(c.programs) + "); do " + folder.Program() +
                           " null-write & done; wait";
  std::string errors;
  folder.Run("sh -c '" + many + "'", environment, errors);
  const TLogFile stored(log, true);
  int failures = 0;
  for (int i = 0; i < stored.ReportCount(); ++i) {
    const std::string count = stored.ReadField("2.8", i);
    failures += count.empty() ? 1 : std::atoi(count.c_str());
  }
  if (!c.count) {
    EXPECT_EQ(stored.ReportCount(), c.programs) << errors.substr(0, 3000);
  }
  EXPECT_EQ(failures, c.programs) << errors.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Crasher, FailingTogether,
                         testing::Values(TogetherCase{2, false}, TogetherCase{10, true}, TogetherCase{30, false},
                                         TogetherCase{30, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.programs) + (info.param.count ? "_counted" : "");
                         });

// A disk that fills while the log is rewritten: the old log stays whole, and the new report
// goes to standard error with the reason. A small file system of its own in a private mount
// namespace makes the disk really full, so this needs root.
TEST(Crasher, AFullDiskKeepsTheOldLogAndShowsTheReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private file system needs root";
  ProgramFolder folder;
  const std::string disk = folder.path + "/disk";
  fs::create_directory(disk);
  // The first report fits; then a filler takes every free block, and the second finds the
  // disk full.
  const std::string crash = "DZCRASH_LOG=" + disk + "/full.dzl " + folder.Program() + " null-write 2>/dev/null; ";
  const std::string script = "mount -t tmpfs -o size=2m none " + disk + " || exit 99; " + crash +
                             "cp " + disk + "/full.dzl " + folder.path + "/before.dzl; " +
                             "cat /dev/zero > " + disk + "/filler 2>/dev/null; " +
                             "DZCRASH_LOG=" + disk + "/full.dzl " + folder.Program() + " div-zero; " +
                             "cp " + disk + "/full.dzl " + folder.path + "/after.dzl";
  std::string errors;
  const int status = folder.Run("unshare --mount sh -c '" + script + "'", "", errors);
  if (status == 99) GTEST_SKIP() << "no private mount here: " << errors;
  const TLogFile before(folder.path + "/before.dzl", true), after(folder.path + "/after.dzl", true);
  ASSERT_EQ(before.ReportCount(), 1) << "the first report fits: " << errors.substr(0, 2000);
  std::ifstream a(folder.path + "/before.dzl"), b(folder.path + "/after.dzl");
  std::stringstream textBefore, textAfter;
  textBefore << a.rdbuf();
  textAfter << b.rdbuf();
  EXPECT_TRUE(textAfter.str() == textBefore.str())
      << "the old log is whole: " << textBefore.str().size() << " bytes before, " << textAfter.str().size() << " after";
  const std::size_t shown = errors.find("The report could not be stored in the log: ");
  ASSERT_NE(shown, std::string::npos) << errors.substr(0, 3000);
  EXPECT_NE(errors.find("No space left on device", shown), std::string::npos) << errors.substr(shown, 500);
  EXPECT_NE(errors.find("EDivByZero", shown), std::string::npos) << "the report follows the reason";
}
}  // namespace
