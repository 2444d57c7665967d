#include "diagnostics/LeakProcessing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dz {

namespace {
bool Live(const TTrackedBlockHeader* h) { return h->State == TBlockState::Live; }

template <typename Visit>
void ForEach(TAllocatedList& list, Visit visit) {
  for (TTrackedBlockHeader* h = list.First; h; h = h->NextBlock) visit(h);
}

std::uint8_t Byte(std::uintptr_t address) { return *reinterpret_cast<const std::uint8_t*>(address); }
std::int32_t Int32(std::uintptr_t address) {
  std::int32_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}

// Drops the first live object of class `name`, or the first live data block of `size`.
bool DropObject(TAllocatedList& list, const TLeakProcessingContext& c, const std::string& name) {
  for (TTrackedBlockHeader* h = list.First; h; h = h->NextBlock)
    if (Live(h) && h->Kind == TBlockKind::Object && c.ClassOf(*h) == name) {
      h->State = TBlockState::Dropped;
      return true;
    }
  return false;
}

void DropData(TAllocatedList& list, std::int64_t size) {
  for (TTrackedBlockHeader* h = list.First; h; h = h->NextBlock)
    if (Live(h) && h->Kind == TBlockKind::Data && h->UserSize == size) {
      h->State = TBlockState::Dropped;
      return;
    }
}

// The leaks every process of this kind has and that are none of the program's: the C++
// run time's and the toolkit's own per-process objects. One table: (class, how many; 0
// for all of them).
struct TLibraryLeak {
  const char* ClassName;
  int Count;
};
constexpr TLibraryLeak LibraryLeaks[] = {
    {"QThreadData", 1},
    {"QAdoptedThread", 1},
    {"std::locale::_Impl", 0},
};

// Removes zeros from an array of call sites, keeping the order, zero-filling the end.
void Compact(std::uintptr_t (&sites)[LeakCallSites]) {
  int to = 0;
  for (int i = 0; i < LeakCallSites; ++i)
    if (sites[i]) sites[to++] = sites[i];
  for (; to < LeakCallSites; ++to) sites[to] = 0;
}

}  // namespace

void CleanCallSites(std::uintptr_t (&sites)[LeakCallSites], const TLeakProcessingContext& c) {
  for (std::uintptr_t& v : sites) v = v ? CallSiteOf(v, c) : 0;
  Compact(sites);
  // The allocation functions' own frames lead every stack; the caller's call comes after.
  int lead = 0;
  while (lead < LeakCallSites && sites[lead] && c.InAllocator && c.InAllocator(sites[lead])) sites[lead++] = 0;
  Compact(sites);
}

namespace {
bool HasPairAfterFirst(const std::uintptr_t (&sites)[LeakCallSites], std::uintptr_t first, std::uintptr_t second,
                       bool nearFirst) {
  for (int i = 1; i + 1 < LeakCallSites; ++i) {
    const bool firstMatches = nearFirst ? sites[i] > first && sites[i] - first <= 64 : sites[i] == first;
    if (firstMatches && sites[i + 1] == second && second) return true;
  }
  return false;
}

// Whether the father's bytes hold the son's address, as a field the constructor set.
bool PointsTo(const TTrackedBlockHeader* father, const TTrackedBlockHeader* son) {
  constexpr std::int64_t MostScanned = 4096;
  const auto* bytes = reinterpret_cast<const unsigned char*>(father + 1);
  const auto target = reinterpret_cast<std::uintptr_t>(son + 1);
  const std::int64_t size = std::min(father->UserSize, MostScanned);
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(sizeof target) <= size; at += sizeof target) {
    std::uintptr_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if (word == target) return true;
  }
  return false;
}

