// A report's file written beside the log: owner-only whatever the umask, in place of what
// bore its name (a link too, never followed), and nothing left when the writing fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DebugInfoTestFiles.h"
#include "platform/Folders.h"

using namespace dz;

namespace {
using dztest::ReadFile;

// Succeeds only when a single write call takes every byte of the text, so a short write counts as
// a failure.
bool WriteText(int file, const std::string& text) {
  return ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(ReplaceOwnerOnlyFile, TakesTheNameOwnerOnlyNeverThroughALinkAndLeavesNothingOnFailure) {
  const dztest::TTestFolder scratch;
  const std::string folder = scratch.Path() + "/";
  const std::string victim = folder + "victim";
  const std::string name = "app-1A2B.dmp";
  const std::string path = folder + name;
  // With the mask at zero, the mode check below sees the mode the function chose itself and not
  // one the process mask trimmed. The old mask is put back at the end.
  const mode_t umaskBefore = ::umask(0);
  // The three states the name can be in before the call: absent, an older file made readable by
  // others, or a symbolic link to the victim file.
  enum class TBefore { Nothing, ReadableFile, LinkToVictim };
  const struct {
    const char* label;
    TBefore before;
    bool writeSucceeds;
    bool result;
    const char* left;  // what the name holds afterwards (nullptr: nothing)
  } cases[] = {
      {"a new file", TBefore::Nothing, true, true, "dump"},
      {"a readable file of that name", TBefore::ReadableFile, true, true, "dump"},
      {"a link of that name", TBefore::LinkToVictim, true, true, "dump"},
      {"a failed write, nothing before", TBefore::Nothing, false, false, nullptr},
      {"a failed write over an older file", TBefore::ReadableFile, false, false, "older"},
  };
  // Each case removes the name and rewrites the victim first, so one case leaves nothing that
  // changes the next.
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    std::ofstream(victim) << "victim";
    if (c.before == TBefore::ReadableFile) {
      // Mode 0644 makes the older file readable by others, so a passing case shows that the
      // replacement did not inherit that mode.
      std::ofstream(path) << "older";
      ::chmod(path.c_str(), 0644);
    }
    // The link points at the victim. If the function followed it, the victim would read "dump" and
    // the check on the victim would fail.
    if (c.before == TBefore::LinkToVictim) std::filesystem::create_symlink(victim, path);
    const bool written =
        ReplaceOwnerOnlyFile(folder, name, [&](int file) { return WriteText(file, "dump") && c.writeSucceeds; });
    EXPECT_EQ(written, c.result) << c.label;
    EXPECT_EQ(ReadFile(victim), "victim") << c.label << ": the link's target is untouched";
    struct stat st {};
    if (c.left) {
      // lstat is used rather than stat, so a link left at the name shows up as a link and fails
      // the regular-file check.
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.label;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.label;
      EXPECT_EQ(ReadFile(path), c.left) << c.label;
      // Only a successful write is held to 0600. The older file that a failed write leaves is
      // checked for its content only.
      if (c.result) EXPECT_EQ(st.st_mode & 07777, 0600u) << c.label;
    } else {
      // When nothing should remain, the name must not exist at all, not even as a dangling link.
      EXPECT_NE(::lstat(path.c_str(), &st), 0) << c.label;
    }
    // Counting every entry catches a temporary file left beside the name. The count should be the
    // victim plus the name, or the victim alone (one entry) after a failed write with nothing
    // there before.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, c.left ? 2u : 1u) << c.label << ": no hidden part is left";
  }
  // A folder that does not exist must make the call return false, even though this callback would
  // report success.
  EXPECT_FALSE(ReplaceOwnerOnlyFile(folder + "missing/", name, [](int) { return true; }));
  ::umask(umaskBefore);
}
}  // namespace
