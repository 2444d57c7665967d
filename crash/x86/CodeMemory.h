#pragma once
// Reading the bytes of code and stacks: the live process, or a byte image in tests.
#include <cstddef>
#include <cstdint>

#include "x86/InstructionLength.h"

namespace dz {

class TMemoryAccess {
 public:
  virtual ~TMemoryAccess() = default;
  // False when any of the bytes cannot be read; must never fault.
  virtual bool Read(std::uintptr_t address, void* destination, std::size_t size) const = 0;
  bool Readable(std::uintptr_t address, std::size_t size) const;
};

class TLiveMemory : public TMemoryAccess {
 public:
  bool Read(std::uintptr_t address, void* destination, std::size_t size) const override;
};

// A pointer of the code's width at `address`; `ok` tells whether it could be read.
std::uintptr_t ReadCodePointer(const TMemoryAccess& memory, std::uintptr_t address, TCodeMode mode, bool& ok);

// The signed 32-bit little-endian value at `p` (a rel32 or disp32 field).
std::int32_t Rel32(const std::uint8_t* p);

}  // namespace dz
