/*
 * A bump allocator over one anonymous mapping. ReserveCrashArena maps it once, and ArenaAllocate
 * hands out blocks by advancing arenaNext with a compare-exchange; nothing is freed. Each block
 * follows a 16-byte header whose last word holds the usable size that ArenaBlockSize reads back.
 */
#include "platform/CrashArena.h"

#include <sys/mman.h>

#include <atomic>

namespace dz {

__thread bool ArenaThread __attribute__((tls_model("initial-exec"))) = false;
constinit std::atomic<bool> ArenaForFailedAllocations{false};

namespace {
constexpr std::size_t ArenaSize = std::size_t(128) << 20;  // address space; a report uses a few MiB
constexpr std::size_t HeaderSize = 16;                     // keeps blocks 16-byte aligned

std::uintptr_t arenaStart = 0;
std::atomic<std::uintptr_t> arenaNext{0};

std::uintptr_t AlignUp(std::uintptr_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
}
}  // namespace

bool ReserveCrashArena() {
  if (arenaStart) return true;
  void* area = mmap(nullptr, ArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return false;
  arenaStart = reinterpret_cast<std::uintptr_t>(area);
  arenaNext = arenaStart;
  return true;
}

void* ArenaAllocate(std::size_t size, std::size_t alignment) {
  if (!arenaStart || size > ArenaSize) return nullptr;
  if (alignment < HeaderSize) alignment = HeaderSize;
  std::uintptr_t at = arenaNext.load();
  for (;;) {
    // Example: with at = start, size 40 and alignment 16, block is start+16 and end is start+64,
    // so the size word at block-8 records 48.
    const std::uintptr_t block = AlignUp(at + HeaderSize, alignment);
    // A zero size still takes one byte, so each call returns a distinct block.
    const std::uintptr_t end = AlignUp(block + (size ? size : 1), HeaderSize);
    if (end > arenaStart + ArenaSize) return nullptr;
    // On failure compare_exchange_weak reloads at with the current end, so the loop recomputes the
    // block past whatever another thread took.
    if (arenaNext.compare_exchange_weak(at, end)) {
      *reinterpret_cast<std::size_t*>(block - sizeof(std::size_t)) = end - block;
      return reinterpret_cast<void*>(block);  // fresh pages: already zero
    }
  }
}

bool InArena(const void* block) {
  const auto p = reinterpret_cast<std::uintptr_t>(block);
  return arenaStart && p >= arenaStart && p < arenaStart + ArenaSize;
}

std::size_t ArenaBlockSize(const void* block) {
  return *reinterpret_cast<const std::size_t*>(reinterpret_cast<std::uintptr_t>(block) - sizeof(std::size_t));
}

}  // namespace dz
