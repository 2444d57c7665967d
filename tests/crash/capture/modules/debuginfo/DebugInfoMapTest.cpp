// The map-file reader on a small detailed map: lookups, the line-number faults it
// drops, and damaged or hostile maps that must give no answer and never a crash.
#include <gtest/gtest.h>

#include "DebugInfoTestFiles.h"
#include "capture/modules/debuginfo/DebugInfoMap.h"

using namespace dz;
using namespace dztest;

namespace {

std::string Fixture() { return ReadFile(FIXTURES "debuginfo/sample.map"); }

// A reader for a module "prog" whose map file holds `text`.
std::unique_ptr<TDZDebugInfoMap> ReaderFor(const TTestFolder& folder, const std::string& text) {
  WriteFile(folder.File("prog.map"), text);
  auto reader = std::make_unique<TDZDebugInfoMap>(FakeHandle, folder.File("prog"));
  reader->Open();
  return reader;
}

struct MapCase {
  std::uint32_t r;
  const char* unit;
  const char* routine;
  const char* file;
  std::uint32_t line, routineLine;
};

TEST(DebugInfoMap, ResolvesATableOfAddresses) {
  TTestFolder folder;
  auto reader = ReaderFor(folder, Fixture());
  ASSERT_TRUE(reader->IsValid());
  const MapCase cases[] = {
      {0x10, "System", "System.TObject.Create", "System.pas", 100, 0},
      {0x25, "System", "System.TObject.Create", "System.pas", 101, 1},
      {0x95, "System", "System.Halt", "System.pas", 201, 1},
      // Below the first procedure of its unit: the unit alone.
      {0x1050, "Unit1", "", "", 0, 0},
      {0x1135, "Unit1", "Unit1.TForm1.Button1Click", "C:\\src\\Unit1.pas", 33, 3},
      {0x1225, "Unit1", "Unit1.Helper", "C:\\src\\Unit1.pas", 52, 2},
      // A unit segment's end counts, and the later segment starting there wins.
      {0x1000, "Unit1", "", "", 0, 0},
      {0x1815, "Broken", "Broken.Run", "Broken.pas", 10, 0},
      {0x1825, "Broken", "Broken.Run", "Broken.pas", 11, 1},
      // After the out-of-order entry: the entries before and after it still answer.
      {0x1835, "Broken", "Broken.Run", "Broken.pas", 13, 3},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.r);
    TDZLocationInfo info;
    ASSERT_TRUE(reader->GetLocation(CodeAt(c.r), info));
    EXPECT_EQ(info.CodeAddress, CodeAt(c.r));
    EXPECT_EQ(info.UnitFile, c.unit);
    EXPECT_EQ(info.RoutineName, c.routine);
    EXPECT_EQ(info.SourceFile, c.file);
    EXPECT_EQ(info.SourceLine, c.line);
    EXPECT_EQ(info.RoutineLine, c.routineLine);
    EXPECT_EQ(info.Reader, reader.get());
  }
}

TEST(DebugInfoMap, AddressesOutsideItsSegmentsHaveNoAnswer) {
  TTestFolder folder;
  auto reader = ReaderFor(folder, Fixture());
  TDZLocationInfo info;
  for (std::uintptr_t address : {CodeAt(0x1C01), CodeAt(0x7FFFFFFF), FakeHandle, FakeHandle + 4095, std::uintptr_t(0)})
    EXPECT_FALSE(reader->GetLocation(address, info)) << std::hex << address;
}

TEST(DebugInfoMap, OutOfOrderLineEntriesAreDroppedAndTheUnitNoted) {
  TTestFolder folder;
  auto reader = ReaderFor(folder, Fixture());
  EXPECT_EQ(reader->Scanner()->LineNumberErrors(), 1u);
  EXPECT_EQ(reader->Scanner()->LinkerBugUnits(), std::vector<std::string>{"Broken"});
  EXPECT_EQ(reader->Scanner()->SegmentCount(), 3u);  // segment 1 only
}

TEST(DebugInfoMap, NoMapFileMeansNoData) {
  TTestFolder folder;
  TDZDebugInfoMap reader(FakeHandle, folder.File("prog"));
  EXPECT_FALSE(reader.Open());
  EXPECT_FALSE(reader.IsValid());
  TDZLocationInfo info;
  EXPECT_FALSE(reader.GetLocation(CodeAt(0x10), info));
}

// Every cut of the map, and maps that lie about their items, must neither crash nor
// read past their text; a map without code segments is not valid.
TEST(DebugInfoMap, DamagedMapsGiveNoAnswerAndNeverCrash) {
  TTestFolder folder;
  const std::string text = Fixture();
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    auto reader = ReaderFor(folder, text.substr(0, cut));
    TDZLocationInfo info;
    for (std::uint32_t r : {0x10u, 0x1135u, 0x1835u, 0x5000u}) reader->GetLocation(CodeAt(r), info);
    if (cut < text.find("Detailed")) {
      EXPECT_FALSE(reader->IsValid()) << cut;
    }
  }
  const char* hostile[] = {
      "",
      "Detailed map of segments\n 0001:",
      "Detailed map of segments\n 0001:00000000 FFFFFFFF C=CODE M=(Unclosed",
      "Detailed map of segments\n 0001:FFFFFFFFFFFF 00000010 C=CODE M=Big\n",
      "Detailed map of segments\n 1\n 12:\n 0001:0 10 C= M=\n",
      "Detailed map of segments\n 0001:00000000 00000100 C=CODE M=A\n"
      "Line numbers for\n",
      "Detailed map of segments\n 0001:00000000 00000100 C=CODE M=A\n"
      "Line numbers for A(((a.pas segment .text\n 1 0001:00000000 2 0001: 3",
      "Detailed map of segments\n 0001:00000000 00000100 C=CODE M=A\n"
      "  Address  Publics by Value\n 0001:00000050 Late\n 0001:00000010 Early\n",
      "Start Length Name Class\n9\n9:9\n99999999999999999999:0 0 x y\n",
      "\x01\x02\xff\xfe\n\n\n 0001:00000000",
  };
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    auto reader = ReaderFor(folder, text);
    TDZLocationInfo info;
    for (std::uint32_t r : {0x0u, 0x10u, 0x60u, 0xFFFFFFFFu}) {
      if (reader->GetLocation(CodeAt(r), info)) {
        EXPECT_EQ(info.CodeAddress, CodeAt(r));
      }
    }
  }
}

TEST(DebugInfoMap, PublicsOutOfOrderStillNameTheirAddresses) {
  TTestFolder folder;
  auto reader = ReaderFor(folder,
                          "Detailed map of segments\n 0001:00000000 00000100 C=CODE M=A\n"
                          "  Address  Publics by Value\n 0001:00000050 A.Late\n 0001:00000010 A.Early\n");
  TDZLocationInfo info;
  ASSERT_TRUE(reader->GetLocation(CodeAt(0x20), info));
  EXPECT_EQ(info.RoutineName, "A.Early");
  ASSERT_TRUE(reader->GetLocation(CodeAt(0x60), info));
  EXPECT_EQ(info.RoutineName, "A.Late");
}

}  // namespace
