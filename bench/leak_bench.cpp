// leak_bench: the leak detector's cost. Mixed-size malloc/free from 1 and 4 threads, in one
// run, through the allocator layer with tracking on (this program carries the crash
// reporter with CatchMemoryLeaks) against the C library's own functions alone. Prints
// nanoseconds per malloc/free pair of both and their ratio; the goal is at most 3.
//   leak_bench [OPERATIONS_PER_THREAD]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace {
using TAllocate = void* (*)(std::size_t);
using TRelease = void (*)(void*);

// Through volatile pointers, so that the compiler keeps every call.
TAllocate volatile trackedAllocate = std::malloc;
TRelease volatile trackedRelease = std::free;
TAllocate volatile libraryAllocate = __libc_malloc;
TRelease volatile libraryRelease = __libc_free;

constexpr int Slots = 256;

// Each thread keeps a ring of live blocks and replaces one per step with a block of
// another size (8 bytes to 4 KiB, small ones most often), as a program's heap churns.
void Churn(TAllocate allocate, TRelease release, long operations, unsigned seed) {
  void* ring[Slots] = {};
  unsigned state = seed;
  for (long i = 0; i < operations; ++i) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = 8u << ((state >> 16) % 10 < 7 ? (state >> 20) % 4 : (state >> 20) % 10);
    void*& slot = ring[i % Slots];
    release(slot);
    slot = allocate(size);
    static_cast<char*>(slot)[0] = 1;
  }
  for (void*& slot : ring) release(slot);
}

// Nanoseconds per pair with `threads` threads, the best of three runs.
double NanosecondsPerPair(TAllocate allocate, TRelease release, int threads, long operations) {
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(Churn, allocate, release, operations, 17u + t);
    for (std::thread& w : workers) w.join();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / (static_cast<double>(operations) * threads));
  }
  return best;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::atol(argv[1]) <= 0)) {
    std::fprintf(stderr, "usage: leak_bench [OPERATIONS_PER_THREAD]\n");
    return 2;
  }
  const long operations = argc == 2 ? std::atol(argv[1]) : 1000000;
  bool within = true;
  std::printf("%-8s %14s %14s %7s\n", "threads", "glibc ns/pair", "tracked ns/pair", "ratio");
  for (const int threads : {1, 4}) {
    const double library = NanosecondsPerPair(libraryAllocate, libraryRelease, threads, operations);
    const double tracked = NanosecondsPerPair(trackedAllocate, trackedRelease, threads, operations);
    const double ratio = tracked / library;
    within = within && ratio <= 3.0;
    std::printf("%-8d %14.1f %14.1f %7.2f\n", threads, library, tracked, ratio);
  }
  std::printf("%s (goal: tracking at most 3 times the C library's time)\n", within ? "within the goal" : "OVER THE GOAL");
  return within ? 0 : 1;
}
