// A module's own debug data, built by hand with every line-record form.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/stack/OwnDebugData.h"

using namespace dz;

namespace {
using Bytes = std::string;
constexpr std::uintptr_t Handle = 0x400000;
constexpr std::uintptr_t CodeStart = 0x100;
constexpr int CurrentModuleDataVersionForTests = 6101;

void U16(Bytes& b, std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
void U32(Bytes& b, std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void Name(Bytes& b, const std::string& n, std::uint8_t key = 0, bool continues = false) {
  b += static_cast<char>(n.size() | (continues ? 0x80 : 0));
  for (char c : n) b += static_cast<char>(c ^ key);
}

// One unit "Main" (first line 10, code at 0x100, 0x400 bytes) with five records:
//   0x101 line 12  one byte, opens "TForm1.FormCreate"
//   0x106 line 14  one byte
//   0x116 line 17  two bytes, opens ".Button1Click" (same class)
//   0x136 line 117 four bytes
//   0x156 line 122 four bytes with two 16-bit deltas, opens "Utils" "." "Trim"
Bytes Image(int version, std::uint8_t key = 0) {
  Bytes records;
  records += static_cast<char>(0x21);
  Name(records, "TForm1.FormCreate", key);
  records += static_cast<char>(0x48);
  U16(records, 0x10F7);
  Name(records, ".Button1Click", key);
  U32(records, (((31u << 16) | 99u) << 4) | 0xB);
  U32(records, (0x0FFEFFFEu << 4) | 0xF);
  U16(records, 4);
  U16(records, 31);
  if (version >= 502) {
    Name(records, "Utils", key, true);
    Name(records, "Trim", key);
  } else {
    Name(records, "Utils.Trim", key);
  }
  Bytes data;
  if (version >= 405 && version <= 499) {
    U32(data, 3);
    data += "xyz";
  }
  U32(data, 1);
  Name(data, "Main", key);
  U32(data, 10);
  U32(data, CodeStart);
  U32(data, 0x400);
  U32(data, static_cast<std::uint32_t>(records.size()));
  return data + records;
}

// The code: FormCreate starts with push ebp; mov ebp, esp; the others do not.
class Code : public TMemoryAccess {
 public:
  bool Read(std::uintptr_t address, void* out, std::size_t size) const override {
    std::memset(out, 0x90, size);
    if (address == Handle + 4096 + 0x101) std::memcpy(out, "\x55\x8B\xEC", size < 3 ? size : 3);
    return true;
  }
};

TOwnLocation At(const TOwnDebugData& data, std::uintptr_t offset) {
  TOwnLocation location;
  EXPECT_TRUE(data.Lookup(Handle, Handle + 4096 + offset, Code(), location)) << offset;
  return location;
}

TEST(OwnDebugData, EveryRecordFormGivesItsLineAndProcedure) {
  TOwnDebugData data(Image(600), 600, "", true);
  ASSERT_TRUE(data.Parse());
  ASSERT_EQ(data.UnitCount(), 1u);
  EXPECT_EQ(data.UnitName(0), "Main.pas");

  struct Case { std::uintptr_t offset; const char* cls; const char* routine; std::uint32_t line, routineLine; };
  const Case cases[] = {
      {0x101, "TForm1", "FormCreate", 12, 0},     // framed procedure: line - first line
      {0x110, "TForm1", "FormCreate", 14, 2},
      {0x116, "TForm1", "Button1Click", 17, 1},   // unframed: line - (first line - 1)
      {0x140, "TForm1", "Button1Click", 117, 101},
      {0x160, "Utils", "Trim", 122, 1},
      {0x4FF, "Utils", "Trim", 122, 1},
  };
  for (const Case& c : cases) {
    const TOwnLocation l = At(data, c.offset);
    EXPECT_EQ(l.unit, "Main.pas");
    EXPECT_EQ(l.className, c.cls) << c.offset;
    EXPECT_EQ(l.routine, c.routine) << c.offset;
    EXPECT_EQ(l.sourceLine, c.line) << c.offset;
    EXPECT_EQ(l.routineLine, c.routineLine) << c.offset;
  }
  const TOwnLocation before = At(data, 0x100);  // before the first record: no procedure yet
  EXPECT_EQ(before.sourceLine, 10u);
  EXPECT_EQ(before.routine, "");
  TOwnLocation none;
  EXPECT_FALSE(data.Lookup(Handle, Handle + 4096 + 0x500, Code(), none));
  EXPECT_FALSE(data.Lookup(Handle, Handle + 0x100, Code(), none));
}

TEST(OwnDebugData, OlderVersionsScrambleNamesAndCarryALeadingBlock) {
  TOwnDebugData data(Image(450, OptionsStreamKey), 450, "", true);
  ASSERT_TRUE(data.Parse());
  EXPECT_EQ(data.UnitName(0), "Main.pas");
  const TOwnLocation l = At(data, 0x160);
  EXPECT_EQ(l.className, "Utils");
  EXPECT_EQ(l.routine, "Trim");
}

TEST(OwnDebugData, NamesWithoutAValidPasswordStartWithAQuestionMark) {
  TOwnDebugData data(Image(600), 600, "wrong", false);
  ASSERT_TRUE(data.Parse());
  EXPECT_EQ(data.UnitName(0).substr(0, 1), "?");
  const TOwnLocation l = At(data, 0x110);
  EXPECT_EQ(l.routine.substr(0, 1), "?");
  EXPECT_EQ(l.unit.substr(0, 1), "?");
}

TEST(OwnDebugData, TruncatedDataIsRefused) {
  Bytes image = Image(600);
  TOwnDebugData data(image.substr(0, 20), 600, "", true);
  EXPECT_FALSE(data.Parse());
}

// --- Units nested for inlined code, as dztool writes them for 64-bit programs -------------

// One unit: opens `routine` at line `first` at its start, then steps (address, line) up.
void Unit(Bytes& data, const std::string& file, std::uint32_t first, std::uint32_t start, std::uint32_t size,
          const std::string& routine, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> steps) {
  Bytes records;
  U32(records, (((4095u << 16) | 0u) << 4) | 0xF);  // opens, no address step, one line up
  Name(records, routine);
  for (const auto& [a, d] : steps) {
    U32(records, (0x0FFEFFFEu << 4) | 0xB);
    U16(records, static_cast<std::uint16_t>(d - 1));
    U16(records, static_cast<std::uint16_t>(a - 1));
  }
  Name(data, file);
  U32(data, first - 1);
  U32(data, start);
  U32(data, size);
  U32(data, static_cast<std::uint32_t>(records.size()));
  data += records;
}

// Outer.Run (a.cpp, from line 10) calls Inner.Get (b.h, inlined at its line 15), which
// calls Deep (c.h, inlined at b.h:42); Outer.Other follows. `overlap` appends a unit
// whose range overlaps another's, which leaves the data unindexed.
Bytes Nested(bool overlap) {
  Bytes units;
  Unit(units, "a.cpp", 10, 0x100, 0x100, "Outer.Run", {{0x20, 5}, {0x20, 2}});  // 15 at 0x120, 17 at 0x140
  Unit(units, "b.h", 40, 0x120, 0x20, "Inner.Get", {{0x08, 2}});                // 42 at 0x128
  Unit(units, "c.h", 7, 0x128, 0x08, "Deep", {});
  Unit(units, "a.cpp", 50, 0x200, 0x100, "Outer.Other", {{0x10, 1}});
  if (overlap) Unit(units, "z.cpp", 1, 0x280, 0x100, "Late", {});
  Bytes data;
  U32(data, overlap ? 5 : 4);
  return data + units;
}

std::string Chain(const TOwnDebugData& data, std::uintptr_t offset) {
  std::string text;
  for (const TOwnLocation& l : data.LookupInlined(Handle, Handle + 4096 + offset, Code()))
    text += (text.empty() ? "" : " < ") + l.className + (l.className.empty() ? "" : ".") + l.routine + " " + l.unit +
            ":" + std::to_string(l.sourceLine) + "[" + std::to_string(l.routineLine) + "]";
  return text;
}

TEST(OwnDebugDataInlined, EachNestedUnitHoldingTheAddressIsOneLevelInnermostFirst) {
  struct Case { std::uintptr_t offset; const char* chain; };
  const Case cases[] = {
      {0x100, "Outer.Run a.cpp:10[0]"},
      {0x12A, "Deep c.h:7[0] < Inner.Get b.h:42[2] < Outer.Run a.cpp:15[5]"},
      {0x130, "Inner.Get b.h:42[2] < Outer.Run a.cpp:15[5]"},
      {0x150, "Outer.Run a.cpp:17[7]"},
      {0x2FF, "Outer.Other a.cpp:51[1]"},
      {0x300, ""},
  };
  for (const bool overlap : {false, true}) {
    TOwnDebugData data(Nested(overlap), CurrentModuleDataVersionForTests, "", true, TCodeMode::Bits64);
    ASSERT_TRUE(data.Parse());
    EXPECT_EQ(data.Indexed(), !overlap);
    for (const Case& c : cases) {
      if (overlap && c.offset >= 0x280) continue;  // the late unit answers there
      EXPECT_EQ(Chain(data, c.offset), c.chain) << std::hex << c.offset << (overlap ? " scanned" : " searched");
      // The plain lookup answers with the innermost level.
      const auto levels = data.LookupInlined(Handle, Handle + 4096 + c.offset, Code());
      TOwnLocation innermost;
      ASSERT_EQ(data.Lookup(Handle, Handle + 4096 + c.offset, Code(), innermost), !levels.empty());
      if (!levels.empty()) {
        EXPECT_EQ(innermost.routine, levels.front().routine);
        EXPECT_EQ(innermost.sourceLine, levels.front().sourceLine);
      }
    }
  }
}

TEST(OwnDebugDataInlined, SixtyFourBitUnitsKeepHeaderNamesAsTheyAre) {
  TOwnDebugData data(Nested(false), CurrentModuleDataVersionForTests, "", true, TCodeMode::Bits64);
  ASSERT_TRUE(data.Parse());
  EXPECT_EQ(data.UnitName(0), "a.cpp");
  Bytes header;
  U32(header, 1);
  Unit(header, "vector", 5, 0x100, 0x10, "std.push_back", {});
  TOwnDebugData headers(header, CurrentModuleDataVersionForTests, "", true, TCodeMode::Bits64);
  ASSERT_TRUE(headers.Parse());
  EXPECT_EQ(headers.UnitName(0), "vector") << "no \".pas\" for a C++ header";
}
}  // namespace
