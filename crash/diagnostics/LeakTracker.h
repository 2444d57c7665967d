#pragma once
// The leak detector's tracking layer: while it is on, every block the process allocates
// carries a header with its allocation's raw stack words and frame-pointer return
// addresses, and a signature before and after the caller's bytes. Releasing a block
// checks both (a second release, a write past the end); at the end of the process the
// blocks never released are processed and reported. Blocks made before the layer
// started, or after it stopped tracking, carry no header and pass through untouched.
//
// The allocation functions run in any thread, also in the middle of another allocation's
// bookkeeping: they take only the list's own spin lock and never allocate through the
// process's allocator themselves.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dz {

inline constexpr int LeakCallSites = 35;
// Before the caller's bytes; 0x100FAB10 in the low half, a high half no C library chunk
// size ever has, so a block without a header is never taken for one.
inline constexpr std::uint64_t TrackedSignature = 0xD1DA2E2E100FAB10ull;
inline constexpr std::uint32_t FooterSignature = 0x100FAB10u;

// Forgotten: left to the end of the process (see ForgetLeaks); a late release of it is no error.
enum class TBlockState : std::uint8_t { Live = 0, Released = 1, Dropped = 2, Forgotten = 3 };
enum class TBlockKind : std::uint8_t { Data = 0, Object = 1 };

struct TTrackedBlockHeader {
  TTrackedBlockHeader* PrevBlock;
  TTrackedBlockHeader* NextBlock;
  TBlockState State;
  TBlockKind Kind;
  std::uint8_t Shard;      // the list the block is linked into
  std::uint8_t Spare;
  std::uint8_t Order[8];   // when it was made (the time-stamp counter): the lists merge by it
  std::uint32_t GroupCount;  // leak processing: the blocks counted into this one
  std::int64_t UserSize;     // what the caller asked for; the footer follows it
  std::int64_t GroupSize;    // leak processing: the total size of this block's group
  std::uintptr_t CallSites[LeakCallSites];
  std::uintptr_t FrameReturns[LeakCallSites];  // up to the first zero (see EndFrameReturns)
  void* Base;              // where the underlying block starts (before an aligned header)
  std::uint64_t Signature;  // TrackedSignature while the block is the layer's
};
inline constexpr std::size_t TrackedHeaderSize = sizeof(TTrackedBlockHeader);
inline constexpr std::size_t TrackedFooterSize = 8;
// The caller's bytes keep the C library's 16-byte alignment.
static_assert(TrackedHeaderSize % 16 == 0, "the block header must keep 16-byte alignment");
static_assert(offsetof(TTrackedBlockHeader, Signature) + 8 == TrackedHeaderSize, "the signature ends the header");

// A list of live tracked blocks, in allocation order. Its own cache line: threads work on
// lists of their own.
struct alignas(64) TAllocatedList {
  TTrackedBlockHeader* First = nullptr;
  TTrackedBlockHeader* Last = nullptr;
  std::atomic<std::uint8_t> Lock{0};
  void Acquire();
  void Release() { Lock.store(0, std::memory_order_release); }
  void Append(TTrackedBlockHeader* h);
  void Unlink(TTrackedBlockHeader* h);
};

// What the crash reporter does with the detector's findings.
struct TLeakHooks {
  void (*Overrun)() = nullptr;     // a released block was written past its end
  void (*MultiFree)() = nullptr;   // a block released a second time
  void (*ReportStart)() = nullptr;
  void (*ReportAdd)(const char* typeName, std::int64_t size, std::uint32_t count,
                    const std::uintptr_t (&callSites)[LeakCallSites]) = nullptr;
  void (*ReportEnd)() = nullptr;
  void (*Final)() = nullptr;
};

class TLeakTracker {
 public:
  static TLeakTracker& Instance();

  // Decides from the leak options byte (bit 0 on) and starts tracking.
  void Start(std::uint8_t leakOptions);
  bool DetectionActive() const { return detectionActive_; }
  bool TrackingOn() const { return trackingOn_.load(std::memory_order_relaxed); }
  std::uint8_t Options() const { return options_; }
  TLeakHooks Hooks;

  // The allocation functions. `alignment` 0 means the C library's own (16). `entryFrame`
  // is the frame of the allocation function the program called (malloc, calloc ...): the
  // recorded stack begins at its return into the caller, so that none of the 35 words
  // go to this layer's own frames.
  void* Allocate(std::size_t size, std::size_t alignment, const void* entryFrame);
  // False when the block carries no header (the caller releases it itself).
  bool Release(void* block);
  // Resizes a tracked block (also after tracking stopped); false for a block without header.
  bool Reallocate(void* block, std::size_t size, void*& result, const void* entryFrame);
  // The caller's size of a tracked block; false for a block without header.
  bool UsableSize(void* block, std::size_t& size) const;

  // The end of the process: no new block gets a header, and while the leaks are processed
  // (the list locked and walked, the report built) a release only marks its block.
  void StopTracking() { trackingOn_.store(false, std::memory_order_release); }
  void SetProcessing(bool on) { processing_.store(on, std::memory_order_release); }
  // The leaks are left to the end of the process instead of the C library: libraries
  // finalised after this may still release some of them, which would then be released
  // twice. They are only marked released, so such a late release is no error.
  void ForgetLeaks();
  // All lists merged into one, in allocation order; the blocks are then that list's.
  TAllocatedList& List();

 private:
  void Fill(TTrackedBlockHeader* h, std::size_t size, const void* entryFrame);
  void AcquireAll();
  void ReleaseAll();
  std::atomic<bool> trackingOn_{false};
  std::atomic<bool> processing_{false};
  bool detectionActive_ = false;
  std::uint8_t options_ = 0;
  // One list per group of threads, so that threads seldom wait for each other, and the
  // merged list (the last) that processing walks.
  static constexpr int Shards = 16;
  TAllocatedList lists_[Shards + 1];
};

// Clears a block's frame returns after the first zero: the allocation writes the chain and
// its end only.
void EndFrameReturns(TTrackedBlockHeader& h);

// The header of a block that carries one, else null.
TTrackedBlockHeader* TrackedHeaderOf(void* block);

}  // namespace dz
