// Whether the preloaded reporter starts in a host, and the options it starts with there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/options/ModuleOptionsEx.h"
#include "preload/PreloadHost.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {

TEST(PreloadHost, StaysOutOfSetuidProgramsAndProgramsWithTheirOwnReporter) {
  const struct {
    TPreloadHost host;
    const char* refusal;  // a part of the reason, "" when it starts
  } cases[] = {
      {{false, ""}, ""},
      {{true, ""}, "raised privileges"},
      {{false, "/opt/app/bin/app"}, "/opt/app/bin/app carries a crash reporter of its own"},
      {{true, "/opt/app/bin/app"}, "raised privileges"},
  };
  for (const auto& c : cases) {
    const std::string refusal = PreloadRefusal(c.host);
    if (*c.refusal)
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    else
      EXPECT_EQ(refusal, "");
  }
  // This test program carries no reporter data and was started without privileges.
  EXPECT_EQ(PreloadRefusal(CurrentPreloadHost()), "");
}

struct HelperTree {
  std::string root;
  HelperTree() {
    std::string pattern = testing::TempDir() + "dz-preload-tree-XXXXXX";
    root = ::mkdtemp(pattern.data()) ? pattern : "";
    fs::create_directories(root + "/lib");
    fs::create_directories(root + "/bin");
  }
  ~HelperTree() { fs::remove_all(root); }
  void Helper(const std::string& folder, fs::perms perms) {
    std::ofstream(root + folder + "/dzdialog") << "#!/bin/sh\n";
    fs::permissions(root + folder + "/dzdialog", perms);
  }
};

// The log goes to the per-user folder under the program's name unless the options file
// chose one; the helpers are those beside the library, else in ../bin, unless chosen.
TEST(PreloadHost, OptionsTakeTheFileThenThePerUserLogAndTheLibrarysHelpers) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", "/home/ana/.data", 1);
  const fs::perms exec = fs::perms::owner_all;
  const struct {
    const char* name;
    std::string text;
    const char* besideLibrary;  // "lib", "bin" or "": where an executable dzdialog lies
    std::string log, helpers;   // expected; %ROOT% is the tree
  } cases[] = {
      {"defaults, helpers beside", "", "lib", "/home/ana/.data/DidaziZez/python3/python3.dzl", "%ROOT%/lib/"},
      {"defaults, helpers in ../bin", "", "bin", "/home/ana/.data/DidaziZez/python3/python3.dzl", "%ROOT%/lib/../bin/"},
      {"no helpers", "", "", "/home/ana/.data/DidaziZez/python3/python3.dzl", ""},
      {"chosen", "[Options]\nLogFilePath=/var/tmp/mine.dzl\n[Limits]\nHelperFolder=/opt/dz/bin\n", "lib", "/var/tmp/mine.dzl",
       "/opt/dz/bin"},
  };
  for (const auto& c : cases) {
    HelperTree tree;
    if (*c.besideLibrary) tree.Helper(std::string("/") + c.besideLibrary, exec);
    const auto expand = [&](std::string s) {
      if (const std::size_t at = s.find("%ROOT%"); at != std::string::npos) s.replace(at, 6, tree.root);
      return s;
    };
    TVaviroModuleOptionsEx o("/usr/lib/libdidazizez-preload.so");
    ApplyPreloadOptions(o, {c.text, "/usr/bin/python3.11", tree.root + "/lib/libdidazizez-preload.so"});
    EXPECT_EQ(o.LogFilePath(), c.log) << c.name;
    EXPECT_EQ(o.HelperFolder(), expand(c.helpers)) << c.name;
  }
  // A dialog helper that cannot be run is no helper.
  HelperTree tree;
  tree.Helper("/lib", fs::perms::owner_read | fs::perms::owner_write);
  TVaviroModuleOptionsEx o("");
  ApplyPreloadOptions(o, {"", "/usr/bin/python3.11", tree.root + "/lib/libdidazizez-preload.so"});
  EXPECT_EQ(o.HelperFolder(), "");
  EXPECT_THROW(ApplyPreloadOptions(o, {"[Options]\nBogus=1\n", "/usr/bin/python3", "/x/lib.so"}), std::runtime_error);
  saved ? ::setenv("XDG_DATA_HOME", saved, 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
