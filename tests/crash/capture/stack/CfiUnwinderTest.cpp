// Unwinding by call-frame information: a small hand-made .eh_frame (every row rule the
// compilers emit that the walk depends on), and this process's own stack against the
// run time's backtrace().
#include <gtest/gtest.h>

#include <execinfo.h>
#include <ucontext.h>

#include "ImageMemory.h"
#include "capture/stack/CfiUnwinder.h"
#include "capture/stack/FrameWalker.h"
#include "capture/stack/ThreadsList.h"

namespace {
constexpr std::uintptr_t Code = 0x10000, Header = 0x20000, Frames = 0x20100, Stack = 0x7000;

void U8(Bytes& b, std::uint8_t v) { b.push_back(v); }
void U32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Append(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }

// A CIE ("zR": pc-relative 32-bit pointers; CFA = rsp+8, return address at CFA-8) and
// FDEs for three functions of 0x100 bytes:
//   F  push rbp at +1, frame pointer from +4, an early return at +0x24 framed by
//      remember_state / restore_state, so the frame pointer rule comes back at +0x25;
//   G  its CFA an expression (rsp + 24), with four bytes of augmentation data (an LSDA);
//   H  the thread's first frame: the return address is undefined.
// .eh_frame_hdr indexes them.
class Tables : public TUnwindTables {
 public:
  std::uintptr_t FrameHeaderFor(std::uintptr_t pc) const override { return pc >= Code && pc < Code + 0x1000 ? Header : 0; }
};

ImageMemory Image() {
  Bytes frames;
  Bytes cie{0, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x1B, 0x0C, 7, 8, 0x90, 1};
  cie[0] = static_cast<std::uint8_t>(cie.size() - 4);
  frames = cie;
  std::vector<std::uintptr_t> fdes;
  const auto fde = [&](std::uintptr_t start, Bytes augmentation, Bytes instructions) {
    const std::uintptr_t at = Frames + frames.size();
    fdes.push_back(at);
    Bytes f;
    U32(f, 0);
    U32(f, static_cast<std::uint32_t>(at + 4 - Frames));  // back to the CIE
    U32(f, static_cast<std::uint32_t>(start - (at + 8)));
    U32(f, 0x100);
    U8(f, static_cast<std::uint8_t>(augmentation.size()));
    f.insert(f.end(), augmentation.begin(), augmentation.end());
    f.insert(f.end(), instructions.begin(), instructions.end());
    const auto length = static_cast<std::uint32_t>(f.size() - 4);
    std::memcpy(f.data(), &length, 4);
    frames.insert(frames.end(), f.begin(), f.end());
  };
  fde(Code, {}, {0x41, 0x0E, 16, 0x86, 2, 0x43, 0x0D, 6, 0x02, 0x20, 0x0A, 0x0C, 7, 8, 0x41, 0x0B});
  fde(Code + 0x100, {0xAA, 0xBB, 0xCC, 0xDD}, {0x0F, 2, 0x77, 24});
  fde(Code + 0x200, {}, {0x07, 16});
  U32(frames, 0);  // the terminator

  Bytes header{1, 0x1B, 0x03, 0x3B};
  U32(header, static_cast<std::uint32_t>(Frames - (Header + 4)));
  U32(header, static_cast<std::uint32_t>(fdes.size()));
  for (std::size_t i = 0; i < fdes.size(); ++i) {
    U32(header, static_cast<std::uint32_t>(Code + 0x100 * i - Header));
    U32(header, static_cast<std::uint32_t>(fdes[i] - Header));
  }
  ImageMemory memory;
  memory.Map(Header, header);
  memory.Map(Frames, frames);
  memory.Map(Stack, Bytes(0x1000, 0));
  return memory;
}

struct StepCase {
  const char* name;
  std::uintptr_t pc;
  bool exact;
  std::uintptr_t cfa;  // from rsp = Stack + 0x100 and rbp = Stack + 0x200
  bool rbpRestored;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class CfiStep : public testing::TestWithParam<StepCase> {};

TEST_P(CfiStep, GivesTheCallersRegisters) {
  const StepCase& c = GetParam();
  ImageMemory memory = Image();
  memory.Put64(c.cfa - 8, Code + 0x777);   // the return address
  memory.Put64(c.cfa - 16, 0xBEEF);        // the saved frame pointer
  TUnwindRegisters r;
  r.Set(DwarfRip, c.pc);
  r.Set(DwarfRsp, Stack + 0x100);
  r.Set(DwarfRbp, Stack + 0x200);
  r.Set(3, 0x33);  // rbx: no rule, so the caller has the same
  bool exact = c.exact;
  ASSERT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Stepped);
  EXPECT_EQ(r.Sp(), c.cfa);
  EXPECT_EQ(r.Pc(), Code + 0x777);
  EXPECT_EQ(r.value[DwarfRbp], c.rbpRestored ? 0xBEEFu : Stack + 0x200);
  EXPECT_EQ(r.value[3], 0x33u);
  EXPECT_FALSE(exact) << "the caller's pc is a return address";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CfiStep,
    testing::Values(StepCase{"AtEntry", Code, true, Stack + 0x108, false},
                    StepCase{"AfterPushRbp", Code + 2, true, Stack + 0x110, true},
                    StepCase{"FramePointerRule", Code + 0x10, true, Stack + 0x210, true},
                    StepCase{"EarlyReturnBetweenRememberAndRestore", Code + 0x24, true, Stack + 0x108, true},
                    StepCase{"RestoreStateBringsTheFramePointerRuleBack", Code + 0x30, true, Stack + 0x210, true},
                    // A return address just after F's early return belongs to the call before it.
                    StepCase{"ReturnAddressLooksUpTheByteBefore", Code + 0x25, false, Stack + 0x108, true},
                    StepCase{"ExpressionAfterAugmentationData", Code + 0x140, true, Stack + 0x118, false}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST(CfiStep, EndsAtTheFirstFrameAndLosesCodeWithoutTables) {
  ImageMemory memory = Image();
  TUnwindRegisters r;
  r.Set(DwarfRsp, Stack + 0x100);
  bool exact = true;
  r.Set(DwarfRip, Code + 0x205);
  EXPECT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Outermost) << "return address undefined";
  r.Set(DwarfRip, Code + 0x350);
  EXPECT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Lost) << "past the last FDE's range";
  r.Set(DwarfRip, 0x99999);
  EXPECT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Lost) << "no table at all";
  // A stack that cannot be read where the return address should be.
  r.Set(DwarfRip, Code + 0x10);
  r.Set(DwarfRbp, 0x500000);
  EXPECT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Lost);
}

