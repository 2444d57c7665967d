// The TD32 reader on data built byte by byte: lookups, name decoding, the ".tds" file
// and section, and damaged data that must give no answer.

#include <gtest/gtest.h>

#include "DebugInfoTestFiles.h"
#include "Td32Writer.h"
#include "capture/modules/debuginfo/DebugInfoTD32.h"

using namespace dz;
using namespace dztest;

namespace {

// Each call overwrites prog.tds in the same folder, so one folder serves a whole loop of variants;
// the result of Open is dropped and callers check IsValid instead.
std::unique_ptr<TDZDebugInfoTD32> ReaderFor(const TTestFolder& folder, const std::string& bytes) {
  WriteFile(folder.File("prog.tds"), bytes);
  auto reader = std::make_unique<TDZDebugInfoTD32>(FakeHandle, folder.File("prog"));
  reader->Open();
  return reader;
}

// r is an offset turned into an address by CodeAt; the other fields are the answer GetLocation
// must give, with empty strings and zero standing for no routine, file or line.
struct Td32Case {
  std::uint32_t r;
  const char* unit;
  const char* routine;
  const char* file;
  std::uint32_t line, routineLine;
};

const Td32Case SampleCases[] = {
    {0x10, "System", "Halt0", "System.pas", 100, 0},
    {0x25, "System", "Halt0", "System.pas", 101, 1},
    {0x45, "System", "Halt0", "System.pas", 0, 0},  // beyond the last line entry: line 0
    {0x1060, "Unit1", "", "Unit1.pas", 0, 0},       // no procedure, before the first entry
    {0x1135, "Unit1", "TForm1.Button1Click", "Unit1.pas", 33, 3},
    {0x1200, "Unit1", "TForm1.@Create", "Unit1.pas", 50, 0},
    {0x1800, "Unit1", "", "", 0, 0},  // a segment's end counts; no source range holds it
};

void ExpectSample(TDZDebugInfoSource& reader) {
  for (const Td32Case& c : SampleCases) {
    SCOPED_TRACE(c.r);
    TDZLocationInfo info;
    ASSERT_TRUE(reader.GetLocation(CodeAt(c.r), info));
    EXPECT_EQ(info.UnitFile, c.unit);
    EXPECT_EQ(info.RoutineName, c.routine);
    EXPECT_EQ(info.SourceFile, c.file);
    EXPECT_EQ(info.SourceLine, c.line);
    EXPECT_EQ(info.RoutineLine, c.routineLine);
  }
  TDZLocationInfo info;
  // 0x1801 is one past the 0x1800 end accepted above, so it must fail; the handle itself must
  // resolve to nothing either.
  EXPECT_FALSE(reader.GetLocation(CodeAt(0x1801), info));
  EXPECT_FALSE(reader.GetLocation(FakeHandle, info));
}

TEST(DebugInfoTD32, ResolvesATableOfAddresses) {
  TTestFolder folder;
  auto reader = ReaderFor(folder, SampleTd32().Build());
  ASSERT_TRUE(reader->IsValid());
  ExpectSample(*reader);
}

TEST(DebugInfoTD32, DataAfterOtherBytesIsFoundFromItsEnd) {
  TTestFolder folder;
  // With 100 filler bytes ahead, the reader must find the data through the trailer at the end of
  // the file, not by assuming it starts at offset 0.
  auto reader = ReaderFor(folder, std::string(100, 'x') + SampleTd32().Build());
  ASSERT_TRUE(reader->IsValid());
  ExpectSample(*reader);
}

TEST(DebugInfoTD32, DecodesProcedureNames) {
  const std::pair<const char*, const char*> names[] = {
      {"@Unit1@TForm1@Button1Click$qqrp14System@TObject", "TForm1.Button1Click"},
      {"@Unit1@TForm1@@Create$qqrv", "TForm1.@Create"},
      {"@Other@Run@$qqrv", "Other.Run"},
      {"@UNIT1@Shout", "Shout"},
      {"PlainName", "PlainName"},
      {"@", ""},
  };
  // The unit "Unit1" is given: a name under that unit (matched regardless of case, as "@UNIT1"
  // shows) loses it, another unit stays as a dotted prefix, text from "$" on is dropped,
  // "@@Create" keeps one "@", and a name without a leading "@" is unchanged.
  for (const auto& [stored, decoded] : names) EXPECT_EQ(TDZTD32InfoScanner::DecodeProcName(stored, "Unit1"), decoded);
}

TEST(DebugInfoTD32, ReadsTheModulesSection) {
  TTestFolder folder;
  WriteFile(folder.File("data.tds"), SampleTd32().Build());
  // objcopy puts the built data into a ".tds" section of a shared library, so here the reader must
  // find the data inside the module file itself.
  ASSERT_EQ(RunProgram({OBJCOPY, "--add-section", ".tds=" + folder.File("data.tds"), DZEXPORT, folder.File("plugin.so")}), 0);
  TDZDebugInfoTD32 reader(FakeHandle, folder.File("plugin.so"));
  ASSERT_TRUE(reader.Open());
  ExpectSample(reader);
}

// Cut at every length with the trailer written again (so every structure, header
// fields among them, is cut while the data still looks like TD32), and without it.
TEST(DebugInfoTD32, CutDataGivesNoAnswer) {
  TTestFolder folder;
  const std::string whole = SampleTd32().Build();
  // body is the trailer's offset; cuts at or past it leave every structure whole, so only the
  // plain cut is tried there.
  const std::size_t body = SampleTd32Fields().trailer;
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    std::string plain = whole.substr(0, cut);
    EXPECT_FALSE(ReaderFor(folder, plain)->IsValid()) << cut;
    if (cut >= body || cut < 4) continue;
    std::string retrailed = whole.substr(0, cut) + "FB09";
    // The distance is the length once its own four bytes are added, e.g. cut 10: 10 + 4 signature
    // + 4 = 18, pointing back to offset 0 where the cut data begins.
    PutU32(retrailed, static_cast<std::uint32_t>(retrailed.size() + 4));
    auto reader = ReaderFor(folder, retrailed);
    EXPECT_FALSE(reader->IsValid()) << cut;
    TDZLocationInfo info;
    EXPECT_FALSE(reader->GetLocation(CodeAt(0x10), info)) << cut;
  }
}

