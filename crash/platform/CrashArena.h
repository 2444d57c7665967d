#pragma once
// The memory a fatal failure is reported with. The heap may be what failed (an abort
// inside free() with the allocator's lock held), so once a fatal failure is being
// processed the reporter's threads allocate from this arena, mapped at start-up, and
// never call into the C library's allocator again. The allocator layer of the start
// library routes malloc and its family here for those threads.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dz {

// Set on a reporter thread that processes a fatal failure: its allocations come from
// the arena and its frees of other blocks are dropped (the process ends after the
// report). Initial-exec TLS: one plain load in the allocator's fast path.
extern __thread bool ArenaThread __attribute__((tls_model("initial-exec")));

// Set once a fatal failure is being reported (the process ends after it): an allocation
// the C library cannot serve then, on any thread, comes from the arena instead. A thread
// the report needs may start where memory is used up, and the C library's own start of a
// thread allocates (its thread-local destructors) before the reporter's code runs there.
// Constant-initialised: the allocator reads it from the first call on.
extern std::atomic<bool> ArenaForFailedAllocations;

// Maps the arena (address space only; pages are used as the report needs them).
// Normal context, at start-up. False when it could not be mapped.
bool ReserveCrashArena();

// A block of `size` bytes aligned to `alignment` (a power of two, at least 16), or
// null when the arena is used up or was never mapped. Thread-safe, lock-free.
void* ArenaAllocate(std::size_t size, std::size_t alignment = 16);
// Whether `block` lies in the arena.
bool InArena(const void* block);
// The usable size of an arena block.
std::size_t ArenaBlockSize(const void* block);

}  // namespace dz
