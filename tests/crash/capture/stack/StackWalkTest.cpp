// Walking stacks held as byte images of 32-bit and 64-bit code, with a table resolver.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "ImageMemory.h"
#include "capture/stack/StackWalker.h"

using namespace dz;

namespace {
// Answers from a table: addresses listed get their names, others are module-only.
class TableResolver : public TAddressResolver {
 public:
  // A listed address's entry: the kind and names copied into the resolved entry, with routineLine
  // and line left at 0 when a case gives only a kind and a routine.
  struct Name {
    TEntryKind kind;
    std::string routine;
    std::uint32_t routineLine = 0;
    std::uint32_t line = 0;
  };
  // Keyed by exact code address; only an exact match names an entry, and every other address stays
  // ModuleOnly.
  std::map<std::uintptr_t, Name> names;
  int module = 0;  // the one module of the image

  // Starts from an empty entry on each call, so nothing from an earlier resolve survives; every
  // entry gets the address of the field module as its module, the same for all entries, and a unit
  // name only when the address is listed.
  void Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& e) override {
    e = TStackEntry{};
    e.Module = reinterpret_cast<const TVaviroModuleInfo*>(&module);
    e.CodeAddress = address;
    e.Thread = thread;
    e.Live = live;
    e.AtFailure = atFailure;
    e.Kind = TEntryKind::ModuleOnly;
    if (auto it = names.find(address); it != names.end()) {
      e.Kind = it->second.kind;
      e.UnitText = "Unit1.pas";
      e.RoutineText = it->second.routine;
      e.RoutineLine = it->second.routineLine;
      e.SourceLine = it->second.line;
    }
  }
};

// Bases of the two images SetUp maps: 0x1000 bytes of code filled with one repeated byte, and
// 0x400 zeroed bytes of stack, so only values a test writes there can look like return addresses.
constexpr std::uintptr_t Code = 0x401000;
constexpr std::uintptr_t Stack = 0x12F000;

class StackWalk32 : public testing::Test {
 protected:
  void SetUp() override {
    memory.Map(Code, Bytes(0x1000, 0x90));
    memory.Map(Stack, Bytes(0x400, 0));
  }
  // Walks the stack image and returns the visible entries' addresses, most recent first.
  std::vector<std::uintptr_t> Walk(std::uintptr_t failure = 0, TCodeMode mode = TCodeMode::Bits32) {
    list.Clear();
    // The range is the whole mapped stack image, Stack up to Stack + 0x400; a failure of 0 adds no
    // failure entry, which is why cases with a rejected call leave nothing visible.
    TWalkRequest request{failure, Stack, Stack + 0x400, 7, true, mode};
    WalkStack(list, request, memory, resolver);
    std::vector<std::uintptr_t> visible;
    // Hidden entries stay in list but are left out here, so list indices and the returned vector
    // can differ, as in AdjacentDuplicates.
    for (std::size_t i = 0; i < list.Count(); ++i)
      if (list[i].Kind != TEntryKind::Hidden) visible.push_back(list[i].CodeAddress);
    return visible;
  }
  ImageMemory memory;
  TableResolver resolver;
  TVaviroStackList list;
};

TEST_F(StackWalk32, ValuesThatAreNoReturnAddressesLeaveOnlyTheFailure) {
  memory.Put32(Stack + 0x10, 0x12345678);      // unmapped
  memory.Put32(Stack + 0x14, Code + 0x100);    // after nothing that calls
  memory.Put32(Stack + 0x18, Stack + 0x20);    // a stack address
  // Each of the three values is rejected, so the list holds just the failure address passed in,
  // and that entry is marked AtFailure.
  EXPECT_EQ(Walk(Code + 0x42), (std::vector<std::uintptr_t>{Code + 0x42}));
  EXPECT_TRUE(list[0].AtFailure);
}

