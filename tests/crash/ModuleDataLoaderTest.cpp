// Loading module data from real ELF files: a .dzdata section added with objcopy, a
// block appended to the file, corrupt data, and a file with neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ModuleData.h"
#include "ModuleDataLoader.h"
#include "OptionsStream.h"

namespace {
// The folder is made once per process, on the first call, by the static initializer. The pid in
// its name keeps runs of the test program that overlap apart. mkdir -p accepts a folder that
// already exists, and the result of the command is not checked.
std::string Folder() {
  static const std::string folder = [] {
    std::string f = testing::TempDir() + "moduledata-" + std::to_string(getpid()) + "/";
    std::system(("mkdir -p " + f).c_str());
    return f;
  }();
  return folder;
}

// A copy of this test program, optionally with a .dzdata section of `data`.
std::string ProgramCopy(const std::string& name, const std::string* data = nullptr) {
  const std::string copy = Folder() + name;
  // /proc/<pid>/exe is the running test program, so each copy is a real ELF file. Each test passes
  // its own name because every copy lands in the same folder.
  EXPECT_EQ(std::system(("cp /proc/" + std::to_string(getpid()) + "/exe " + copy).c_str()), 0);
  if (data) {
    const std::string file = copy + ".section";
    std::ofstream(file, std::ios::binary) << *data;
    // Any .dzdata section is removed before the new one is added, so the copy ends up with exactly
    // one section whether or not the test program already had one. The section bytes go through a
    // side file because objcopy reads the section body from a file.
    EXPECT_EQ(std::system((std::string(OBJCOPY) + " --remove-section .dzdata --add-section .dzdata=" + file + " " + copy +
                           " 2>/dev/null")
                              .c_str()),
              0);
  }
  return copy;
}

// Two fields move away from their defaults, so options that were loaded can be told apart from
// default options: the mail server is non-empty and the freeze is 12 s.
std::string OptionsWithServer() {
  TVaviroModuleOptions o("");
  o.SetMailServer("smtp.farmacia.pt");
  o.SetFreezeSeconds(12);
  std::ostringstream out;
  WriteOptionsStream(o, out);
  return out.str();
}

// Only FileName is set before LoadModuleData runs, so every other field a test checks was filled
// in by the loader.
TVaviroModuleInfo Load(const std::string& file) {
  TVaviroModuleInfo m;
  m.FileName = file;
  LoadModuleData(m, true);
  return m;
}

TEST(ModuleDataLoader, TheSectionGivesOptionsVersionAndBuildTime) {
  TModuleData d;
  d.BuildTime = 46368.5;
  d.Options = OptionsWithServer();
  const std::string data = BuildModuleData(d, "");
  const TVaviroModuleInfo m = Load(ProgramCopy("with-section", &data));
  ASSERT_TRUE(m.ModuleOptions);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  EXPECT_EQ(m.ModuleOptions->FreezeSeconds(), 12);
  // 6101 is the version that BuildModuleData writes. The appended-block test writes 6001 instead,
  // so the two sources of data can be told apart.
  EXPECT_EQ(m.DataVersion, 6101);
  EXPECT_EQ(m.BuildTime, 46368.5);
  EXPECT_EQ(ModuleDataVersion(m.FileName), 6101);
}

TEST(ModuleDataLoader, CorruptOrMissingDataLeavesTheDefaults) {
  // The build time of 1.0 lets the check of 0 below show that nothing from the cut data was
  // applied.
  std::string data = BuildModuleData(TModuleData{0, 1.0, {0, 0}, {}, OptionsWithServer(), false, {}, ""}, "");
  data.resize(30);  // cut inside the compressed options
  for (const std::string& file : {ProgramCopy("corrupt", &data), ProgramCopy("plain")}) {
    const TVaviroModuleInfo m = Load(file);
    ASSERT_TRUE(m.ModuleOptions) << file;
    EXPECT_EQ(m.ModuleOptions->MailServer(), "") << file;
    // DataVersion reads 6101 even when nothing was loaded, while ModuleDataVersion, which reads
    // the file alone, returns zero.
    EXPECT_EQ(m.DataVersion, 6101) << file;
    EXPECT_EQ(m.BuildTime, 0) << file;
    EXPECT_FALSE(m.DebugData) << file;
    EXPECT_FALSE(ModuleDataVersion(file)) << file;
  }
}

// The copy gets no section, so the loader has to find the block at the end of the file.
TEST(ModuleDataLoader, AnAppendedBlockIsReadWhenThereIsNoSection) {
  const std::string file = ProgramCopy("appended");
  std::string block = std::string("\x71\x17", 2);  // version 6001
  const double time = 45000.25;
  // The double and, below, the length are appended as the host's raw bytes.
  block.append(reinterpret_cast<const char*>(&time), 8);
  block += OptionsWithServer() + std::string(4, '\0');  // no debug data
  const std::uint32_t length = static_cast<std::uint32_t>(block.size());
  // The length counts only the block: version, time, options and the empty debug count. It leaves
  // out its own 4 bytes and the 4-byte marker that follows.
  std::ofstream(file, std::ios::binary | std::ios::app)
      << block << std::string(reinterpret_cast<const char*>(&length), 4) << std::string("\x10\xAB\x0F\x10", 4);
  const TVaviroModuleInfo m = Load(file);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  EXPECT_EQ(m.DataVersion, 6001);
  EXPECT_EQ(m.BuildTime, 45000.25);
  EXPECT_EQ(ModuleDataVersion(file), 6001);
}
}  // namespace
