// The module data container: built and parsed back, its version rules, the password
// check block, the appended form, and corrupt data refused without a crash; a program
// with the leak detector on leaves no copy of its options on disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "capture/modules/ModuleData.h"
#include "capture/options/OptionsStream.h"

using namespace dz;

namespace {
// An options stream in which the mail server is set away from its default value.
std::string CurrentStream() {
  TVaviroModuleOptions o("");
  o.SetMailServer("smtp.farmacia.pt");
  std::ostringstream out;
  WriteOptionsStream(o, out);
  return out.str();
}

// Every field gets a value other than its default, so the round trip checks each one.
TModuleData Sample() {
  TModuleData d;
  d.BuildTime = 46368.5;
  d.LeakBytes[0] = 1;
  d.LeakBytes[1] = 0;
  d.Symbols = {{0, 0x1234, 16}, {7, 0xABCDE, 200}};
  d.Options = CurrentStream();
  // The literal holds a zero byte, so its length of 19 is given; without it the string would end
  // at that byte.
  d.DebugData = std::string("\x01\x02units and lines\x00\xFF", 19);
  return d;
}

TEST(ModuleData, BuiltDataParsesBack) {
  const TModuleData d = Sample();
  const std::string bytes = BuildModuleData(d, "senha");
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x10\xAB\x0F\x10", 4));
  // The version is stored as two bytes, low byte first, after the four-byte magic.
  EXPECT_EQ(bytes.substr(4, 2), std::string("\xD5\x17", 2)) << "version 6101";
  const auto parsed = ParseModuleData(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Version, 6101);
  EXPECT_EQ(parsed->BuildTime, 46368.5);
  EXPECT_EQ(parsed->LeakBytes[0], 1);
  ASSERT_EQ(parsed->Symbols.size(), 2u);
  EXPECT_EQ(parsed->Symbols[1].Id, 7);
  EXPECT_EQ(parsed->Symbols[1].CodeOffset, 0xABCDEu);
  EXPECT_EQ(parsed->Symbols[1].Size, 200u);
  EXPECT_EQ(parsed->Options, d.Options);
  EXPECT_EQ(parsed->DebugData, d.DebugData);
  ASSERT_TRUE(parsed->HasCheckBlock);
  EXPECT_TRUE(CheckPassword("senha", parsed->CheckBlock));
  EXPECT_FALSE(CheckPassword("outra", parsed->CheckBlock));
  // With false as the second argument, the parse skips the debug data.
  EXPECT_TRUE(ParseModuleData(bytes, false)->DebugData.empty()) << "debug data only when wanted";
  // The symbol table is read from the first 40 bytes alone, while 30 bytes give fewer than two
  // entries.
  const std::vector<TReporterSymbol> symbols = ParseReporterSymbols(bytes.substr(0, 40));
  ASSERT_EQ(symbols.size(), 2u) << "the table is read from the header alone";
  EXPECT_EQ(symbols[0].CodeOffset, 0x1234u);
  EXPECT_TRUE(ParseReporterSymbols(bytes.substr(0, 30)).size() < 2);
}

TEST(ModuleData, VersionWordsAreNormalisedAndNewerOnesRefused) {
  std::string bytes = BuildModuleData(Sample(), "");
  // Patches the two version bytes, low byte first, into a copy of the data and parses that copy.
  const auto withVersion = [&](int raw) {
    std::string b = bytes;
    b[4] = static_cast<char>(raw & 0xFF);
    b[5] = static_cast<char>(raw >> 8);
    return ParseModuleData(b);
  };
  ASSERT_TRUE(withVersion(601));
  // Older version words are normalised: 601 becomes 6001 and 600 becomes 6000. 6102, above the
  // 6101 that is written, is refused.
  EXPECT_EQ(withVersion(601)->Version, 6001);
  EXPECT_EQ(withVersion(600)->Version, 6000);
  EXPECT_FALSE(withVersion(6102));
  std::string old = bytes;
  // A zero last magic byte is accepted as the older magic, while a zero first byte is refused.
  old[3] = 0;  // the older magic
  EXPECT_TRUE(ParseModuleData(old));
  old[0] = 0;
  EXPECT_FALSE(ParseModuleData(old));
}

TEST(ModuleData, TruncatedOrCorruptDataIsRefusedWithoutACrash) {
  const std::string bytes = BuildModuleData(Sample(), "senha");
  // Every prefix shorter than the whole is tried, and none may yield debug data.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto parsed = ParseModuleData(bytes.substr(0, n));
    // Cutting inside the debug data's stream loses it; nothing earlier may parse.
    EXPECT_FALSE(parsed && !parsed->DebugData.empty() && n < bytes.size()) << n;
  }
  // Offset 14 skips the magic, the version and the build time (4 + 2 + 8 bytes); from there every
  // third byte is flipped.
  for (std::size_t at = 14; at < bytes.size(); at += 3) {
    std::string broken = bytes;
    broken[at] = static_cast<char>(broken[at] ^ 0x5A);
    (void)ParseModuleData(broken);  // must not crash or throw
  }
  std::string hugeTable = bytes;
  // Bytes 16 to 18 are set to 0xFF, the table the variable's name refers to, and the parse must
  // refuse the data.
  hugeTable[16] = hugeTable[17] = hugeTable[18] = '\xFF';
  EXPECT_FALSE(ParseModuleData(hugeTable));
}