TEST_F(StackWalk32, CallEncodingsEndingAtTheValue) {
  struct Case {
    const char* what;
    Bytes code;  // ending right before the return address
    int start;   // call start relative to the return address, 0: rejected
  };
  const Case cases[] = {
      {"call ebx", {0xFF, 0xD3}, -2},
      {"call [esi]", {0xFF, 0x16}, -2},
      {"call [ebp+8] without a load before", {0x90, 0x90, 0x90, 0xFF, 0x55, 0x08}, 0},
      {"call [eax+8] after mov eax,[..]", {0x8B, 0x45, 0xFC, 0xFF, 0x50, 0x08}, -3},
      {"call [eax+disp32]", {0xFF, 0x90, 0x10, 0x00, 0x00, 0x00}, -6},
      {"call [esp]", {0xFF, 0x14, 0x24}, -3},
      {"call [esp+8]", {0xFF, 0x54, 0x24, 0x08}, -4},
      {"call [esp+disp32]", {0xFF, 0x94, 0x24, 0x10, 0x00, 0x00, 0x00}, -7},
      {"call [readable pointer]", {0xFF, 0x15, 0x00, 0x12, 0x40, 0x00}, -6},
      {"call [unreadable pointer]", {0xFF, 0x15, 0x00, 0x00, 0x00, 0x70}, 0},
      {"call rel32 to readable code", {0xE8, 0x00, 0x01, 0x00, 0x00}, -5},
      {"call rel32 to nowhere", {0xE8, 0x00, 0x00, 0x00, 0x30}, 0},
  };
  for (const Case& c : cases) {
    // SetUp is called again so each case maps the images afresh before its bytes are written.
    SetUp();
    const std::uintptr_t r = Code + 0x200;
    // The call bytes end exactly at r, so a call of n bytes starts at r - n, the case's start of
    // -n; for the case after a load, -3 is the call alone, with the load in the three bytes before
    // it.
    memory.Put(r - c.code.size(), c.code);
    memory.Put(r, {0xCC});  // the byte at the return address itself does not matter
    memory.Put32(Stack + 0x40, static_cast<std::uint32_t>(r));
    const auto visible = Walk();
    if (c.start == 0) {
      EXPECT_TRUE(visible.empty()) << c.what;
    } else {
      ASSERT_FALSE(visible.empty()) << c.what;
      // The call site is the last visible entry; a direct call can also add its target before it,
      // as the stub test shows.
      EXPECT_EQ(visible.back(), r + c.start) << c.what;
    }
  }
}

TEST_F(StackWalk32, DirectCallThroughAStubNamesTheStubsTarget) {
  // r is the return address after a five-byte call at r - 5; the stub holds two bytes and then the
  // address of pointer, which in turn holds target.
  const std::uintptr_t stub = Code + 0x300, target = Code + 0x500, pointer = Code + 0x600, r = Code + 0x105;
  memory.Put(stub, {0xFF, 0x25});
  memory.Put32(stub + 2, static_cast<std::uint32_t>(pointer));
  memory.Put32(pointer, static_cast<std::uint32_t>(target));
  memory.Put(target, {0x55, 0x8B, 0xEC, 0x90, 0x90});
  memory.Put(r - 5, {0xE8});
  // The displacement counts from r, the end of the call, so r + (stub - r) lands on stub.
  memory.Put32(r - 4, static_cast<std::uint32_t>(stub - r));
  memory.Put32(Stack + 0x20, static_cast<std::uint32_t>(r));
  // The stub is looked through: the callee entry is target, listed before the call site, and the
  // stub itself gets no entry.
  EXPECT_EQ(Walk(), (std::vector<std::uintptr_t>{target, r - 5}));
  EXPECT_EQ(ResolveJumpStub(memory, stub, TCodeMode::Bits32), target);
  // An address that holds no stub comes back unchanged.
  EXPECT_EQ(ResolveJumpStub(memory, target, TCodeMode::Bits32), target);
}

TEST_F(StackWalk32, AdjacentDuplicatesLeaveTheLaterOne) {
  const std::uintptr_t r = Code + 0x200;
  memory.Put(r - 2, {0xFF, 0xD3});
  resolver.names[r - 2] = {TEntryKind::RoutineOnly, "Execute"};
  memory.Put32(Stack + 0x20, static_cast<std::uint32_t>(r));
  // The same return address in two adjacent slots: both entries stay in the list, the one walked
  // first, from Stack + 0x20, turns Hidden and the one from Stack + 0x24 keeps its kind.
  memory.Put32(Stack + 0x24, static_cast<std::uint32_t>(r));
  Walk();
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0].Kind, TEntryKind::Hidden);
  EXPECT_EQ(list[1].Kind, TEntryKind::RoutineOnly);
}

