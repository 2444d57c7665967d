#include "diagnostics/LeakTracker.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace dz {

namespace {
// This thread is inside the layer's own work (finding its stack's end may allocate):
// its allocations then go untracked.
thread_local bool insideLayer = false;
thread_local std::uintptr_t stackEnd = 0;
thread_local int shard = -1;
std::atomic<unsigned> threadsSeen{0};

int Shard(int shards) {
  if (shard < 0) shard = static_cast<int>(threadsSeen.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(shards));
  return shard;
}

std::uint64_t OrderOf(const TTrackedBlockHeader* h) {
  std::uint64_t order;
  std::memcpy(&order, h->Order, sizeof order);
  return order;
}

std::uintptr_t StackEnd() {
  if (stackEnd) return stackEnd;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0)
      stackEnd = reinterpret_cast<std::uintptr_t>(low) + size;
    pthread_attr_destroy(&attributes);
  }
  return stackEnd;
}

void WriteFooter(TTrackedBlockHeader* h) {
  auto* user = reinterpret_cast<unsigned char*>(h + 1);
  std::memcpy(user + h->UserSize, &FooterSignature, sizeof FooterSignature);
}

bool FooterIntact(const TTrackedBlockHeader* h) {
  std::uint32_t footer = 0;
  std::memcpy(&footer, reinterpret_cast<const unsigned char*>(h + 1) + h->UserSize, sizeof footer);
  return footer == FooterSignature;
}

// The raw stack words from the entry frame's return address on, and the return addresses
// of the frame-pointer chain that starts at that frame. No word at or beyond the thread
// stack's end is read.
void RecordStack(TTrackedBlockHeader* h, const std::uintptr_t* entryFrame, std::uintptr_t end) {
  const std::uintptr_t* words = entryFrame + 1;
  std::size_t n = LeakCallSites;
  if (end) {
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(words);
    n = from >= end ? 0 : std::min<std::size_t>(LeakCallSites, (end - from) / sizeof(std::uintptr_t));
  }
  // Fixed sizes in the common case: the compiler copies and clears with a few vector moves.
  if (n == LeakCallSites) {
    std::memcpy(h->CallSites, words, sizeof h->CallSites);
  } else {
    std::memset(h->CallSites, 0, sizeof h->CallSites);
    for (std::size_t i = 0; i < n; ++i) h->CallSites[i] = words[i];
  }
  // The chain ends at its first zero; what lies after it is cleared when the leaks are
  // processed, not at every allocation.
  int f = 0;
  const std::uintptr_t* frame = entryFrame;
  while (frame && f < LeakCallSites) {
    if (end && reinterpret_cast<std::uintptr_t>(frame + 2) > end) break;
    const auto* next = reinterpret_cast<const std::uintptr_t*>(frame[0]);
    h->FrameReturns[f++] = frame[1];
    if (next <= frame || (end && reinterpret_cast<std::uintptr_t>(next) >= end)) break;
    frame = next;
  }
  if (f < LeakCallSites) h->FrameReturns[f] = 0;
}
}  // namespace

void EndFrameReturns(TTrackedBlockHeader& h) {
  int f = 0;
  while (f < LeakCallSites && h.FrameReturns[f]) ++f;
  for (; f < LeakCallSites; ++f) h.FrameReturns[f] = 0;
}

TTrackedBlockHeader* TrackedHeaderOf(void* block) {
  if (!block) return nullptr;
  auto* h = static_cast<TTrackedBlockHeader*>(block) - 1;
  return h->Signature == TrackedSignature ? h : nullptr;
}

void TAllocatedList::Acquire() {
  // A byte spin lock: a few spins with a pause, then a yield to whoever holds it (it is
  // held only for a list link or unlink, unless the leaks are being processed).
  for (;;) {
    for (int spin = 0; spin < 64; ++spin) {
      if (Lock.load(std::memory_order_relaxed) == 0) {
        std::uint8_t free = 0;
        if (Lock.compare_exchange_weak(free, 1, std::memory_order_acquire)) return;
      }
      __builtin_ia32_pause();
    }
    sched_yield();
  }
}

void TAllocatedList::Append(TTrackedBlockHeader* h) {
  h->NextBlock = nullptr;
  h->PrevBlock = Last;
  if (Last) Last->NextBlock = h;
  else First = h;
  Last = h;
}

void TAllocatedList::Unlink(TTrackedBlockHeader* h) {
  if (h->PrevBlock) h->PrevBlock->NextBlock = h->NextBlock;
  else if (First == h) First = h->NextBlock;
  if (h->NextBlock) h->NextBlock->PrevBlock = h->PrevBlock;
  else if (Last == h) Last = h->PrevBlock;
  h->PrevBlock = h->NextBlock = nullptr;
}

TLeakTracker& TLeakTracker::Instance() {
  static TLeakTracker tracker;  // constant-initialised: usable before any constructor runs
  return tracker;
}

void TLeakTracker::Start(std::uint8_t leakOptions) {
  options_ = leakOptions;
  detectionActive_ = leakOptions & 1;
  trackingOn_.store(detectionActive_, std::memory_order_release);
  // A fork while another thread holds a list's lock would leave the child's copy of it
  // held for ever: every lock is taken around the fork and given back on both sides.
  static bool forkGuarded = false;
  if (detectionActive_ && this == &Instance() && !forkGuarded) {
    forkGuarded = true;
    pthread_atfork([] { Instance().AcquireAll(); }, [] { Instance().ReleaseAll(); }, [] { Instance().ReleaseAll(); });
  }
}