TEST(CfiStep, DamagedTablesAreLostNotFollowed) {
  ImageMemory memory = Image();
  memory.Put32(Frames + 4, 0x12345);  // the CIE's id is no longer 0
  TUnwindRegisters r;
  r.Set(DwarfRip, Code + 0x10);
  r.Set(DwarfRsp, Stack + 0x100);
  r.Set(DwarfRbp, Stack + 0x200);
  bool exact = true;
  EXPECT_EQ(UnwindStep(memory, Tables(), r, exact), TUnwindResult::Lost);
}

// --- This process's own stack ----------------------------------------------------------

struct Recorder : TAddressResolver {
  void Resolve(std::uintptr_t address, std::uint32_t, bool atFailure, bool, TStackEntry& entry) override {
    entry = TStackEntry{};
    entry.CodeAddress = address;
    entry.AtFailure = atFailure;
    entry.Kind = TEntryKind::ModuleOnly;
  }
};

struct LiveWalk {
  TVaviroStackList list;
  std::vector<std::uintptr_t> returns;  // backtrace()'s return addresses, from the walking frame's caller
};

__attribute__((noinline)) void WalkHere(LiveWalk& w, bool tables) {
  ucontext_t context;
  getcontext(&context);
  void* frames[128];
  const int n = backtrace(frames, 128);
  for (int i = 1; i < n; ++i) w.returns.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  TLiveMemory memory;
  const TLoadedUnwindTables loaded;
  struct None : TUnwindTables {
    std::uintptr_t FrameHeaderFor(std::uintptr_t) const override { return 0; }
  } none;
  Recorder resolver;
  const TFrameWalkRequest request{RegistersOf(context), 0, CurrentStackBase(), 1};
  WalkFrames(w.list, request, memory, tables ? static_cast<const TUnwindTables&>(loaded) : none, resolver);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void Middle(LiveWalk& w, bool tables) {
  WalkHere(w, tables);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void Outer(LiveWalk& w, bool tables) {
  Middle(w, tables);
  asm volatile("" ::: "memory");
}

TEST(CfiLiveWalk, GivesTheRunTimesFramesEachAtItsCallInstruction) {
  LiveWalk w;
  Outer(w, true);
  // Entry 0 is where the walk began; the others are call sites, one per frame of
  // backtrace() (which unwinds with the same tables), the call ending at its return address.
  ASSERT_EQ(w.list.Count(), w.returns.size() + 1);
  for (std::size_t i = 0; i < w.returns.size(); ++i) {
    const std::uintptr_t call = w.list[i + 1].CodeAddress;
    EXPECT_LT(call, w.returns[i]) << i;
    EXPECT_LE(w.returns[i] - call, 15u) << i;
  }
}

TEST(CfiLiveWalk, WithoutTablesTheRawScanGoesOn) {
  LiveWalk w;
  Outer(w, false);
  ASSERT_GT(w.list.Count(), 3u) << "the scan found the callers' return addresses";
  bool middle = false;
  for (std::size_t i = 1; i < w.list.Count(); ++i)
    for (std::uintptr_t r : w.returns)
      if (w.list[i].CodeAddress < r && r - w.list[i].CodeAddress <= 15) middle = true;
  EXPECT_TRUE(middle);
}
}  // namespace
