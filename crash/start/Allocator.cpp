// The allocator layer: malloc and its family for the whole process, forwarding to the
// C library's own functions. A reporter thread that processes a fatal failure
// (ArenaThread) allocates from the crash arena instead, and drops its frees of other
// blocks, so reporting a crash never takes the C library allocator's lock, which the
// failure may hold. Outside that, each call costs one thread-local test. The leak
// detector sits in this same layer.
//
// Any context: these functions run in whatever context calls them, a signal handler of the
// program or a thread the fatal-signal handler stopped included. They add no lock of their
// own on the arena path; the leak detector's tracking takes its shard's lock (as the C
// library's allocator takes its own), and a thread that holds it when a fatal signal comes
// is never the reporter thread, which allocates from the arena.
#include "start/Allocator.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <dlfcn.h>

#include "platform/CrashArena.h"
#include "diagnostics/LeakTracker.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {
using dz::ArenaThread;

constexpr std::size_t PageSize = 4096;

bool PowerOfTwo(std::size_t n) { return n && !(n & (n - 1)); }

// The C library's own malloc_usable_size: it has no other exported name.
std::size_t LibraryUsableSize(void* block) {
  using TUsableSize = std::size_t (*)(void*);
  static TUsableSize library = reinterpret_cast<TUsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
  return library && block ? library(block) : 0;
}

// The leak detector, once it is on: every call then takes its way through the tracker.
dz::TLeakTracker& Tracker() { return dz::TLeakTracker::Instance(); }
bool Detecting() { return __builtin_expect(Tracker().DetectionActive(), 0); }

std::size_t UsableSize(void* block) {
  std::size_t size = 0;
  if (Detecting() && Tracker().UsableSize(block, size)) return size;
  return dz::InArena(block) ? dz::ArenaBlockSize(block) : LibraryUsableSize(block);
}

// What the C library gave, or, when it gave nothing while a fatal failure is reported,
// a block of the arena (the report must not be ended by memory the process used up).
void* OrArena(void* block, std::size_t size, std::size_t alignment = 16) {
  if (__builtin_expect(block != nullptr || size == 0, 1)) return block;
  return dz::ArenaForFailedAllocations.load(std::memory_order_relaxed) ? dz::ArenaAllocate(size, alignment) : nullptr;
}

void* ArenaCopy(void* block, std::size_t size) {
  void* fresh = dz::ArenaAllocate(size);
  if (fresh && block) {
    const std::size_t old = UsableSize(block);
    std::memcpy(fresh, block, old < size ? old : size);
  }
  return fresh;
}
}  // namespace

namespace dz {
void PrepareAllocatorLayer() {
  ReserveCrashArena();
  static_cast<void>(LibraryUsableSize(nullptr));
}
}  // namespace dz

#define DZ_ALLOCATOR extern "C" __attribute__((visibility("default")))

DZ_ALLOCATOR void* malloc(std::size_t size) {
  if (__builtin_expect(ArenaThread, 0)) return dz::ArenaAllocate(size);
  if (Detecting())
    if (void* tracked = Tracker().Allocate(size, 0, __builtin_frame_address(0))) return tracked;
  return OrArena(__libc_malloc(size), size);
}

DZ_ALLOCATOR void free(void* block) {
  if (!block) return;
  if (__builtin_expect(ArenaThread, 0) || dz::InArena(block)) return;  // arena blocks are never reused
  if (Detecting() && Tracker().Release(block)) return;
  __libc_free(block);
}

DZ_ALLOCATOR void* calloc(std::size_t count, std::size_t size) {
  const bool overflows = size && count > SIZE_MAX / size;
  if (__builtin_expect(ArenaThread, 0)) {
    if (overflows) return nullptr;
    void* block = dz::ArenaAllocate(count * size);
    if (block) std::memset(block, 0, count * size);
    return block;
  }
  if (Detecting() && !overflows)
    if (void* tracked = Tracker().Allocate(count * size, 0, __builtin_frame_address(0))) return std::memset(tracked, 0, count * size);
  void* block = __libc_calloc(count, size);
  // The arena's pages are fresh: zero until written, and never handed out twice.
  return overflows ? block : OrArena(block, count * size);
}

DZ_ALLOCATOR void* realloc(void* block, std::size_t size) {
  if (__builtin_expect(ArenaThread, 0) || dz::InArena(block)) return ArenaCopy(block, size);
  if (Detecting()) {
    void* result = nullptr;
    if (!block) {
      if (void* tracked = Tracker().Allocate(size, 0, __builtin_frame_address(0))) return tracked;
      return __libc_malloc(size);
    }
    if (Tracker().Reallocate(block, size, result, __builtin_frame_address(0))) return result;
  }
  void* resized = __libc_realloc(block, size);
  if (resized || size == 0 || !dz::ArenaForFailedAllocations.load(std::memory_order_relaxed)) return resized;
  return ArenaCopy(block, size);  // the old block stays where it is
}

DZ_ALLOCATOR void* memalign(std::size_t alignment, std::size_t size) {
  if (__builtin_expect(ArenaThread, 0)) return PowerOfTwo(alignment) ? dz::ArenaAllocate(size, alignment) : nullptr;
  // An aligned block's header sits right before the aligned address, wherever that falls
  // in the underlying block; the header records where that block starts.
  if (Detecting() && PowerOfTwo(alignment))
    if (void* tracked = Tracker().Allocate(size, alignment, __builtin_frame_address(0))) return tracked;
  void* block = __libc_memalign(alignment, size);
  return PowerOfTwo(alignment) ? OrArena(block, size, alignment > 16 ? alignment : 16) : block;
}

DZ_ALLOCATOR void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

DZ_ALLOCATOR int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (!block && size) return ENOMEM;
  *result = block;
  return 0;
}

DZ_ALLOCATOR void* valloc(std::size_t size) {
  if (__builtin_expect(ArenaThread, 0)) return dz::ArenaAllocate(size, PageSize);
  return __libc_valloc(size);
}

DZ_ALLOCATOR void* pvalloc(std::size_t size) {
  if (__builtin_expect(ArenaThread, 0)) return dz::ArenaAllocate((size + PageSize - 1) & ~(PageSize - 1), PageSize);
  return __libc_pvalloc(size);
}

DZ_ALLOCATOR std::size_t malloc_usable_size(void* block) { return block ? UsableSize(block) : 0; }

// The C library would resize a block of the leak detector with its own realloc.
DZ_ALLOCATOR void* reallocarray(void* block, std::size_t count, std::size_t size) {
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, count * size);
}