void TLeakTracker::AcquireAll() {
  for (TAllocatedList& list : lists_) list.Acquire();
}

void TLeakTracker::ReleaseAll() {
  for (TAllocatedList& list : lists_) list.Release();
}

void TLeakTracker::Fill(TTrackedBlockHeader* h, std::size_t size, const void* entryFrame) {
  h->State = TBlockState::Live;
  h->Kind = TBlockKind::Data;
  h->Spare = 0;
  const std::uint64_t order = __rdtsc();
  std::memcpy(h->Order, &order, sizeof order);
  h->GroupCount = 1;
  h->UserSize = static_cast<std::int64_t>(size);
  h->GroupSize = h->UserSize;
  insideLayer = true;
  const std::uintptr_t end = StackEnd();
  insideLayer = false;
  RecordStack(h, static_cast<const std::uintptr_t*>(entryFrame), end);
  h->Signature = TrackedSignature;
  WriteFooter(h);
  h->Shard = static_cast<std::uint8_t>(Shard(Shards));
  TAllocatedList& list = lists_[h->Shard];
  list.Acquire();
  list.Append(h);
  list.Release();
}

void* TLeakTracker::Allocate(std::size_t size, std::size_t alignment, const void* entryFrame) {
  if (insideLayer || !TrackingOn()) return nullptr;  // the caller allocates untracked
  if (size > SIZE_MAX / 2) return nullptr;
  const std::size_t extra = alignment > 16 ? alignment : 0;
  void* base = __libc_malloc(size + TrackedHeaderSize + TrackedFooterSize + extra);
  if (!base) return nullptr;
  auto user = reinterpret_cast<std::uintptr_t>(base) + TrackedHeaderSize;
  if (extra) user = (user + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  auto* h = reinterpret_cast<TTrackedBlockHeader*>(user) - 1;
  h->Base = base;
  Fill(h, size, entryFrame);
  return h + 1;
}

bool TLeakTracker::Release(void* block) {
  TTrackedBlockHeader* h = TrackedHeaderOf(block);
  if (!h) return false;
  if (h->State == TBlockState::Forgotten) return true;
  if (processing_.load(std::memory_order_acquire)) {
    // The list is being walked: the block stays in it, marked, and its memory stays too.
    if (h->State != TBlockState::Released) h->State = TBlockState::Released;
    return true;
  }
  const bool again = h->State == TBlockState::Released;
  bool overrun = false;
  if (!again) {
    overrun = !FooterIntact(h);
    TAllocatedList& list = lists_[h->Shard];
    list.Acquire();
    list.Unlink(h);
    h->State = TBlockState::Released;
    list.Release();
  }
  const bool report = options_ & (1u << 4);  // ReportFreeErrors
  if (report && overrun && Hooks.Overrun) Hooks.Overrun();
  if (report && again && Hooks.MultiFree) Hooks.MultiFree();
  // A second release never reaches the C library (it would corrupt its heap); a block
  // written past its end is kept out of it when that was reported.
  if (again || (report && overrun)) return true;
  // The header stays as it is (released): a second release still finds it, as long as
  // the memory has not been handed out again.
  __libc_free(h->Base);
  return true;
}

bool TLeakTracker::Reallocate(void* block, std::size_t size, void*& result, const void* entryFrame) {
  TTrackedBlockHeader* h = TrackedHeaderOf(block);
  if (!h) return false;
  const std::size_t keep = static_cast<std::size_t>(h->UserSize) < size ? static_cast<std::size_t>(h->UserSize) : size;
  void* fresh = Allocate(size, 0, entryFrame);
  if (!fresh) fresh = __libc_malloc(size ? size : 1);  // tracking has stopped: an ordinary block
  if (!fresh) {
    result = nullptr;
    return true;
  }
  std::memcpy(fresh, block, keep);
  Release(block);
  result = fresh;
  return true;
}

TAllocatedList& TLeakTracker::List() {
  TAllocatedList& merged = lists_[Shards];
  std::vector<TTrackedBlockHeader*> blocks;
  for (TAllocatedList& list : lists_) {
    list.Acquire();
    for (TTrackedBlockHeader* h = list.First; h; h = h->NextBlock) blocks.push_back(h);
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const TTrackedBlockHeader* a, const TTrackedBlockHeader* b) { return OrderOf(a) < OrderOf(b); });
  for (TAllocatedList& list : lists_) list.First = list.Last = nullptr;
  for (TTrackedBlockHeader* h : blocks) {
    h->Shard = static_cast<std::uint8_t>(Shards);
    merged.Append(h);
  }
  for (TAllocatedList& list : lists_) list.Release();
  return merged;
}

void TLeakTracker::ForgetLeaks() {
  for (TAllocatedList& list : lists_) {
    list.Acquire();
    for (TTrackedBlockHeader* h = list.First; h;) {
      TTrackedBlockHeader* next = h->NextBlock;
      h->State = TBlockState::Forgotten;
      h->PrevBlock = h->NextBlock = nullptr;
      h = next;
    }
    list.First = list.Last = nullptr;
    list.Release();
  }
}

bool TLeakTracker::UsableSize(void* block, std::size_t& size) const {
  TTrackedBlockHeader* h = TrackedHeaderOf(block);
  if (!h) return false;
  size = static_cast<std::size_t>(h->UserSize);
  return true;
}

}  // namespace dz
