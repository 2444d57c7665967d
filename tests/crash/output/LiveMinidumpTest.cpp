// The dumps a program leaves beside its log: named after the program and the failure, and
// only the newest few kept, without touching anything that is not this program's own dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "DebugInfoTestFiles.h"
#include "output/LiveMinidump.h"

using namespace dz;

namespace {
TEST(LiveMinidump, TheDumpLiesBesideTheLogUnderTheProgramsNameAndTheFailuresId) {
  TVaviroModuleOptions o("");
  o.SetLogFilePath("/srv/farmacia/logs/");
  EXPECT_EQ(MinidumpPathOf(o, "/opt/corrige/bin/corrigelotes", "F938"), "/srv/farmacia/logs/corrigelotes-F938.dmp");
}

TEST(LiveMinidump, OnlyTheNewestDumpsOfTheProgramAreKept) {
  const dztest::TTestFolder scratch;
  const std::string folder = scratch.Path() + "/";
  const auto make = [&](const std::string& name, int age) {
    std::ofstream(folder + name) << name;
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(age);
    std::filesystem::last_write_time(folder + name, when);
  };
  // Twelve dumps of the program, the oldest with the highest age.
  for (int i = 0; i < 12; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", 0xA000 + i);
    make(std::string("corrigelotes-") + id + ".dmp", 100 - i);
  }
  // Not the program's dumps: another program whose name extends this one's, another file
  // of the program, a name that is no identifier, and a link that looks like an old dump.
  const std::set<std::string> others = {"corrigelotes-tool-0001.dmp", "corrigelotes.dzl", "corrigelotes-notes.dmp",
                                        "outro-0002.dmp"};
  for (const std::string& name : others) make(name, 500);
  std::ofstream(folder + "victim") << "victim";
  std::filesystem::create_symlink(folder + "victim", folder + "corrigelotes-0000.dmp");

  PruneMinidumps(folder, "corrigelotes", MinidumpsKept);

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename());
  std::set<std::string> expected = others;
  expected.insert({"victim", "corrigelotes-0000.dmp"});
  for (int i = 2; i < 12; ++i) {  // the ten newest
    char id[8];
    std::snprintf(id, sizeof id, "%04X", 0xA000 + i);
    expected.insert(std::string("corrigelotes-") + id + ".dmp");
  }
  EXPECT_EQ(left, expected);
}
}  // namespace
