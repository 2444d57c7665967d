// The leak detector's processing steps on lists built by hand: call sites cleaned to the
// x86-64 call instructions before them, equal leaks counted together, at most 1025 kept,
// an object's child blocks merged into it, and only leaks with a first call site reported.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/LeakProcessing.h"

using namespace dz;

namespace {
// Code bytes with call instructions in them; a word pointing just past one is a return address.
struct TCode {
  unsigned char bytes[64] = {};
  std::uintptr_t At(int offset) const { return reinterpret_cast<std::uintptr_t>(bytes) + static_cast<std::uintptr_t>(offset); }
};

TLeakProcessingContext Context() {
  TLeakProcessingContext c;
  c.Readable = [](std::uintptr_t, std::size_t) { return true; };
  c.ClassOf = [](const TTrackedBlockHeader& h) { return h.Kind == TBlockKind::Object ? std::string("TRecord") : std::string(); };
  return c;
}

TEST(LeakProcessing, CallSitesAreTheCallsBeforeReturnAddresses) {
  TCode code;
  // E8 rel32 to the start of the buffer, at 8..12; FF D0 (call rax) at 20..21; 41 FF D3
  // (call r11) at 30..32; FF 15 rel32 (call [rip+...]) at 40..45; plain bytes elsewhere.
  code.bytes[8] = 0xE8;
  const std::int32_t back = -13;
  std::memcpy(code.bytes + 9, &back, 4);
  code.bytes[20] = 0xFF, code.bytes[21] = 0xD0;
  code.bytes[30] = 0x41, code.bytes[31] = 0xFF, code.bytes[32] = 0xD3;
  code.bytes[40] = 0xFF, code.bytes[41] = 0x15;
  const std::int32_t slot = -46;
  std::memcpy(code.bytes + 42, &slot, 4);
  const TLeakProcessingContext c = Context();
  struct Case {
    int returnOffset;
    int callOffset;  // -1: not a call
  };
  const Case cases[] = {{13, 8}, {22, 20}, {33, 30}, {46, 40}, {60, -1}, {17, -1}};
  for (const Case& k : cases)
    EXPECT_EQ(CallSiteOf(code.At(k.returnOffset), c), k.callOffset < 0 ? 0u : code.At(k.callOffset)) << k.returnOffset;
  TLeakProcessingContext unreadable = c;
  unreadable.Readable = [&](std::uintptr_t address, std::size_t) { return address >= code.At(7); };
  EXPECT_EQ(CallSiteOf(code.At(13), unreadable), 0u) << "a relative call whose target cannot be read is refused";
  TLeakProcessingContext codeOnly = c;
  codeOnly.InCode = [&](std::uintptr_t address) { return address < code.At(20); };
  EXPECT_EQ(CallSiteOf(code.At(13), codeOnly), code.At(8));
  EXPECT_EQ(CallSiteOf(code.At(22), codeOnly), 0u) << "a word outside the modules' code is no return address";
}

// Blocks in memory of their own (header, then the caller's bytes), linked in order.
struct TList {
  std::vector<std::unique_ptr<std::uint64_t[]>> memory;
  std::vector<TTrackedBlockHeader*> blocks;
  TAllocatedList list;
  TTrackedBlockHeader* Add(std::int64_t size, std::vector<std::uintptr_t> sites, TBlockKind kind = TBlockKind::Data) {
    memory.push_back(std::make_unique<std::uint64_t[]>((TrackedHeaderSize + static_cast<std::size_t>(size)) / 8 + 2));
    auto* h = reinterpret_cast<TTrackedBlockHeader*>(memory.back().get());
    h->UserSize = h->GroupSize = size;
    h->GroupCount = 1;
    h->Kind = kind;
    for (std::size_t i = 0; i < sites.size() && i < LeakCallSites; ++i) h->CallSites[i] = sites[i];
    h->Signature = TrackedSignature;
    list.Append(h);
    blocks.push_back(h);
    return h;
  }
  // Stores the son's address in the father's bytes, at word `field`.
  static void Hold(TTrackedBlockHeader* father, int field, TTrackedBlockHeader* son) {
    void* address = son + 1;
    std::memcpy(reinterpret_cast<unsigned char*>(father + 1) + field * sizeof address, &address, sizeof address);
  }
  std::vector<std::string> Reported(const TLeakProcessingContext& c) {
    static std::vector<std::string>* out;
    std::vector<std::string> lines;
    out = &lines;
    TLeakHooks hooks;
    hooks.ReportAdd = [](const char* type, std::int64_t size, std::uint32_t count, const std::uintptr_t (&sites)[LeakCallSites]) {
      out->push_back(std::string(type) + " " + std::to_string(size) + " x" + std::to_string(count) + " @" +
                     std::to_string(sites[0]));
    };
    HandleAnyLeak(list, hooks, c);
    return lines;
  }
};

TEST(LeakProcessing, EqualLeaksCountTogetherAndSonsMergeIntoTheirObject) {
  const TLeakProcessingContext c = Context();
  TList l;
  for (int i = 0; i < 3; ++i) l.Add(40, {100, 500});           // three blocks from one statement
  l.Add(40, {200, 500});                                        // the same size from another
  l.Add(24, {300, 600}, TBlockKind::Object);                    // an object made at 300 ...
  l.Add(16, {900, 310, 600});                                   // ... its constructor's blocks return just after 300
  l.Add(8, {950, 310, 600});
  l.Add(8, {0});                                                // no call site: never reported
  // A constructor inlined where the object is made: its blocks' first call site follows
  // the object's own closely; only the one whose address the object holds is its son.
  TTrackedBlockHeader* inlined = l.Add(32, {400, 600}, TBlockKind::Object);
  TList::Hold(inlined, 1, l.Add(24, {412, 600}));
  l.Add(56, {420, 600});  // made by the same statement's code, but not held: a leak of its own
  CountAllLeaks(l.list);
  RemoveLeaksSons(l.list);
  EXPECT_EQ(l.Reported(c), (std::vector<std::string>{"Data 120 x3 @100", "Data 40 x1 @200", "TRecord 48 x1 @300",
                                                     "TRecord 56 x1 @400", "Data 56 x1 @420"}));
  EXPECT_EQ(l.blocks[0]->UserSize, 40) << "the block's own size stays: it may still be released";
  EXPECT_EQ(l.blocks[0]->Signature, TrackedSignature);
}

TEST(LeakProcessing, AtMost1025BlocksAreCarriedOn) {
  TList l;
  for (int i = 0; i < 1100; ++i) l.Add(8, {static_cast<std::uintptr_t>(1000 + i)});
  RemoveExtraLeaks(l.list);
  EXPECT_EQ(l.Reported(Context()).size(), 1025u);
  EXPECT_EQ(l.blocks[1024]->State, TBlockState::Live);
  EXPECT_EQ(l.blocks[1025]->State, TBlockState::Dropped);
}
}  // namespace

namespace {
TEST(LeakProcessing, BlocksNotThePrograms_AreSetAsideBeforeTheBound) {
  // The libraries and the crash reporter make many blocks before the program's own code
  // runs; the 1025 kept must be the program's.
  TList l;
  for (int i = 0; i < 1100; ++i) l.Add(8, {static_cast<std::uintptr_t>(5000 + i)});  // a library's
  l.Add(40, {100});
  l.Add(48, {200});
  TLeakProcessingContext c = Context();
  c.ProgramBlock = [](const TTrackedBlockHeader& h) { return h.CallSites[0] < 1000; };
  PurgeInvalidLeaks(l.list, c);
  RemoveExtraLeaks(l.list);
  EXPECT_EQ(l.Reported(c), (std::vector<std::string>{"Data 40 x1 @100", "Data 48 x1 @200"}));
}
}  // namespace
