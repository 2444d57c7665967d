// The leak detector's tracking layer on a tracker of the test's own: headers found from
// the caller's address (also for aligned blocks), a second release and a write past the
// end caught at the release and kept from the C library, blocks of several threads merged
// in the order they were made, and releases during processing or after the leaks were
// given up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "diagnostics/LeakTracker.h"

using namespace dz;

namespace {
int overruns = 0;
int multiFrees = 0;

constexpr std::uint8_t CatchAndReport = 0x01 | 0x10;  // CatchMemoryLeaks, ReportFreeErrors

struct TTracker {
  TLeakTracker tracker;
  TTracker() {
    overruns = multiFrees = 0;
    tracker.Hooks.Overrun = [] { ++overruns; };
    tracker.Hooks.MultiFree = [] { ++multiFrees; };
    tracker.Start(CatchAndReport);
  }
  void* Allocate(std::size_t size, std::size_t alignment = 0) {
    return tracker.Allocate(size, alignment, __builtin_frame_address(0));
  }
  std::vector<TTrackedBlockHeader*> Blocks() {
    std::vector<TTrackedBlockHeader*> blocks;
    for (TTrackedBlockHeader* h = tracker.List().First; h; h = h->NextBlock) blocks.push_back(h);
    return blocks;
  }
};

TEST(LeakTracker, BlocksCarryAHeaderFoundFromTheCallersAddress) {
  TTracker t;
  for (const std::size_t alignment : {0, 32, 64, 4096}) {
    SCOPED_TRACE(alignment);
    void* block = t.Allocate(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (alignment ? alignment : 16), 0u);
    TTrackedBlockHeader* h = TrackedHeaderOf(block);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->UserSize, 100);
    std::size_t size = 0;
    EXPECT_TRUE(t.tracker.UsableSize(block, size));
    EXPECT_EQ(size, 100u);
    std::memset(block, 0xAB, 100);  // every byte the caller asked for is its own
    EXPECT_TRUE(t.tracker.Release(block));
  }
  EXPECT_EQ(overruns + multiFrees, 0);
  void* plain = std::malloc(48);  // made outside the layer: passed through untouched
  EXPECT_EQ(TrackedHeaderOf(plain), nullptr);
  EXPECT_FALSE(t.tracker.Release(plain));
  std::free(plain);
}

TEST(LeakTracker, ReleaseFaultsAreCaughtAtTheRelease) {
  struct Case {
    const char* name;
    std::size_t written;  // bytes the program writes into a block of 32
    int releases;
    int overruns, multiFrees;
  };
  const Case cases[] = {
      {"clean", 32, 1, 0, 0},
      {"one byte past the end", 33, 1, 1, 0},
      {"released twice", 32, 2, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TTracker t;
    auto* block = static_cast<unsigned char*>(t.Allocate(32));
    for (std::size_t i = 0; i < k.written; ++i) block[i] = 'x';
    for (int i = 0; i < k.releases; ++i) EXPECT_TRUE(t.tracker.Release(block));
    EXPECT_EQ(overruns, k.overruns);
    EXPECT_EQ(multiFrees, k.multiFrees);
    EXPECT_TRUE(t.Blocks().empty()) << "a released block leaves the list";
  }
}

TEST(LeakTracker, ResizingKeepsTheBytesAndTracksTheNewBlock) {
  TTracker t;
  auto* block = static_cast<char*>(t.Allocate(8));
  std::memcpy(block, "1234567", 8);
  void* grown = nullptr;
  ASSERT_TRUE(t.tracker.Reallocate(block, 4000, grown, __builtin_frame_address(0)));
  ASSERT_NE(TrackedHeaderOf(grown), nullptr);
  EXPECT_STREQ(static_cast<char*>(grown), "1234567");
  EXPECT_EQ(t.Blocks().size(), 1u);
  EXPECT_TRUE(t.tracker.Release(grown));
  EXPECT_EQ(overruns + multiFrees, 0);
}

TEST(LeakTracker, BlocksOfManyThreadsMergeInTheOrderTheyWereMade) {
  TTracker t;
  std::vector<void*> made;
  // One block a thread, each thread after the one before: their lists differ, the order holds.
  for (int i = 0; i < 6; ++i) std::thread([&] { made.push_back(t.Allocate(16 + i)); }).join();
  made.push_back(t.Allocate(99));
  const std::vector<TTrackedBlockHeader*> blocks = t.Blocks();
  ASSERT_EQ(blocks.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(blocks[i] + 1, made[i]) << i;
  for (void* block : made) t.tracker.Release(block);  // still found in the merged list
  EXPECT_TRUE(t.Blocks().empty());
}

TEST(LeakTracker, ReleasesWhileProcessingOrAfterTheLeaksWereGivenUpAreNoErrors) {
  TTracker t;
  void* kept = t.Allocate(24);
  void* late = t.Allocate(24);
  t.tracker.StopTracking();
  t.tracker.SetProcessing(true);
  EXPECT_TRUE(t.tracker.Release(kept));
  EXPECT_EQ(TrackedHeaderOf(kept)->State, TBlockState::Released) << "only marked: the list is being walked";
  EXPECT_EQ(t.Blocks().size(), 2u);
  t.tracker.SetProcessing(false);
  t.tracker.ForgetLeaks();
  EXPECT_TRUE(t.tracker.Release(late));
  EXPECT_EQ(overruns + multiFrees, 0);
  EXPECT_EQ(t.tracker.Allocate(10, 0, __builtin_frame_address(0)), nullptr) << "no header once tracking stopped";
}
}  // namespace
