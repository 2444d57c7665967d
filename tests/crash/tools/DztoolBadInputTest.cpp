// dztool given paths it cannot use: every subcommand, for a folder, a missing file, an
// empty file, random bytes, a damaged program, a pipe and a file that fails when read,
// ends with exit status 2 and a message naming the path, never with an abort or a hang;
// crafted and mutated programs end it with 0 or 2 within bounded memory, and a program's
// name is never read by a shell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoundedRun.h"
#include "CraftedElf.h"


namespace {
using crafted::Slurp;

using dz::test::TRun;

// The address space dztool gets: a file asking for more than this is refused.
constexpr rlim_t AddressSpace = rlim_t(512) << 20;

// Runs dztool with `args` in `folder` (its working folder) under a limit of its address
// space, its output in the files "out" and "err" of `folder`; killed and reaped when it
// takes longer than 20 seconds.
TRun RunDztool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> all = {DZTOOL};
  all.insert(all.end(), args.begin(), args.end());
  return dz::test::RunBounded(all, folder, AddressSpace, 20);
}

std::string Noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return bytes;
}

class DztoolBadInput : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "dztool-bad-" + std::to_string(getpid());
    std::filesystem::create_directories(folder_ + "/a folder");
    std::ofstream(folder_ + "/empty");
    std::ofstream(folder_ + "/noise", std::ios::binary) << Noise(4096, 11);
    std::ofstream(folder_ + "/damaged", std::ios::binary) << std::string("\x7F" "ELF\x02\x01\x01", 7) << Noise(4096, 12);
    ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0600), 0);
    std::ofstream(folder_ + "/good.ini") << "[Options]\nMailServer=smtp.farmacia.pt\n";
    std::filesystem::copy_file("/bin/true", folder_ + "/program");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(DztoolBadInput, EverySubcommandRefusesAPathItCannotUse) {
  // The file that stands for an unreadable one: readable as root too, but every read fails.
  const std::string failsWhenRead = "/proc/self/mem";
  const std::vector<std::string> bad = {folder_ + "/a folder", folder_ + "/missing", folder_ + "/empty", folder_ + "/noise",
                                        folder_ + "/damaged",  folder_ + "/pipe",    failsWhenRead};
  struct Command {
    std::vector<std::string> args;  // "{}" is replaced by the bad path
    std::vector<std::string> validFor;  // paths whose content is fine for this command
  };
  const std::string program = folder_ + "/program", ini = folder_ + "/good.ini";
  const Command commands[] = {
      {{"disasm", "--file", "{}"}, {folder_ + "/noise", folder_ + "/damaged"}},  // any bytes disassemble
      {{"disasm", "--bits", "64", "--file", "{}"}, {folder_ + "/noise", folder_ + "/damaged"}},
      {{"options", "--dump", "{}"}, {}},
      {{"embed", "--options", "{}", program}, {}},
      {{"embed", "--options", ini, "{}"}, {}},
      {{"log", "{}"}, {}},
      {{"log", "--xml", "{}"}, {}},
      {{"listen", "{}"}, {}},
  };
  for (const Command& command : commands) {
    for (const std::string& path : bad) {
      std::vector<std::string> args = command.args;
      std::string shown;
      for (std::string& a : args) {
        if (a == "{}") a = path;
        shown += " " + a;
      }
      const TRun run = RunDztool(args, folder_);
      const bool valid = std::find(command.validFor.begin(), command.validFor.end(), path) != command.validFor.end();
      if (valid) {
        EXPECT_EQ(run.status, 0) << "dztool" << shown << "\n" << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 2) << "dztool" << shown << "\n" << run.err;
      EXPECT_NE(run.err.find("dztool"), std::string::npos) << "dztool" << shown << ": " << run.err;
      EXPECT_NE(run.err.find(path), std::string::npos) << "dztool" << shown << ": the message does not name the path\n"
                                                       << run.err;
      EXPECT_NE(run.err.find("usage:"), std::string::npos) << "dztool" << shown << ": " << run.err;
      EXPECT_EQ(run.out, "") << "dztool" << shown;
    }
  }
  // Nothing was written into the program by a refused embed.
  EXPECT_EQ(Slurp(program), Slurp("/bin/true"));
}

TEST_F(DztoolBadInput, ALogWithoutReportsSaysSo) {
  for (const std::string& name : {"empty", "noise"}) {
    for (const bool xml : {false, true}) {
      std::vector<std::string> args = {"log", folder_ + "/" + name};
      if (xml) args.insert(args.begin() + 1, "--xml");
      const TRun run = RunDztool(args, folder_);
      EXPECT_EQ(run.status, 2) << name << (xml ? " --xml" : "");
      EXPECT_NE(run.err.find("no reports"), std::string::npos) << name << ": " << run.err;
      EXPECT_EQ(run.out, "") << name;
    }
  }
}

