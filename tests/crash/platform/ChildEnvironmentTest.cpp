// The environment of the programs the reporter starts: the process's own, without the
// variables that carry the report and without oversized entries; and a restarted
// program that gets it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildEnvironment.h"

using namespace dz;

namespace {
std::vector<std::string> Passed(std::vector<std::string> entries, bool keepPreload = false) {
  std::vector<char*> list;
  for (std::string& e : entries) list.push_back(e.data());
  list.push_back(nullptr);
  const TChildEnvironment environment(list.data(), keepPreload);
  std::vector<std::string> passed;
  for (char* const* p = environment.Pointers(); *p; ++p) passed.emplace_back(*p);
  EXPECT_EQ(passed, environment.Entries());
  return passed;
}

TEST(ChildEnvironment, LeavesOutTheReportVariablesAndOversizedEntries) {
  const std::string big(ChildVariableLimit, 'x');
  const struct {
    std::vector<std::string> entries, passed;
  } cases[] = {
      {{"PATH=/usr/bin", "_BugReport=the report", "HOME=/root", "_ExceptMsg=the message"}, {"PATH=/usr/bin", "HOME=/root"}},
      {{"_MainModuleName=corrigelotes", "_MainModuleDesc=d", "_MainModuleVer=1", "_ExceptModuleName=libc.so.6",
        "_ExceptModuleDesc=d", "_ExceptModuleVer=2", "_LineBreak=\r\n", "LANG=pt_BR.UTF-8"},
       {"LANG=pt_BR.UTF-8"}},
      // Only the exact names: others that look alike are the program's own.
      {{"_BugReportX=1", "_bugreport=2", "BugReport=3", "_BugReport="}, {"_BugReportX=1", "_bugreport=2", "BugReport=3"}},
      // An entry without '=' is no variable; an empty name is none either.
      {{"NOEQUALS", "=value", "A="}, {"A="}},
      // One entry up to the limit passes; one byte more does not.
      {{"B=" + big.substr(2), "C=" + big.substr(1), "D=d"}, {"B=" + big.substr(2), "D=d"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Passed(c.entries), c.passed) << (c.entries.empty() ? "" : c.entries[0]);
}

// A helper the preload library's reporter starts does not get the library: it would start
// a reporter (and a guardian) of its own. A restarted program is carried again.
TEST(ChildEnvironment, HelpersLeaveThePreloadLibraryOut) {
  const struct {
    std::string entry, passed;
  } cases[] = {
      {"LD_PRELOAD=/opt/dz/lib/libdidazizez-preload.so", ""},
      {"LD_PRELOAD=libdidazizez-preload.so", ""},
      {"LD_PRELOAD=/a/libasan.so:/opt/dz/lib/libdidazizez-preload.so /b/libother.so", "LD_PRELOAD=/a/libasan.so:/b/libother.so"},
      {"LD_PRELOAD=::/opt/dz/lib/libdidazizez-preload.so: ", ""},
      // Only that file: a name that merely contains it is another library.
      {"LD_PRELOAD=/x/libdidazizez-preload.so.1:/x/mylibdidazizez-preload.so", "LD_PRELOAD=/x/libdidazizez-preload.so.1:/x/mylibdidazizez-preload.so"},
      {"LD_PRELOAD=", ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = c.passed.empty() ? std::vector<std::string>{"A=1"}
                                                               : std::vector<std::string>{c.passed, "A=1"};
    EXPECT_EQ(Passed({c.entry, "A=1"}), expected) << c.entry;
    EXPECT_EQ(Passed({c.entry, "A=1"}, /*keepPreload=*/true), (std::vector<std::string>{c.entry, "A=1"})) << c.entry;
  }
}

TEST(ChildEnvironment, TheEntriesTogetherStayWithinTheirBound) {
  std::vector<std::string> entries;
  for (int i = 0; i < 40; ++i) entries.push_back("V" + std::to_string(100 + i) + "=" + std::string(30000, 'v'));
  entries.push_back("SMALL=1");
  const std::vector<std::string> passed = Passed(entries);
  std::size_t total = 0;
  for (const std::string& e : passed) total += e.size() + 1 + sizeof(char*);
  EXPECT_LE(total, ChildEnvironmentLimit);
  ASSERT_GT(passed.size(), 10u);
  EXPECT_EQ(passed.back(), "SMALL=1") << "a small entry after the bound was reached still fits";
  for (std::size_t i = 0; i + 1 < passed.size(); ++i) EXPECT_EQ(passed[i], entries[i]) << "the first ones, in order";
}

// The restarted program starts although the report in the first run's environment is
// past what one variable may hold, and gets none of it.
TEST(ChildEnvironment, ARestartedProgramGetsNoReport) {
  char pattern[] = "/tmp/dz-restart-environment-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string probe = RESTART_ENVIRONMENT_PROBE, argument = folder;
  char* argv[] = {probe.data(), argument.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restart could not be started";
  // The restarted run is not this test's child: its file is waited for, at most 20 s.
  for (int i = 0; i < 400 && !std::filesystem::exists(folder + "/environ"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(folder + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  ASSERT_NE(environment.find("DZ_PROBE_RESTARTED=1"), std::string::npos) << "the restarted run wrote nothing";
  for (const char* text : {"_ExceptMsg=", "_BugReport=", "_LineBreak=", "MESSAGE-END", "REPORT-START"})
    EXPECT_EQ(environment.find(text), std::string::npos) << text;
}
}  // namespace