TEST_F(StackWalk32, StaleValuesBeforeAProceduresEntryPointAreHidden) {
  // Most recent first: a return inside Proc (line 3 of it), a stale value in Other,
  // then a direct call of Proc whose entry point comes before the call's entry.
  const std::uintptr_t inProc = Code + 0x520, stale = Code + 0x700, proc = Code + 0x500, call = Code + 0x105;
  memory.Put(inProc - 2, {0xFF, 0xD0});
  memory.Put(stale - 2, {0xFF, 0xD1});
  memory.Put(proc, {0x55, 0x8B, 0xEC, 0x90, 0x90});
  memory.Put(call - 5, {0xE8});
  memory.Put32(call - 4, static_cast<std::uint32_t>(proc - call));
  resolver.names[inProc - 2] = {TEntryKind::Line, "Proc", 3, 13};
  resolver.names[stale - 2] = {TEntryKind::Line, "Other", 2, 40};
  resolver.names[proc] = {TEntryKind::Line, "Proc", 0, 10};
  resolver.names[call - 5] = {TEntryKind::Line, "Caller", 4, 90};
  memory.Put32(Stack + 0x10, static_cast<std::uint32_t>(inProc));
  memory.Put32(Stack + 0x14, static_cast<std::uint32_t>(stale));
  memory.Put32(Stack + 0x18, static_cast<std::uint32_t>(call));
  // stale is dropped from view, and proc, the target of the call at call - 5, is put between the
  // return inside Proc and that call.
  EXPECT_EQ(Walk(), (std::vector<std::uintptr_t>{inProc - 2, proc, call - 5}));
}

TEST_F(StackWalk32, OnlyTheFirst102400BytesAreWalked) {
  // A second stack image just over StackWindow bytes long, so a slot can lie beyond the walked
  // window.
  memory.Map(0x200000, Bytes(StackWindow + 0x100, 0));
  const std::uintptr_t r = Code + 0x200;
  memory.Put(r - 2, {0xFF, 0xD3});
  memory.Put32(0x200000 + StackWindow + 0x10, static_cast<std::uint32_t>(r));
  TWalkRequest request{0, 0x200000, 0x200000 + StackWindow + 0x100, 1, true, TCodeMode::Bits32};
  WalkStack(list, request, memory, resolver);
  // The only value sits at StackWindow + 0x10, past the window, so nothing is found.
  EXPECT_EQ(list.Count(), 0u);
  // StackWindow - 4 is the last four-byte slot inside the window, so this value is walked.
  memory.Put32(0x200000 + StackWindow - 4, static_cast<std::uint32_t>(r));
  WalkStack(list, request, memory, resolver);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(StackWalk32, UnreadableStretchesAreSkipped) {
  // The stack range runs past the mapped image: the walk still finds what is readable.
  const std::uintptr_t r = Code + 0x200;
  memory.Put(r - 2, {0xFF, 0xD3});
  memory.Put32(Stack + 0x3FC, static_cast<std::uint32_t>(r));
  // The range ends at Stack + 0x2000 while the image ends at Stack + 0x400; the value sits in the
  // last mapped slot, Stack + 0x3FC.
  TWalkRequest request{0, Stack + 0x300, Stack + 0x2000, 1, true, TCodeMode::Bits32};
  WalkStack(list, request, memory, resolver);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(StackWalk32, CodeOf64BitsUsesEightByteSlotsRexAndRipRelativePointers) {
  const std::uintptr_t r1 = Code + 0x200, r2 = Code + 0x300, pointer = Code + 0x800;
  memory.Put(r1 - 3, {0x41, 0xFF, 0xD3});  // call r11
  memory.Put(r2 - 6, {0xFF, 0x15});        // call [rip + d]
  // The displacement counts from r2, the end of the six-byte call, so r2 plus it lands on pointer,
  // inside mapped code.
  memory.Put32(r2 - 4, static_cast<std::uint32_t>(pointer - r2));
  // Eight-byte slots: the two return addresses fill Stack + 0x10 and Stack + 0x18 back to back.
  memory.Put64(Stack + 0x10, r1);
  memory.Put64(Stack + 0x18, r2);
  EXPECT_EQ(Walk(0, TCodeMode::Bits64), (std::vector<std::uintptr_t>{r1 - 3, r2 - 6}));
}

TEST(StackList, HoldsAtMost1025Entries) {
  TVaviroStackList list;
  // 2000 adds leave the count at 1025, the most the list holds.
  for (int i = 0; i < 2000; ++i) list.Add({});
  EXPECT_EQ(list.Count(), 1025u);
  TStackEntry e;
  e.RoutineText = "@Proc";
  // NormaliseNames turns the leading @ of this routine name into _.
  NormaliseNames(e);
  EXPECT_EQ(e.RoutineText, "_Proc");
}
}  // namespace
