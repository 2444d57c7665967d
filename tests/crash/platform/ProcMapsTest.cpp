// The maps parser the minidump writer and the guardian share: the lines a kernel writes,
// paths with spaces, deleted files and pseudo-files, and lines that are no mapping.
#include <gtest/gtest.h>

#include <string>

#include "platform/ProcMaps.h"

using namespace dz;

namespace {

// Each row is one maps line parsed on its own. A row that is not taken must give an empty result.
// A taken row must give exactly one entry with these fields.
TEST(ParseMaps, ReadsEachKindOfLineAndSkipsWhatIsNoMapping) {
  const struct {
    const char* line;
    bool taken;
    // Addresses and offset are read as hex, and upper-case digits count the same as lower, so
    // "0000A000" gives 0xa000 and "7F0000004000" gives 0x7f0000004000.
    std::uint64_t start, end, offset;
    const char* permissions;
    // The expected path keeps inner spaces and a " (deleted)" suffix. It is empty when the line
    // ends at the inode field, even with a trailing space.
    const char* path;
  } cases[] = {
      {"55d865d75000-55d865db0000 r--p 00000000 fe:01 1234   /work/bin/dzcrash", true, 0x55d865d75000,
       0x55d865db0000, 0, "r--p", "/work/bin/dzcrash"},
      {"7f36d771e000-7f36d7746000 r-xp 0001c000 fe:01 99 /opt/My Program/lib a.so", true, 0x7f36d771e000,
       0x7f36d7746000, 0x1c000, "r-xp", "/opt/My Program/lib a.so"},
      {"7f0000000000-7f0000001000 rw-s 00000000 00:05 7 /dev/shm/x (deleted)", true, 0x7f0000000000, 0x7f0000001000,
       0, "rw-s", "/dev/shm/x (deleted)"},
      {"7ffed32d8000-7ffed32f9000 rw-p 00000000 00:00 0                          [stack]", true, 0x7ffed32d8000,
       0x7ffed32f9000, 0, "rw-p", "[stack]"},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]", true, 0xffffffffff600000,
       0xffffffffff601000, 0, "--xp", "[vsyscall]"},
      {"7f0000002000-7f0000003000 ---p 00000000 00:00 0", true, 0x7f0000002000, 0x7f0000003000, 0, "---p", ""},
      {"7f0000002000-7f0000003000 rw-p 00000000 00:00 0 ", true, 0x7f0000002000, 0x7f0000003000, 0, "rw-p", ""},
      {"7F0000004000-7F0000005000 r--p 0000A000 00:00 0 /upper", true, 0x7f0000004000, 0x7f0000005000, 0xa000, "r--p",
       "/upper"},
      {"7f0000005000-7f0000005000 r--p 00000000 00:00 0 /empty", false, 0, 0, 0, "", ""},
      {"7f0000006000-7f0000005000 r--p 00000000 00:00 0 /backwards", false, 0, 0, 0, "", ""},
      {"not a mapping at all", false, 0, 0, 0, "", ""},
      {"7f0000006000 r--p 00000000 00:00 0 /no-end", false, 0, 0, 0, "", ""},
      {"7f0000006000-7f0000007000 r- 00000000 00:00 0 /short-permissions", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  // Rejected lines cover an empty range (start equal to end), end below start, a missing end,
  // permissions shorter than four characters, free text and the empty string.
  for (const auto& c : cases) {
    const auto maps = ParseMaps(c.line);
    // ASSERT stops this case before maps[0] is read when the count is wrong.
    ASSERT_EQ(maps.size(), c.taken ? 1u : 0u) << c.line;
    if (!c.taken) continue;
    EXPECT_EQ(maps[0].start, c.start) << c.line;
    EXPECT_EQ(maps[0].end, c.end) << c.line;
    EXPECT_EQ(maps[0].offset, c.offset) << c.line;
    EXPECT_EQ(maps[0].permissions, c.permissions) << c.line;
    EXPECT_EQ(maps[0].path, c.path) << c.line;
    // Readable() should follow the first permission letter alone, so "--xp" gives false and "r-xp"
    // gives true.
    EXPECT_EQ(maps[0].Readable(), c.permissions[0] == 'r') << c.line;
  }
}

TEST(ParseMaps, KeepsTheOrderListedAndSkipsBadLinesBetween) {
  // Five lines, of which two are bad (garbage and a blank line), should give three entries in
  // listed order. The last line has no newline and must still be read.
  const auto maps = ParseMaps(
      "1000-2000 r--p 00000000 00:00 0 /a\n"
      "garbage\n"
      "\n"
      "3000-4000 rw-p 00000000 00:00 0\n"
      "5000-6000 r-xp 00000000 00:00 0 /c");  // no newline at the end
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].path, "/a");
  // The middle entry has no path, so its start address identifies it.
  EXPECT_EQ(maps[1].start, 0x3000u);
  EXPECT_EQ(maps[2].path, "/c");
}

}  // namespace
