// The description and version of modules: what `dztool embed` gives a program, what an
// installed package gives its files, and what a shared object's name carries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/modules/ModulesList.h"
#include "platform/FileVersionInfo.h"
#include "platform/Modules.h"
#include "platform/PackageDatabase.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {
// Builds the folder once per process, on first use, under the test temporary folder with the
// process id in its name and a trailing slash. Every file the tests below create lives here, so
// reruns in one process reuse and overwrite the same names.
std::string Folder() {
  static const std::string folder = [] {
    const std::string f = testing::TempDir() + "dzversions-" + std::to_string(getpid()) + "/";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// A command's standard output and error, and its exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  // Both streams go to one file, which each call overwrites. The command runs through the shell,
  // so quoting in the arguments counts. A command ended by a signal gives -1 instead of an exit
  // status.
  const std::string out = Folder() + "shell.txt";
  const int status = std::system((command + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return {text.str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void Write(const std::string& path, const std::string& text) {
  // Parent folders are made first, so a path deep inside the folder can be written in one call.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DzToolEmbed, TheModuleCarriesTheDescriptionAndVersionItWasGiven) {
  const std::string versioned = "[Options]\n[Version]\nDescription=Correção de lotes\nVersion=2.3.0.14\n";
  struct Case {
    const char* ini;
    const char* flags;
    const char* description;
    const char* version;
  };
  // Flags on the command line override the ini's [Version] section. A version of all zeros is
  // dropped, leaving both fields empty.
  const Case cases[] = {
      {versioned.c_str(), "", "Correção de lotes", "2.3.0.14"},
      {versioned.c_str(), "--description 'Outra coisa' --version 3.0", "Outra coisa", "3.0"},  // the flags win
      {"[Options]\n", "--version 1.4.0", "", "1.4.0"},
      {"[Options]\n[Version]\nVersion=0.0.0.0\n", "", "", ""},  // a version of zeros says nothing
      {"[Options]\n", "", "", ""},
  };
  std::vector<void*> loaded;  // kept loaded: a reused load address would find an older entry
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each case embeds into its own copy, so the built library stays unmarked and no case sees a
    // previous case's data.
    const std::string library = Folder() + "libversioned" + std::to_string(i) + ".so";
    const std::string ini = Folder() + "versioned" + std::to_string(i) + ".ini";
    fs::copy_file(DZ_PLAIN_LIBRARY, library, fs::copy_options::overwrite_existing);
    Write(ini, c.ini);
    const auto embed = Shell(std::string(DZTOOL) + " embed --options " + ini + " " + library + " " + c.flags);
    ASSERT_EQ(embed.second, 0) << embed.first;
    // The library is loaded only after embedding, so the module list reads the embedded fields
    // from the file it maps.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    loaded.push_back(handle);
    const TVaviroModuleInfo* m = ModulesList().ModuleEntry(ModuleHandleByName(library));
    ASSERT_NE(m, nullptr) << library;
    EXPECT_EQ(m->FileDescription, c.description) << i;
    EXPECT_EQ(m->FileVersion, c.version) << i;
  }
  // Handles are closed only after every case has been checked.
  for (void* handle : loaded) dlclose(handle);
}

TEST(DzToolEmbed, MistakesAreNamedAndChangeNothing) {
  const std::string library = Folder() + "libuntouched.so";
  fs::copy_file(DZ_PLAIN_LIBRARY, library, fs::copy_options::overwrite_existing);
  const std::string ini = Folder() + "bad-version.ini";
  // An unknown key in [Version] must be rejected, not ignored.
  Write(ini, "[Options]\n[Version]\nColour=blue\n");
  const std::pair<std::string, std::string> cases[] = {
      {" embed --options " + ini + " " + library, "unknown field Colour in [Version]"},
      {" embed --options " + ini + " " + library + " --version", "--version needs a value"},
  };
  for (const auto& [arguments, message] : cases) {
    const auto run = Shell(std::string(DZTOOL) + arguments);
    // Exit status 2 means a usage mistake: the message names the fault and the usage text follows.
    EXPECT_EQ(run.second, 2) << arguments;
    EXPECT_NE(run.first.find(message), std::string::npos) << run.first;
    EXPECT_NE(run.first.find("usage: dztool embed"), std::string::npos) << run.first;
  }
  // After both failed runs the copy still carries no version, so neither run wrote anything.
  EXPECT_EQ(ReadFileVersionInfo(library).Version, "");
}

// A package database of its own: one package owns a library by its link name.
class FakePackages : public testing::Test {
 protected:
  void SetUp() override {
    root_ = Folder() + "dpkg/";
    lib_ = Folder() + "lib/";
    Write(lib_ + "libdzfake.so.7.1.2", "not really code");
    // The folder is shared by every test in the process, and creating a link over an existing one
    // fails, so the old link is removed first.
    fs::remove(lib_ + "libdzfake.so.7");
    fs::create_symlink("libdzfake.so.7.1.2", lib_ + "libdzfake.so.7");
    Write(lib_ + "libdzother.so.3.0.1", "nor this");
    Write(lib_ + "notes.txt", "plain");
    // The package's list names the link, not the real file; the "/." and folder lines are there as
    // in a real list.
    Write(root_ + "info/libdzfake7:amd64.list", "/.\n" + lib_ + "\n" + lib_ + "libdzfake.so.7\n");
    Write(root_ + "info/gone.list", lib_ + "libdzother.so.3.0.1\n");
    // The second package is only deinstalled with its config files kept, so its listed files must
    // not take its version.
    Write(root_ + "status",
          "Package: libdzfake7\nStatus: install ok installed\nArchitecture: amd64\nVersion: 7.1.2-1\n"
          "Description: Fake library for tests\n more text\n\n"
          "Package: gone\nStatus: deinstall ok config-files\nArchitecture: amd64\nVersion: 1.0\n"
          "Description: Removed package\n");
    // Lookups now read this tree. TearDown restores the system path so later tests see the real
    // database.
    SetPackageDatabaseRoot(root_);
  }
  void TearDown() override { SetPackageDatabaseRoot("/var/lib/dpkg"); }
  std::string root_, lib_;
};

TEST_F(FakePackages, OwnedFilesTakeThePackagesOthersTheirSharedObjectVersion) {
  struct Case {
    std::string path;
    const char* description;
    const char* version;
  };
  const Case cases[] = {
      {lib_ + "libdzfake.so.7", "Fake library for tests", "7.1.2-1"},
      {lib_ + "libdzfake.so.7.1.2", "", "7.1.2"},    // the real file is not listed: its name's version
      {lib_ + "libdzother.so.3.0.1", "", "3.0.1"},   // listed by a package no longer installed
      {lib_ + "notes.txt", "", ""},
      {lib_ + "missing.so.1", "", ""},
      {"linux-vdso.so.1", "", ""},  // not a file
  };
  for (const Case& c : cases) {
    const TFileVersionInfo info = ReadFileVersionInfo(c.path);
    EXPECT_EQ(info.Description, c.description) << c.path;
    EXPECT_EQ(info.Version, c.version) << c.path;
  }
}

// The index kept between runs: used while the database is unchanged (here its status file
// is rewritten with the same size and time, so only the cache can still say the old
// version), read again once the database changes, and never trusted when damaged or
// reached through a link.
TEST_F(FakePackages, TheIndexIsKeptBetweenRunsWhileTheDatabaseIsUnchanged) {
  const std::string cache = Folder() + "cache/DidaziZez/dpkg-index";
  fs::remove_all(Folder() + "cache");
  const std::string library = lib_ + "libdzfake.so.7";
  const auto versionAfterRestart = [&] {
    SetPackageDatabaseRoot(root_, cache);  // a new run: nothing of the index in memory
    return ReadFileVersionInfo(library).Version;
  };
  // Each replacement has the same length, so the file size is unchanged. With keepTime the old
  // access and modification times are put back, so size and time match what the index recorded.
  const auto rewriteStatus = [&](const std::string& from, const std::string& to, bool keepTime) {
    struct stat before {};
    ::stat((root_ + "status").c_str(), &before);
    std::ifstream in(root_ + "status");
    std::stringstream text;
    text << in.rdbuf();
    std::string status = text.str();
    status.replace(status.find(from), from.size(), to);
    Write(root_ + "status", status);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (keepTime) ::utimensat(AT_FDCWD, (root_ + "status").c_str(), times, 0);
  };
  // The first run reads the database and writes the index, readable by its owner only.
  EXPECT_EQ(versionAfterRestart(), "7.1.2-1");
  struct stat written {};
  ASSERT_EQ(::stat(cache.c_str(), &written), 0) << "no index kept";
  EXPECT_EQ(written.st_mode & 0777, 0600u);

  // Same size and time: only the index can still say -1, so the kept index must be used.
  rewriteStatus("7.1.2-1", "7.1.2-9", /*keepTime=*/true);
  EXPECT_EQ(versionAfterRestart(), "7.1.2-1") << "the kept index was not used";
  // The modification time changes, so the database must be read again, giving -8.
  rewriteStatus("7.1.2-9", "7.1.2-8", /*keepTime=*/false);
  EXPECT_EQ(versionAfterRestart(), "7.1.2-8") << "a changed database was not read again";

  // Damaged (cut short, or another text) or a link: read from the database instead.
  std::ifstream in(cache);
  std::stringstream kept;
  kept << in.rdbuf();
  // The status now says -7 with the old time, so a trusted damaged index would show -8 and a
  // rejected one shows -7.
  rewriteStatus("7.1.2-8", "7.1.2-7", /*keepTime=*/true);
  const std::string text = kept.str();
  // Three damaged forms: cut in half, cut by two bytes, and an extra first line.
  for (const std::string& damaged : {text.substr(0, text.size() / 2), text.substr(0, text.size() - 2),
                                     std::string("F\tx\n") + text}) {
    Write(cache, damaged);
    EXPECT_EQ(versionAfterRestart(), "7.1.2-7") << damaged.substr(0, 60);
  }
  Write(Folder() + "elsewhere", text);
  fs::remove(cache);
  // The link points at a well-formed copy of the -8 index. Following it would give -8 instead of
  // -6, and the rewritten index must replace the link with a plain file.
  fs::create_symlink(Folder() + "elsewhere", cache);
  rewriteStatus("7.1.2-7", "7.1.2-6", /*keepTime=*/true);
  EXPECT_EQ(versionAfterRestart(), "7.1.2-6") << "a link was followed";
  EXPECT_FALSE(fs::is_symlink(cache)) << "the link was not replaced by a file of its own";
}

TEST(PackageVersions, TheCLibraryShowsItsPackagesSynopsisAndVersion) {
  // Without dpkg-query there is no package to compare against, so the test is skipped.
  if (Shell("command -v dpkg-query").second != 0) GTEST_SKIP() << "no dpkg on this system";
  const TVaviroModuleInfo* libc = ModulesList().ModuleEntryOf(reinterpret_cast<std::uintptr_t>(&::getpid));
  ASSERT_NE(libc, nullptr);
  // The package may list either the resolved path or the name as loaded, so both are tried.
  const std::string real = fs::canonical(libc->FileName).string();
  std::string owner = Shell("dpkg-query -S " + real + " || dpkg-query -S " + libc->FileName).first;
  // dpkg-query -S prints "package: path"; only the package part is kept.
  owner = owner.substr(0, owner.find(": "));
  // The version goes on the first line and the synopsis after the newline, split the same way
  // below.
  const auto facts = Shell("dpkg-query -W -f='${Version}\\n${binary:Synopsis}' " + owner);
  ASSERT_EQ(facts.second, 0) << owner;
  EXPECT_EQ(libc->FileVersion, facts.first.substr(0, facts.first.find('\n'))) << libc->FileName;
  EXPECT_EQ(libc->FileDescription, facts.first.substr(facts.first.find('\n') + 1)) << libc->FileName;

  ModulesList().RefreshModules();
  // The vDSO is no file on disk, so after a refresh it must carry no description or version.
  for (std::size_t i = 0; i < ModulesList().Count(); ++i)
    if (ModulesList()[i].FileName == "linux-vdso.so.1") {
      EXPECT_EQ(ModulesList()[i].FileDescription, "");
      EXPECT_EQ(ModulesList()[i].FileVersion, "");
    }
}
}  // namespace