// The folder's file names.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(DztoolBadInput, AProgramsNameIsNeverReadByAShell) {
  // Quotes, separators, substitutions and spaces: each would run `touch` in a shell.
  const std::string name = "prog '; touch PWNED1; ' $(touch PWNED2) \"; touch PWNED3\" `touch PWNED4` x";
  const std::string copy = folder_ + "/" + name;
  std::filesystem::copy_file(DZCARRIER, copy);
  const std::set<std::string> before = Listing(folder_);
  for (const std::string& given : {"./" + name, copy}) {
    const TRun run = RunDztool({"embed", "--options", folder_ + "/good.ini", given, "--version", "2.5"}, folder_);
    EXPECT_EQ(run.status, 0) << given << "\n" << run.err;
    std::set<std::string> after = Listing(folder_);
    after.erase("out");
    after.erase("err");
    std::set<std::string> expected = before;
    expected.erase("out");
    expected.erase("err");
    EXPECT_EQ(after, expected) << "embed of " << given << " left or made other files";
    const TRun dump = RunDztool({"options", "--dump", given}, folder_);
    EXPECT_EQ(dump.status, 0) << given << "\n" << dump.err;
    EXPECT_NE(dump.out.find("MailServer=smtp.farmacia.pt"), std::string::npos) << given << "\n" << dump.out;
  }
  // The program still runs, and carries the version given.
  EXPECT_NE(Slurp(copy).find("Version=2.5"), std::string::npos);
}

TEST_F(DztoolBadInput, CraftedProgramsAreRefusedWithinBoundedMemory) {
  // Far below what any of these files asks for, far above what reading a small file takes.
  constexpr long MaxRssKiB = 128 << 10;
  for (const crafted::THostile& file : crafted::HostileFiles()) {
    const std::string path = folder_ + "/crafted";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.bytes;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"options", "--dump", path}, {"embed", "--options", folder_ + "/good.ini", path}}) {
      const TRun run = RunDztool(args, folder_);
      EXPECT_EQ(run.status, 2) << file.name << ": dztool " << args[0] << "\n" << run.err;
      EXPECT_NE(run.err.find(path), std::string::npos) << file.name << ": dztool " << args[0] << "\n" << run.err;
      EXPECT_LT(run.maxRssKiB, MaxRssKiB) << file.name << ": dztool " << args[0];
    }
  }
}

TEST_F(DztoolBadInput, RunningOutOfMemoryIsAMessage) {
  // A sparse file larger than the address space dztool is given: reading it whole fails.
  const std::string path = folder_ + "/huge.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(AddressSpace + (AddressSpace >> 1))), 0);
  close(fd);
  const TRun run = RunDztool({"options", "--dump", path}, folder_);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
}

// Damaged copies of a real program carrying the reporter's data: every subcommand that
// reads a program ends with 0 or 2, never by a signal (an abort, a fault, the address
// space running out) or by the time limit.
TEST_F(DztoolBadInput, MutatedProgramsEndWithStatusZeroOrTwo) {
  constexpr std::uint64_t Seed = 20240611;
  constexpr int Cases = 1200, EmbedEvery = 12, DisasmEvery = 60;
  const std::string base = Slurp(DZCARRIER);
  ASSERT_FALSE(base.empty());
  const crafted::TLayout layout = crafted::LayoutOf(base);
  ASSERT_GE(layout.Index(".dzdata"), 0) << "the base program carries no reporter data";
  const std::string path = folder_ + "/mutant";
  constexpr long MutantPeakKiB = 128 * 1024;
  long peak = 0;
  for (int i = 0; i < Cases; ++i) {
    const crafted::TMutant m = crafted::Mutate(base, layout, Seed, static_cast<std::uint64_t>(i));
    std::vector<std::vector<std::string>> commands = {{"options", "--dump", path}};
    if (i % EmbedEvery == 0) commands.push_back({"embed", "--options", folder_ + "/good.ini", path});
    if (i % DisasmEvery == 0) commands.push_back({"disasm", "--bits", "64", "--file", path});
    for (const auto& args : commands) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << m.bytes;
      const TRun run = RunDztool(args, folder_);
      ASSERT_TRUE(run.status == 0 || run.status == 2)
          << "dztool " << args[0] << " ended with " << run.status << " (128 + signal, -1 killed) on " << m.what << "\n"
          << run.err.substr(0, 2000);
      // Well under the address space it is given (mutants peak at a few MiB): a reader that
      // sized anything by an unchecked field would reach the limit and still end with 2.
      peak = std::max(peak, run.maxRssKiB);
      ASSERT_LT(run.maxRssKiB, MutantPeakKiB) << "dztool " << args[0] << " on " << m.what;
    }
  }
  std::printf("the largest peak of dztool over the mutants: %ld KiB\n", peak);
}
}  // namespace
