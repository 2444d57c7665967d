/*
 * Reads memory through a virtual interface. Readable probes a range by calling Read in chunks of
 * up to 16 bytes, and the live version hands each read to the platform reader. Two helpers decode
 * code-width pointers and rel32 fields.
 */
#include "x86/CodeMemory.h"

#include <cstring>

#include "platform/Memory.h"

namespace dz {

bool TMemoryAccess::Readable(std::uintptr_t address, std::size_t size) const {
  unsigned char buffer[16];
  while (size > 0) {
    // Chunks stop at 16 bytes. A range of 40 bytes is checked as 16, 16, then 8.
    const std::size_t n = size < sizeof buffer ? size : sizeof buffer;
    if (!Read(address, buffer, n)) return false;
    address += n;
    size -= n;
  }
  return true;
}

bool TLiveMemory::Read(std::uintptr_t address, void* destination, std::size_t size) const {
  return ReadMemory(reinterpret_cast<const void*>(address), destination, size);
}

std::uintptr_t ReadCodePointer(const TMemoryAccess& memory, std::uintptr_t address, TCodeMode mode, bool& ok) {
  if (mode == TCodeMode::Bits32) {
    std::uint32_t v = 0;
    ok = memory.Read(address, &v, 4);
    return v;
  }
  std::uint64_t v = 0;
  ok = memory.Read(address, &v, 8);
  return static_cast<std::uintptr_t>(v);
}

std::int32_t Rel32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace dz