bool IsSon(const TTrackedBlockHeader* father, const TTrackedBlockHeader* son) {
  // A constructor's allocations return into the statement that created the object: the
  // constructor's call follows its "new" closely, and the caller's frames above agree.
  if (father->CallSites[0] && HasPairAfterFirst(son->CallSites, father->CallSites[0], father->CallSites[1], true))
    return true;
  // A constructor inlined into that statement calls the allocator from there itself: the
  // son's first call site follows the father's, and the object holds the son's address.
  const std::uintptr_t first = father->CallSites[0];
  if (first && son->CallSites[0] > first && son->CallSites[0] - first <= 64 && son->CallSites[1] == father->CallSites[1] &&
      PointsTo(father, son))
    return true;
  return father->CallSites[0] == father->FrameReturns[0] && father->FrameReturns[0] &&
         HasPairAfterFirst(son->FrameReturns, father->FrameReturns[0], father->FrameReturns[1], false);
}

void MergeSons(TAllocatedList& list, TTrackedBlockHeader* father, int depth) {
  if (depth > 8) return;
  for (TTrackedBlockHeader* son = father->NextBlock; son; son = son->NextBlock) {
    if (!Live(son) || !IsSon(father, son)) continue;
    MergeSons(list, son, depth + 1);
    father->GroupSize += son->GroupSize;
    son->State = TBlockState::Dropped;
  }
}

template <typename Step>
bool RunStep(const char* name, Step step) {
  try {
    step();
    return true;
  } catch (...) {
    std::fprintf(stderr, "Error: Error in DZLeaks \"%s\" section.\n", name);
    return false;
  }
}
}  // namespace

void PurgeInvalidLeaks(TAllocatedList& list, const TLeakProcessingContext& c) {
  // Objects are told from data by their first word: a pointer into a class's vtable.
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (Live(h)) h->Kind = c.ClassOf && !c.ClassOf(*h).empty() ? TBlockKind::Object : TBlockKind::Data;
  });
  if (c.Has(TLeakOption::IgnoreLibraryLeaks)) {
    for (const TLibraryLeak& leak : LibraryLeaks) {
      if (leak.Count == 0) {
        while (DropObject(list, c, leak.ClassName)) {
        }
      } else {
        for (int i = 0; i < leak.Count; ++i) DropObject(list, c, leak.ClassName);
      }
    }
  }
  if (c.ProgramBlock)
    ForEach(list, [&](TTrackedBlockHeader* h) {
      if (Live(h) && !c.ProgramBlock(*h)) h->State = TBlockState::Dropped;
    });
  // A window still alive at the end holds the toolkit's own blocks of 60 and 32 bytes.
  bool window = false;
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (Live(h) && h->Kind == TBlockKind::Object && c.DerivesFrom && c.DerivesFrom(*h, "QWidget")) window = true;
  });
  if (window) {
    DropData(list, 60);
    DropData(list, 32);
    DropData(list, 32);
  }
}

void RemoveExtraLeaks(TAllocatedList& list, std::size_t keep) {
  std::size_t live = 0;
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (!Live(h)) return;
    if (live >= keep) h->State = TBlockState::Dropped;
    else ++live;
  });
}

