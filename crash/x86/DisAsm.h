#pragma once
// A one-instruction x86 disassembler in Intel syntax, table-driven: every opcode has
// a text template and a small template language says which operands to decode.
// 32-bit code as the IA-32 maps describe it. 64-bit code (Mode64) adds what compilers
// emit there: REX, the 64-bit registers and default operand sizes, RIP-relative operands
// (printed as their target), imm64, the SSE to SSE4 forms with their mandatory prefixes,
// the VEX and EVEX forms (XMM/YMM/ZMM, mask registers, BMI), endbr64 and the NOP forms.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dz {

// The registers of a memory operand, for OnMemoryOperand.
struct TMemoryRegisters {
  int index = -1;     // the register of a plain [register] form, or the SIB index
  bool indexUsed = false;
  int base = -1;      // the SIB base register
  bool baseUsed = false;
  int scale = 1;
  std::int8_t displacement8 = 0;
};

class TDisAsm {
 public:
  // Hooks: each receives the user data and may replace the text; what it leaves is
  // copied to the output as it stands.
  std::function<void(std::uintptr_t userData, std::uintptr_t field, std::uintptr_t target, std::string& text)> OnJumpTarget;
  std::function<void(std::uintptr_t userData, std::uintptr_t field, std::uintptr_t target, std::string& text)> OnCallTarget;
  // In 64-bit code also the target of a RIP-relative operand (field: its displacement).
  std::function<void(std::uintptr_t userData, std::uintptr_t field, std::uint64_t value, std::string& text)> OnAddressValue;
  std::function<void(std::uintptr_t userData, const TMemoryRegisters& registers, int size, std::string& text)> OnMemoryOperand;
  std::function<void(std::uintptr_t userData, std::uintptr_t field, int size, std::string& text, bool isSigned)> OnImmediate;
  std::uintptr_t UserData = 0;
  bool Mode64 = false;

  // The text of the instruction in `code` (at most `available` bytes are read) and its
  // length in `size`. `address` is where the code runs, for targets and hooks.
  std::string Disassemble(const std::uint8_t* code, std::size_t available, std::uintptr_t address, int& size);
  // At a live address, reading what the instruction needs (the caller checks it is readable).
  std::string Disassemble(const void* address, int& size);
};

}  // namespace dz
