/*
 * These entry points hand the bytes to a fresh disasm::TDecoder, one per instruction. The
 * live-address form offers it 16 bytes.
 */
#include "x86/DisAsm.h"

#include "x86/DisAsmDecoder.h"

namespace dz {

std::string TDisAsm::Disassemble(const std::uint8_t* code, std::size_t available, std::uintptr_t address, int& size) {
  // Empty input gives size 0 and empty text, and no decoder is built.
  if (available == 0) {
    size = 0;
    return {};
  }
  disasm::TDecoder decoder(*this, code, available, address);
  return decoder.Run(size);
}

std::string TDisAsm::Disassemble(const void* address, int& size) {
  return Disassemble(static_cast<const std::uint8_t*>(address), 16, reinterpret_cast<std::uintptr_t>(address), size);
}

}  // namespace dz
