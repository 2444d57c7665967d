// Inline, import and vtable hooks on live code, and their complete removal.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/hooking/Hooking.h"
#include "platform/Memory.h"

using namespace dz;

extern "C" {
int dz_short_branch(int);
int dz_call_first(int);
int dz_rip_load(int);
int dz_stub(int);
int dz_stub_real(int);
int dz_call_one(int);
int dz_call_two(int);
int dz_call_pointer(int);
int dz_lib_target(int);
}

// With external linkage, so the compiler cannot see every override and must call
// through the vtable.
struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const { return 0; }
};
struct Square : Shape {
  int Sides() const override { return 4; }
};
// Both are kept out of line so that CallSides reads the Sides slot from the object's vtable at run
// time and so sees whatever the slot holds when it is called.
__attribute__((noinline)) Shape* MakeSquare() { return new Square; }
__attribute__((noinline)) int CallSides(const Shape* s) { return s->Sides(); }

namespace {
// Stands in for Shape::Sides in the vtable slot: the object pointer arrives as its first argument,
// where the member function would receive it as this.
int NinetyNine(const Shape*) { return 99; }
using Fn = int (*)(int);
// Set from each HookRoutine result before the hooked routine is called, because Plus1000 reaches
// the original code only through it.
Fn original = nullptr;
// Adds 1000 to what the original returns, so r + 1000 shows the replacement ran and plain r shows
// the trampoline ran the untouched code; e.g. dz_short_branch(5) gives 1006 hooked and 6 through
// original.
int Plus1000(int x) { return original(x) + 1000; }

// Copies the first n code bytes so a routine can be compared before hooking, while hooked and
// after removal; 16 is the span compared by default.
std::vector<std::uint8_t> Bytes(const void* code, std::size_t n = 16) {
  std::vector<std::uint8_t> bytes(n);
  std::memcpy(bytes.data(), code, n);
  return bytes;
}

class HookingTest : public testing::Test {
 protected:
  // Removes every hook a test left behind, so a failed assertion cannot leave patched code or
  // saved slots for the next test.
  void TearDown() override { DZHookDone(); }
};

TEST_F(HookingTest, HookedRoutinesRunTheReplacementAndTheTrampolineRunsTheOriginal) {
  struct Case {
    const char* name;
    Fn target;
    int argument;
    int result;
  };
  // dz_short_branch appears twice: argument 0 takes the branch out of the patched bytes (100) and
  // argument 5 falls through (6), so both paths of the relocated branch are run.
  const Case cases[] = {
      {"short branch taken out of the patched bytes", dz_short_branch, 0, 100},
      {"short branch not taken", dz_short_branch, 5, 6},
      {"call among the first bytes", dz_call_first, 2, 42},
      {"RIP-relative load among the first bytes", dz_rip_load, 3, 1003},
  };
  for (const Case& c : cases) {
    // Taken before hooking so the patch, and later its removal, can be checked byte for byte.
    const auto before = Bytes(reinterpret_cast<void*>(c.target));
    original = reinterpret_cast<Fn>(HookRoutine(reinterpret_cast<void*>(c.target), reinterpret_cast<void*>(Plus1000), c.name));
    ASSERT_NE(original, nullptr) << c.name;
    EXPECT_NE(Bytes(reinterpret_cast<void*>(c.target)), before) << c.name;
    EXPECT_EQ(c.target(c.argument), c.result + 1000) << c.name;
    EXPECT_EQ(original(c.argument), c.result) << c.name;
    // The hook is removed through the trampoline address, not the target; the target's bytes must
    // then equal `before` exactly.
    EXPECT_TRUE(UnhookRoutine(reinterpret_cast<void*>(original))) << c.name;  // by its trampoline
    EXPECT_EQ(Bytes(reinterpret_cast<void*>(c.target)), before) << c.name;
    EXPECT_EQ(c.target(c.argument), c.result) << c.name;
  }
  // Every iteration removed its own hook, so none are left.
  EXPECT_EQ(InlineHookCount(), 0u);
}

// A second hook on a target already hooked returns the first trampoline, writes no bytes and adds
// no record, so the count stays at one.
TEST_F(HookingTest, HookingTwiceReturnsTheSameTrampolineAndWritesNothing) {
  void* first = HookRoutine(reinterpret_cast<void*>(dz_rip_load), reinterpret_cast<void*>(Plus1000), "dz_rip_load");
  const auto patched = Bytes(reinterpret_cast<void*>(dz_rip_load));
  void* second = HookRoutine(reinterpret_cast<void*>(dz_rip_load), reinterpret_cast<void*>(Plus1000), "dz_rip_load");
  EXPECT_EQ(first, second);
  EXPECT_EQ(Bytes(reinterpret_cast<void*>(dz_rip_load)), patched);
  EXPECT_EQ(InlineHookCount(), 1u);
}

// dz_stub starts with a jump to dz_stub_real: its 6 bytes stay as they were while the first 8
// bytes of dz_stub_real change, and both entry points then reach the replacement.
TEST_F(HookingTest, AJumpStubIsFollowedToItsTarget) {
  const auto stub = Bytes(reinterpret_cast<void*>(dz_stub), 6);
  const auto real = Bytes(reinterpret_cast<void*>(dz_stub_real), 8);
  original = reinterpret_cast<Fn>(HookRoutine(reinterpret_cast<void*>(dz_stub), reinterpret_cast<void*>(Plus1000), "dz_stub"));
  EXPECT_EQ(Bytes(reinterpret_cast<void*>(dz_stub), 6), stub);
  EXPECT_NE(Bytes(reinterpret_cast<void*>(dz_stub_real), 8), real);
  EXPECT_EQ(dz_stub(1), 1008);
  EXPECT_EQ(dz_stub_real(1), 1008);
  EXPECT_EQ(original(1), 8);
  // Called here rather than left to TearDown, so that the restore of dz_stub_real can be checked.
  DZHookDone();
  EXPECT_EQ(Bytes(reinterpret_cast<void*>(dz_stub_real), 8), real);
}

int (*originalRand)() = nullptr;
int FixedRand() { return 42; }

TEST_F(HookingTest, ALibraryRoutineFarFromTheReplacementIsHooked) {
  // rand lives in a shared library far from FixedRand in this program, and it is looked up at run
  // time rather than called directly.
  void* randAddress = dlsym(RTLD_DEFAULT, "rand");
  ASSERT_NE(randAddress, nullptr);
  // Reseeding with 7 before each call makes the sequence repeat, so `expected` can be compared
  // with the trampoline's result and with rand after removal.
  std::srand(7);
  const int expected = std::rand();
  originalRand = reinterpret_cast<int (*)()>(HookRoutine(randAddress, reinterpret_cast<void*>(FixedRand), "rand"));
  EXPECT_EQ(std::rand(), 42);
  std::srand(7);
  EXPECT_EQ(originalRand(), expected);
  DZHookDone();
  std::srand(7);
  EXPECT_EQ(std::rand(), expected);
}

TEST_F(HookingTest, NullTargetsAndUnknownHooksAreRefused) {
  try {
    HookRoutine(nullptr, reinterpret_cast<void*>(Plus1000), "Nada");
    FAIL();
  } catch (const EProcNull& e) {
    EXPECT_STREQ(e.what(), "Cannot hook a null procedure (\"Nada\").");
  }
  // dz_call_first is not hooked at this point, so unhooking it returns false instead of throwing.
  EXPECT_FALSE(UnhookRoutine(reinterpret_cast<void*>(dz_call_first)));
  EXPECT_STREQ(EHookingError("X").what(), "Cannot hook the procedure \"X\".");
}

Fn realTarget = nullptr;
int LibReplacement(int x) { return realTarget(x) + 100; }

TEST_F(HookingTest, ImportHookPatchesEverySlotOfTheModuleAndIsUndone) {
  ASSERT_EQ(dz_call_one(5), 11);
  void* real = nullptr;
  // The empty name and the library that is not loaded sit beside the real importer in the list;
  // the call still succeeds, and `real` receives dz_lib_target's address.
  EXPECT_TRUE(HookImport({"libdzimport.so", "", "libnot-loaded.so"}, "libdzexport.so", "dz_lib_target",
                         reinterpret_cast<void*>(LibReplacement), false, false, &real));
  realTarget = reinterpret_cast<Fn>(real);
  EXPECT_EQ(real, reinterpret_cast<void*>(dz_lib_target));
  // dz_call_one(5) is 11 unhooked; with LibReplacement adding 100 it becomes 111.
  EXPECT_EQ(dz_call_one(5), 111);
  EXPECT_EQ(dz_call_two(5), 112);
  EXPECT_EQ(dz_call_pointer(5), 110);  // the address taken through the GOT too
  ASSERT_FALSE(SavedImports().empty());  // the linker may serve calls and the address from one GOT entry
  for (const TSaveDLLProc& s : SavedImports()) {
    EXPECT_EQ(s.NewTarget, reinterpret_cast<void*>(LibReplacement));
    EXPECT_EQ(s.ExportingLibrary, "libdzexport.so");
    EXPECT_EQ(FilePart(ModuleFileName(s.PatchedModule)), "libdzimport.so");
  }
  DZHookDone();
  EXPECT_TRUE(SavedImports().empty());
  EXPECT_EQ(dz_call_one(5), 11);
  EXPECT_EQ(dz_call_two(5), 12);
  EXPECT_EQ(dz_call_pointer(5), 10);
}

TEST_F(HookingTest, ImportHookErrors) {
  // The exporting library does not import its own routine.
  EXPECT_THROW(HookImport({"libdzexport.so"}, "libdzexport.so", "dz_lib_target", reinterpret_cast<void*>(LibReplacement),
                          false, false),
               EHookingError);
  // With the fifth argument true, the same refusal returns false instead of throwing.
  EXPECT_FALSE(HookImport({"libdzexport.so"}, "libdzexport.so", "dz_lib_target", reinterpret_cast<void*>(LibReplacement),
                          true, false));
  // A routine the exporter lacks throws EProcNull even with the fifth argument true.
  EXPECT_THROW(HookImport({"libdzimport.so"}, "libdzexport.so", "no_such_routine", reinterpret_cast<void*>(LibReplacement),
                          true, false),
               EProcNull);
  // With the sixth argument true, the patch is applied but left out of SavedImports.
  EXPECT_TRUE(HookImport({"libdzimport.so"}, "libdzexport.so", "dz_lib_target", reinterpret_cast<void*>(LibReplacement),
                         false, true, reinterpret_cast<void**>(&realTarget)));
  EXPECT_TRUE(SavedImports().empty());  // not recorded: left for the caller to undo
  EXPECT_EQ(dz_call_one(1), 103);
  // Undone by the caller, who patches the slots back to dz_lib_target itself.
  HookImport({"libdzimport.so"}, "libdzexport.so", "dz_lib_target", reinterpret_cast<void*>(dz_lib_target), false, true);
  EXPECT_EQ(dz_call_one(1), 3);
}

constexpr int SidesSlot = 2;  // the two destructor entries come first

TEST_F(HookingTest, VtableSlotIsHookedAndRestored) {
  Shape* square = MakeSquare();
  void** vtable = *reinterpret_cast<void***>(square);
  void* before = vtable[SidesSlot];
  // HookMethod returns the slot's previous value; hooking again with the same replacement still
  // returns the original, and UnhookMethod succeeds only once.
  EXPECT_EQ(HookMethod(vtable, SidesSlot, reinterpret_cast<void*>(NinetyNine)), before);
  EXPECT_EQ(CallSides(square), 99);
  EXPECT_EQ(HookMethod(vtable, SidesSlot, reinterpret_cast<void*>(NinetyNine)), before);  // already there
  EXPECT_TRUE(UnhookMethod(vtable, SidesSlot));
  EXPECT_FALSE(UnhookMethod(vtable, SidesSlot));
  EXPECT_EQ(vtable[SidesSlot], before);
  EXPECT_EQ(CallSides(square), 4);
  delete square;
}

TEST_F(HookingTest, DoneUndoesEveryKindOfHook) {
  Shape* square = MakeSquare();
  void** vtable = *reinterpret_cast<void***>(square);
  void* method = vtable[SidesSlot];
  const auto code = Bytes(reinterpret_cast<void*>(dz_call_first));
  HookMethod(vtable, SidesSlot, reinterpret_cast<void*>(NinetyNine));
  original = reinterpret_cast<Fn>(HookRoutine(reinterpret_cast<void*>(dz_call_first), reinterpret_cast<void*>(Plus1000), "dz_call_first"));
  HookRoutine(reinterpret_cast<void*>(dz_short_branch), reinterpret_cast<void*>(Plus1000), "dz_short_branch");
  HookImport({"libdzimport.so"}, "libdzexport.so", "dz_lib_target", reinterpret_cast<void*>(LibReplacement), false, false,
             reinterpret_cast<void**>(&realTarget));
  DZHookDone();
  EXPECT_EQ(vtable[SidesSlot], method);
  EXPECT_EQ(Bytes(reinterpret_cast<void*>(dz_call_first)), code);
  EXPECT_EQ(dz_short_branch(0), 100);
  EXPECT_EQ(dz_call_one(5), 11);
  EXPECT_EQ(InlineHookCount(), 0u);
  // Initialises again after the explicit DZHookDone, before TearDown calls it once more.
  DZHookInit();
  delete square;
}
}  // namespace
