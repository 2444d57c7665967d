// Stored procedure names turned into unit, class and procedure.
#include <gtest/gtest.h>

#include "capture/stack/RoutineNames.h"

using namespace dz;

namespace {
// Each case shows how the stored name splits into unit, class and procedure. Mangled C++ names
// give no unit, and suffixes such as ".cold" or "@8" are dropped. "frame_dummy.part.0", however,
// is kept whole as the procedure.
TEST(RoutineNames, SymbolNamesOfEachKind) {
  struct Case { const char* stored; const char* unit; const char* cls; const char* routine; };
  const Case cases[] = {
      {"@Unit1@TForm1@Button1Click$qqrp14System@TObject", "Unit1", "TForm1", "Button1Click"},
      {"@Sysutils@Trim$qqrx17System@AnsiString", "", "Sysutils", "Trim"},  // two parts: no unit name to tell
      {"_ZN6dztest6Walker3RunER16TVaviroStackList", "", "dztest::Walker", "Run"},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi", "", "std::vector<int, std::allocator<int> >", "push_back"},
      {"_ZN3FooclEv", "", "Foo", "operator()"},
      {"_ZN3foo3barEv.cold", "", "foo", "bar"},
      {"memcpy", "", "", "memcpy"},
      {"_ZN12_GLOBAL__N_113BlockedWorkerERSt6atomicImE", "", "(anonymous namespace)", "BlockedWorker"},
      {"frame_dummy.part.0", "", "", "frame_dummy.part.0"},
      {"Unit.Class.Method@8", "Unit", "Class", "Method"},
  };
  for (const Case& c : cases) {
    TRoutineName n;
    ASSERT_TRUE(DecodeSymbolName(c.stored, n)) << c.stored;
    EXPECT_EQ(n.unit, c.unit) << c.stored;
    EXPECT_EQ(n.className, c.cls) << c.stored;
    EXPECT_EQ(n.routine, c.routine) << c.stored;
  }
  TRoutineName n;
  // A name in a mangling scheme the decoder does not handle is refused, not split.
  EXPECT_FALSE(DecodeSymbolName("?Method@Class@@QAEXXZ", n));
}

TEST(RoutineNames, AtNamesAndQualifiedNames) {
  // The parts become dotted. An empty part, as in "@@", gives the next part a leading underscore.
  EXPECT_EQ(DecodeAtName("@Unit@Class@Method$qqrv"), "Unit.Class.Method");
  EXPECT_EQ(DecodeAtName("@System@@LStrClr$qqrpv"), "System._LStrClr");
  // The first part is dropped as the unit when it matches the unit file's name. Otherwise it is
  // kept as the class, as with TForm1.
  const TRoutineName a = SplitQualifiedName("Unit1.Proc", "Unit1.pas");
  EXPECT_EQ(a.className, "");
  EXPECT_EQ(a.routine, "Proc");
  const TRoutineName b = SplitQualifiedName("TForm1.Proc", "Unit1.pas");
  EXPECT_EQ(b.className, "TForm1");
  const TRoutineName c = SplitQualifiedName("Proc", "Unit1.pas");
  EXPECT_EQ(c.routine, "Proc");
}
}  // namespace