TEST(ModuleData, TheVersion500LayoutHasNoLeakBytes) {
  // The version 500 layout follows the build time with the symbol count and the options size. Then
  // come the deflated options, a four-byte check block, and a deflated stream whose first four
  // bytes give the debug data's length (3 for "xyz").
  std::string bytes("\x10\xAB\x0F\x10", 4);
  bytes += std::string("\xF4\x01", 2);  // 500
  const double time = 40000;
  bytes.append(reinterpret_cast<const char*>(&time), 8);
  bytes += std::string("\x00\x00\x00\x00", 4);  // no symbols
  const std::string options = Deflate("the options");
  const std::uint32_t size = static_cast<std::uint32_t>(options.size());
  bytes.append(reinterpret_cast<const char*>(&size), 4);
  bytes += options + "CHEK" + Deflate(std::string("\x03\x00\x00\x00xyz", 7));
  const auto parsed = ParseModuleData(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Version, 500);
  EXPECT_EQ(parsed->Options, "the options");
  EXPECT_EQ(parsed->DebugData, "xyz");
  EXPECT_EQ(std::memcmp(parsed->CheckBlock, "CHEK", 4), 0);
}

TEST(ModuleData, AnAppendedBlockIsReadFromTheEndOfTheFile) {
  const std::string options = CurrentStream();
  std::string block = std::string("\x71\x17", 2);  // 6001
  const double time = 45000.25;
  block.append(reinterpret_cast<const char*>(&time), 8);
  block += options;
  block += std::string("\x04\x00\x00\x00", 4) + "DBG!";
  const std::uint32_t length = static_cast<std::uint32_t>(block.size());
  // Bytes placed ahead of the block stand in for the program. The parser finds the block from the
  // trailer and the length at the end of the file.
  std::string file = "\x7F" "ELF...program bytes..." + block;
  file.append(reinterpret_cast<const char*>(&length), 4);
  file += std::string("\x10\xAB\x0F\x10", 4);
  const auto parsed = ParseAppendedData(file);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Version, 6001);
  EXPECT_EQ(parsed->BuildTime, 45000.25);
  EXPECT_EQ(parsed->Options, options);
  EXPECT_EQ(parsed->DebugData, "DBG!");
  // Dropping the last byte breaks the trailer, and input shorter than any trailer is refused.
  EXPECT_FALSE(ParseAppendedData(file.substr(0, file.size() - 1)));
  EXPECT_FALSE(ParseAppendedData("short"));
}
}  // namespace

namespace {
// The names left in `folder`, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // Sorting makes the comparison independent of the order in which the directory lists its
  // entries.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A program carrying the reporter with its leak detector on keeps its options (delivery
// passwords among them) in memory: whether it leaks or not, it leaves no copy of them in
// its temporary folder.
TEST(LeakDetector, LeavesNoOptionsFileInTheTemporaryFolder) {
  // mkdtemp replaces the XXXXXX suffix in place, so `pattern` then names the new folder.
  char pattern[] = "/tmp/dz-leak-options-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern, temporary = root + "/tmp", logs = root + "/logs";
  std::filesystem::create_directories(temporary);
  std::filesystem::create_directories(logs);
  for (const char* mode : {"no-leak", "leak"}) {
    // The folders are made by mkdtemp here: the command line holds no name to quote.
    const std::string command = "TMPDIR=" + temporary + " DZCRASH_LOG=" + logs + "/" + mode + ".dzl HOME=" + root +
                                " XDG_CACHE_HOME=" + root + "/cache timeout 60 " + DZCRASH_LEAKS + " " + mode +
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // timeout exits with status 124 when it has to stop the program, so that status means the
    // program did not finish on its own.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 124) << mode << ": the program did not end";
    EXPECT_EQ(Entries(temporary), std::vector<std::string>()) << mode;
  }
  // The log folder is shared by both runs, and at least one leak report must reach it.
  EXPECT_FALSE(Entries(logs).empty()) << "the leak report was logged";
  std::filesystem::remove_all(root);
}
}  // namespace
