#pragma once
// Memory of this process: fault-free reads, page protections, code writes and
// executable pages near a given address.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dz {

// Copies `size` bytes from `address`; false (and nothing copied for sure) when any
// of them is not readable. Never faults.
bool ReadMemory(const void* address, void* destination, std::size_t size);
bool IsReadable(const void* address, std::size_t size);

// The end of the mapping holding `address` (for a stack: its base), or 0 when it is
// not mapped.
std::uintptr_t MappingEnd(std::uintptr_t address);

// The PROT_* flags of the mapping holding `address`, or -1 when it is not mapped.
int PageProtection(const void* address);

// Makes the range writable, copies, restores each page's protection and clears the
// instruction cache. False when the range could not be made writable.
bool WriteCode(void* address, const void* source, std::size_t size);
// Several such writes with one reading of the process's mappings; how many were done.
// They stop at the first that fails, unless `passOverFailures` (then the others go on).
struct TCodeWrite {
  void* address;
  const void* source;
  std::size_t size;
};
std::size_t WriteCodeAll(const std::vector<TCodeWrite>& writes, bool passOverFailures = false);

// Maps `size` bytes readable, writable and executable within +-2 GiB of `near`
// (so rel32 jumps reach it), or anywhere when `near` is null; null when impossible.
void* AllocateCode(const void* near, std::size_t size);
void FreeCode(void* block, std::size_t size);

// True when a rel32 displacement from `from` reaches `to`.
bool WithinRel32(const void* from, const void* to);

}  // namespace dz
