/*
 * Follows an indirect jump stub (FF 25, a jump through a memory pointer, optionally after endbr64
 * and a bnd prefix) to the address its pointer holds. It returns the input address unchanged when
 * the bytes differ or any read fails.
 */
#include "x86/JumpStub.h"

namespace dz {

std::uintptr_t ResolveJumpStub(const TMemoryAccess& memory, std::uintptr_t address, TCodeMode mode) {
  std::uint8_t b[16];
  if (!memory.Read(address, b, 8)) return address;
  std::size_t at = 0;
  if (mode == TCodeMode::Bits64 && memory.Read(address, b, 16)) {
    if (b[0] == 0xF3 && b[1] == 0x0F && b[2] == 0x1E && b[3] == 0xFA) at = 4;  // endbr64
    if (b[at] == 0xF2) ++at;                                                  // bnd
  }
  if (b[at] != 0xFF || b[at + 1] != 0x25) return address;
  // The 32-bit operand is the pointer's absolute address. In 64-bit code it counts from the end of
  // the six-byte jump: with endbr64 the jump starts at 4, so the pointer is address + 10 + rel32.
  const std::uintptr_t pointer = mode == TCodeMode::Bits32
                                     ? static_cast<std::uintptr_t>(static_cast<std::uint32_t>(Rel32(b + at + 2)))
                                     : address + at + 6 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(Rel32(b + at + 2)));
  bool ok = false;
  const std::uintptr_t target = ReadCodePointer(memory, pointer, mode, ok);
  return ok ? target : address;
}

std::uintptr_t ResolveJumpStub(std::uintptr_t address) {
  return ResolveJumpStub(TLiveMemory(), address, TCodeMode::Bits64);
}

}  // namespace dz
