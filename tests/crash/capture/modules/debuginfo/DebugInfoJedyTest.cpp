// The JEDI binary reader: lookups with and without the checksum, the three name forms,
// data inside the module (loaded or only in the file), and damaged data.
#include <dlfcn.h>

#include <cstring>

#include <gtest/gtest.h>

#include "DebugInfoTestFiles.h"
#include "JdbgWriter.h"
#include "capture/modules/debuginfo/DebugInfoJedy.h"
#include "platform/Modules.h"

using namespace dz;
using namespace dztest;

namespace {

std::unique_ptr<TDZDebugInfoJedy> ReaderFor(const TTestFolder& folder, const std::string& bytes) {
  WriteFile(folder.File("prog.jdbg"), bytes);
  auto reader = std::make_unique<TDZDebugInfoJedy>(FakeHandle, folder.File("prog"));
  reader->Open();
  return reader;
}

struct JediCase {
  std::uint32_t r;
  const char* unit;
  const char* routine;
  const char* file;
  std::uint32_t line, routineLine;
};

const JediCase SampleCases[] = {
    {0x10, "System", "TObject.Create", "System.pas", 100, 0},
    {0x25, "System", "TObject.Create", "System.pas", 101, 1},
    {0x95, "System", "Halt", "System.pas", 201, 1},
    {0x1050, "Unit1", "", "C:\\src\\Unit1.pas", 0, 0},  // below the unit's first procedure
    {0x1135, "Unit1", "TForm1.Button1Click", "C:\\src\\Unit1.pas", 33, 3},
    {0x1205, "Unit1", "@InitExe", "C:\\src\\Unit1.pas", 50, 0},
};

void ExpectSample(TDZDebugInfoSource& reader) {
  for (const JediCase& c : SampleCases) {
    SCOPED_TRACE(c.r);
    TDZLocationInfo info;
    ASSERT_TRUE(reader.GetLocation(CodeAt(c.r) - FakeHandle + reader.ModuleHandle(), info));
    EXPECT_EQ(info.UnitFile, c.unit);
    EXPECT_EQ(info.RoutineName, c.routine);
    EXPECT_EQ(info.SourceFile, c.file);
    EXPECT_EQ(info.SourceLine, c.line);
    EXPECT_EQ(info.RoutineLine, c.routineLine);
  }
}

TEST(DebugInfoJedy, ResolvesATableOfAddressesWithAndWithoutChecksum) {
  for (bool checksum : {false, true}) {
    SCOPED_TRACE(checksum);
    TTestFolder folder;
    auto reader = ReaderFor(folder, SampleJdbg().Build(checksum));
    ASSERT_TRUE(reader->IsValid());
    EXPECT_FALSE(reader->ReadInPlace());
    ExpectSample(*reader);
    TDZLocationInfo info;
    EXPECT_FALSE(reader->GetLocation(FakeHandle + 4095, info));
  }
}

TEST(DebugInfoJedy, NamesInEveryForm) {
  TJdbgWriter w;
  w.units = {{0, "Unit_9z", ""}};
  w.procedures = {{0, "@Packed", ""}, {0x10, "with space", "and.dots"}, {0x20, std::string("x\xAAy", 3), ""}};
  w.lines = {{0, 1}};
  TTestFolder folder;
  auto reader = ReaderFor(folder, w.Build(true));
  TDZLocationInfo info;
  const std::pair<std::uint32_t, std::string> names[] = {
      {0x0, "@Packed"}, {0x15, "with space.and.dots"}, {0x25, std::string("x\xAAy", 3)}};
  for (const auto& [r, name] : names) {
    ASSERT_TRUE(reader->GetLocation(CodeAt(r), info));
    EXPECT_EQ(info.UnitFile, "Unit_9z");
    EXPECT_EQ(info.RoutineName, name);
  }
}

TEST(DebugInfoJedy, AWrongChecksumIsRejectedAndAMissingFlagIsNotChecked) {
  TTestFolder folder;
  std::string bytes = SampleJdbg().Build(true);
  bytes[29] ^= 1;
  EXPECT_FALSE(ReaderFor(folder, bytes)->IsValid());
  bytes[33] = 0;  // the same wrong checksum, no longer claimed
  EXPECT_TRUE(ReaderFor(folder, bytes)->IsValid());
  std::string changed = SampleJdbg().Build(true);
  changed[changed.size() - 1] ^= 0x40;  // a byte of the data, not of the checksum
  EXPECT_FALSE(ReaderFor(folder, changed)->IsValid());
}

// Cut at every length (every header field among them), and headers that point
// outside the data or lists that never end: no answer, never a crash.
TEST(DebugInfoJedy, DamagedDataGivesNoAnswer) {
  TTestFolder folder;
  const std::string whole = SampleJdbg().Build(true);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    auto reader = ReaderFor(folder, whole.substr(0, cut));
    if (cut < TDZBinDebugScanner::MinimumSize || cut % 4) {
      EXPECT_FALSE(reader->IsValid()) << cut;
    }
    TDZLocationInfo info;
    const bool answered = reader->GetLocation(CodeAt(0x10), info);
    if (!reader->IsValid()) {
      EXPECT_FALSE(answered) << cut;
    }
  }
  struct Damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Damage damages[] = {
      {"units past the end", 5, 0xFFFFFFF0}, {"units at the last byte", 5, 0},
      {"names past the end", 21, 0x7FFFFFFF},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes = SampleJdbg().Build(false);
    SetU32(bytes, d.at, d.value ? d.value : static_cast<std::uint32_t>(bytes.size() - 1));
    auto reader = ReaderFor(folder, bytes);
    TDZLocationInfo info;
    EXPECT_FALSE(reader->GetLocation(CodeAt(0x10), info));
  }
  const std::string bad[] = {
      std::string("JDBG\x02", 5) + std::string(31, '\0'),  // version 2
      std::string("JDBX\x01", 5) + std::string(31, '\0'),  // signature
      std::string("JDBG\x01", 5) + std::string(30, '\0'),  // length not a multiple of 4
  };
  for (const std::string& bytes : bad) EXPECT_FALSE(ReaderFor(folder, bytes)->IsValid());
}