// Each damage overwrites width bytes at offset at with value, picked to overflow a count, point
// past the end or loop back.
TEST(DebugInfoTD32, WrongCountsAndOffsetsGiveNoAnswer) {
  const TTd32Fields f = SampleTd32Fields();
  struct Damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int width;
  };
  const Damage damages[] = {
      {"first directory past the end", 4, 0x7FFFFFF0, 4},
      {"directory entry size", f.directory + 2, 10, 2},
      {"directory entry count", f.directory + 4, 0x10000000, 4},
      {"next directory loops to itself", f.directory + 8, static_cast<std::uint32_t>(f.directory), 4},
      {"next directory past the end", f.directory + 8, 0xFFFFFF00, 4},
      {"subsection offset past the end", f.directory + 16 + 4, 0xFFFFFFF0, 4},
      {"subsection size past the end", f.directory + 16 + 8, 0x7FFFFFFF, 4},
      {"module segment count", f.moduleSub + 4, 0xFFFF, 2},
      {"symbol record length", f.symbolsSub + 4, 0xFFFF, 2},
      {"symbol record length below its kind", f.symbolsSub + 4, 1, 2},
      {"procedure record too short", f.firstProc, 20, 2},
      {"source file count", f.sourceSub, 0xFFFF, 2},
      {"source file offset", f.sourceSub + 4, 0xFFFFFF00, 4},
      {"line table entry count", f.firstLineTable + 2, 0xFFFF, 2},
      {"names count", f.namesSub, 0x00FFFFFF, 4},
      {"name without its zero", f.namesSub + 4, 200, 1},
      {"distance past the start", f.trailer + 4, 0xFFFFFFF0, 4},
      {"distance to no signature", f.trailer + 4, 20, 4},
      {"end signature", f.trailer, 0x30303030, 4},
  };
  TTestFolder folder;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes = SampleTd32().Build();
    // value is written least significant byte first, e.g. width 2 and 0xFFFF set two bytes to
    // 0xFF.
    for (int i = 0; i < d.width; ++i) bytes[d.at + i] = static_cast<char>((d.value >> (8 * i)) & 0xFF);
    auto reader = ReaderFor(folder, bytes);
    EXPECT_FALSE(reader->IsValid());
    TDZLocationInfo info;
    EXPECT_FALSE(reader->GetLocation(CodeAt(0x10), info));
  }
}

TEST(DebugInfoTD32, NoDataMeansNoReader) {
  TTestFolder folder;
  TDZDebugInfoTD32 reader(FakeHandle, folder.File("prog"));
  EXPECT_FALSE(reader.Open());
  // Only a signature, then a signature whose distance 8 points back at itself with nothing before
  // it: neither holds data.
  EXPECT_FALSE(ReaderFor(folder, "FB09")->IsValid());
  EXPECT_FALSE(ReaderFor(folder, std::string("FB09\x08\0\0\0", 8))->IsValid());
}

}  // namespace