std::uintptr_t CallSiteOf(std::uintptr_t v, const TLeakProcessingContext& c) {
  if (v < 8 || (c.InCode && !c.InCode(v)) || !c.Readable(v - 7, 7)) return 0;
  const auto at = [v](int back) { return Byte(v - static_cast<std::uintptr_t>(back)); };
  const auto rex = [&](int back) { return back <= 7 && (at(back) & 0xF0) == 0x40; };
  if (at(5) == 0xE8) {
    const std::uintptr_t target = v + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Int32(v - 4)));
    return c.Readable(target, 1) ? v - 5 : 0;
  }
  const auto withRex = [&](int back) { return back < 7 && rex(back + 1) ? v - static_cast<std::uintptr_t>(back + 1) : v - static_cast<std::uintptr_t>(back); };
  if (at(2) == 0xFF && at(1) >= 0xD0 && at(1) <= 0xD7) return withRex(2);
  if (at(2) == 0xFF && ((at(1) >= 0x10 && at(1) <= 0x13) || at(1) == 0x16 || at(1) == 0x17)) return withRex(2);
  if (at(3) == 0xFF && ((at(2) >= 0x50 && at(2) <= 0x53) || (at(2) >= 0x55 && at(2) <= 0x57))) return withRex(3);
  if (at(6) == 0xFF && ((at(5) >= 0x90 && at(5) <= 0x93) || (at(5) >= 0x95 && at(5) <= 0x97))) return withRex(6);
  if (at(3) == 0xFF && at(2) == 0x14 && at(1) == 0x24) return withRex(3);
  if (at(4) == 0xFF && at(3) == 0x54 && at(2) == 0x24) return withRex(4);
  if (at(7) == 0xFF && at(6) == 0x94 && at(5) == 0x24) return v - 7;
  if (at(6) == 0xFF && at(5) == 0x15) {
    // On x86-64 the address is relative to the next instruction.
    const std::uintptr_t slot = v + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Int32(v - 4)));
    return c.Readable(slot, 8) ? v - 6 : 0;
  }
  return 0;
}

void PurgeCallStacks(TAllocatedList& list, const TLeakProcessingContext& c) {
  ForEach(list, [&](TTrackedBlockHeader* h) {
    CleanCallSites(h->CallSites, c);
    CleanCallSites(h->FrameReturns, c);
    if (!h->CallSites[0]) std::memcpy(h->CallSites, h->FrameReturns, sizeof h->CallSites);
  });
}

void CountAllLeaks(TAllocatedList& list) {
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (!Live(h)) return;
    h->GroupSize = h->UserSize;
    h->GroupCount = 1;
    for (TTrackedBlockHeader* later = h->NextBlock; later; later = later->NextBlock) {
      if (!Live(later) || later->CallSites[0] != h->CallSites[0] || later->UserSize != h->UserSize) continue;
      h->GroupSize += later->UserSize;
      later->State = TBlockState::Dropped;
      ++h->GroupCount;
    }
  });
}

void RemoveLeaksSons(TAllocatedList& list) {
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (Live(h) && h->Kind == TBlockKind::Object) MergeSons(list, h, 0);
  });
}

void HandleAnyLeak(TAllocatedList& list, const TLeakHooks& hooks, const TLeakProcessingContext& c) {
  bool started = false;
  ForEach(list, [&](TTrackedBlockHeader* h) {
    if (!Live(h) || !h->CallSites[0]) return;
    try {
      if (!started && hooks.ReportStart) hooks.ReportStart();
      started = true;
      const std::string type = h->Kind == TBlockKind::Object && c.ClassOf ? c.ClassOf(*h) : std::string("Data");
      if (hooks.ReportAdd) hooks.ReportAdd(type.c_str(), h->GroupSize, h->GroupCount, h->CallSites);
    } catch (...) {
      // A hook's failure is swallowed; a failed start is tried again at the next leak.
    }
  });
  if (started && hooks.ReportEnd) hooks.ReportEnd();
}

void ProcessLeaks(TAllocatedList& list, const TLeakHooks& hooks, const TLeakProcessingContext& c) {
  if (!list.First) return;
  list.Acquire();
  ForEach(list, [](TTrackedBlockHeader* h) { EndFrameReturns(*h); });
  RunStep("PurgeInvalidLeaks", [&] { PurgeInvalidLeaks(list, c); }) &&
      RunStep("RemoveExtraLeaks", [&] { RemoveExtraLeaks(list); }) &&
      RunStep("PurgeCallStacks", [&] { PurgeCallStacks(list, c); }) &&
      RunStep("CountAllLeaks", [&] { CountAllLeaks(list); }) &&
      RunStep("RemoveLeaksSons", [&] {
        if (c.Has(TLeakOption::MergeChildLeaks)) RemoveLeaksSons(list);
      }) &&
      RunStep("HandleAnyLeak", [&] { HandleAnyLeak(list, hooks, c); });
  list.Release();
}

}  // namespace dz
