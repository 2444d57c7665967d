// Which reader a module gets: map file, then TD32, then JEDI data, then DWARF; the
// first that opens and holds valid data is kept.
#include <gtest/gtest.h>

#include "DebugInfoTestFiles.h"
#include "JdbgWriter.h"
#include "Td32Writer.h"
#include "capture/modules/debuginfo/DebugInfoDwarf.h"
#include "capture/modules/debuginfo/DebugInfoJedy.h"
#include "capture/modules/debuginfo/DebugInfoMap.h"
#include "capture/modules/debuginfo/DebugInfoReaders.h"
#include "capture/modules/debuginfo/DebugInfoTD32.h"

using namespace dz;
using namespace dztest;

namespace {

enum class Kind { None, Map, TD32, Jedi, Dwarf };

// KindOf tests the reader classes in the order map, TD32, JEDI, DWARF; a null pointer or a reader
// of none of these classes gives None.
Kind KindOf(const TDZDebugInfoSource* reader) {
  if (!reader) return Kind::None;
  if (dynamic_cast<const TDZDebugInfoMap*>(reader)) return Kind::Map;
  if (dynamic_cast<const TDZDebugInfoTD32*>(reader)) return Kind::TD32;
  if (dynamic_cast<const TDZDebugInfoJedy*>(reader)) return Kind::Jedi;
  if (dynamic_cast<const TDZDebugInfoDwarf*>(reader)) return Kind::Dwarf;
  return Kind::None;
}

TEST(DebugInfoReaders, TheFirstReaderWithValidDataIsKept) {
  const std::string map = ReadFile(FIXTURES "debuginfo/sample.map");
  const std::string tds = SampleTd32().Build(), jdbg = SampleJdbg().Build(true);
  struct Case {
    const char* what;
    const char *mapText, *tdsBytes, *jdbgBytes;
    Kind expected;
  };
  // Dropping the last four bytes damages the JEDI data, so the case with only this data must get
  // no reader at all.
  const std::string badJdbg = jdbg.substr(0, jdbg.size() - 4);
  const Case cases[] = {
      {"all three", map.c_str(), tds.c_str(), jdbg.c_str(), Kind::Map},
      {"TD32 and JEDI", nullptr, tds.c_str(), jdbg.c_str(), Kind::TD32},
      {"JEDI alone", nullptr, nullptr, jdbg.c_str(), Kind::Jedi},
      {"a map without code segments", "nothing here", nullptr, jdbg.c_str(), Kind::Jedi},
      {"damaged TD32", nullptr, "FB09", jdbg.c_str(), Kind::Jedi},
      {"damaged JEDI only", nullptr, nullptr, badJdbg.c_str(), Kind::None},
      {"nothing", nullptr, nullptr, nullptr, Kind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestFolder folder;
    if (c.mapText) WriteFile(folder.File("prog.map"), c.mapText);
    // The pointer is compared with tds.c_str() by identity, not by contents: only the sample
    // pointer writes the whole built string, every byte of it even past a zero byte, while any
    // other pointer, such as "FB09", is written as text.
    if (c.tdsBytes) WriteFile(folder.File("prog.tds"), c.tdsBytes == tds.c_str() ? tds : std::string(c.tdsBytes));
    // Any JEDI pointer other than the sample's writes the shortened badJdbg.
    if (c.jdbgBytes) WriteFile(folder.File("prog.jdbg"), c.jdbgBytes == jdbg.c_str() ? jdbg : badJdbg);
    TVaviroModuleInfo module;
    module.ModuleHandle = FakeHandle;
    module.FileName = folder.File("prog");
    // All files share the stem "prog" of module.FileName, so the factory finds them from that one
    // name.
    const std::unique_ptr<TDZDebugInfoSource> reader = CreateExternalReader(module);
    EXPECT_EQ(KindOf(reader.get()), c.expected);
    if (reader) {
      // Whichever reader is kept must carry the handle of the module it was made for.
      EXPECT_EQ(reader->ModuleHandle(), FakeHandle);
    }
  }
}

// With only the plugin named, no map, TDS or JEDI data is written for it, and the chooser must end
// at the DWARF reader.
TEST(DebugInfoReaders, AModuleWithDwarfOnlyGetsTheDwarfReader) {
  TVaviroModuleInfo module;
  module.ModuleHandle = FakeHandle;
  module.FileName = DZDWARF;
  EXPECT_EQ(KindOf(CreateExternalReader(module).get()), Kind::Dwarf);
}

}  // namespace