TEST(DebugInfoJedy, ListsWithoutEndAndNumbersTooLongStopAtTheData) {
  TTestFolder folder;
  // Every list offset at a run of continuation bytes up to the end of the data.
  std::string bytes = std::string("JDBG\x01", 5) + std::string(31, '\0') + std::string(64, '\xFF');
  for (std::size_t field : {5u, 9u, 13u, 17u, 21u}) SetU32(bytes, field, 36);
  auto reader = ReaderFor(folder, bytes);
  EXPECT_TRUE(reader->IsValid());
  TDZLocationInfo info;
  EXPECT_FALSE(reader->GetLocation(CodeAt(0x10), info));
}

// A section of the loaded module, written at run time, is read where it lies.
TEST(DebugInfoJedy, ReadsTheLoadedSectionInPlace) {
  void* library = dlopen(DZJCL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* section = static_cast<unsigned char*>(dlsym(library, "dz_jcl_data"));
  ASSERT_NE(section, nullptr);
  const std::string bytes = SampleJdbg().Build(true);
  ASSERT_LE(bytes.size(), 4096u);
  std::memcpy(section, bytes.data(), bytes.size());  // the rest stays 0: the sum is unchanged
  const TModuleHandle handle = ModuleOfAddress(section);
  TDZDebugInfoJedy reader(handle, ModuleFileName(handle));
  ASSERT_TRUE(reader.Open());
  ASSERT_TRUE(reader.IsValid());
  EXPECT_TRUE(reader.ReadInPlace());
  ExpectSample(reader);
  dlclose(library);
}

// A section only in the file (not loaded) is read from the file.
TEST(DebugInfoJedy, ReadsASectionOfTheFile) {
  TTestFolder folder;
  WriteFile(folder.File("data.jdbg"), SampleJdbg().Build(true));
  ASSERT_EQ(RunProgram({OBJCOPY, "--add-section", "JCLDEBUG=" + folder.File("data.jdbg"), DZEXPORT, folder.File("plugin.so")}), 0);
  TDZDebugInfoJedy reader(FakeHandle, folder.File("plugin.so"));
  ASSERT_TRUE(reader.Open());
  ASSERT_TRUE(reader.IsValid());
  EXPECT_FALSE(reader.ReadInPlace());
  ExpectSample(reader);
}

}  // namespace
