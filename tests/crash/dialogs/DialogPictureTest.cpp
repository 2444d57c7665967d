// The pictures the dialog helper saves of its dialogs are owner-only whatever the umask,
// and a link planted at the name is replaced, never written through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
TEST(DialogPicture, APreviewIsSavedOwnerOnlyAndNeverThroughALink) {
  char pattern[] = "/tmp/dz-dialog-picture-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const mode_t previous = umask(022);
  for (const char* kind : {"classic", "progress"}) {
    const std::string picture = folder + "/" + kind + ".png", target = folder + "/" + kind + "-target";
    ASSERT_EQ(symlink(target.c_str(), picture.c_str()), 0);
    // The folder is made by mkdtemp: the command line holds no name to quote.
    const std::string command = "QT_QPA_PLATFORM=offscreen timeout 60 " + std::string(DZDIALOG) + " --preview " + kind +
                                " --save " + picture + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind;
    struct stat info{};
    ASSERT_EQ(lstat(picture.c_str(), &info), 0) << kind;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << kind << ": the link was replaced";
    EXPECT_EQ(info.st_mode & 07777, 0600u) << kind;
    EXPECT_FALSE(fs::exists(target)) << kind << ": nothing was written through the link";
    std::ifstream in(picture, std::ios::binary);
    std::string signature(8, '\0');
    in.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1A\n") << kind;
  }
  umask(previous);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "no part file is left";
  fs::remove_all(folder);
}
}  // namespace
