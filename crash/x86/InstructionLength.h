#pragma once
// Length decoding of x86 instructions, for 32-bit and 64-bit code, with what the
// inline hook needs to move an instruction elsewhere (branch and RIP-relative fields).
#include <cstddef>
#include <cstdint>

namespace dz {

enum class TCodeMode { Bits32, Bits64 };

enum class TBranchKind : std::uint8_t {
  None,
  Short,  // rel8: 70-7F, E0-E3, EB
  Near,   // rel32 jump: E9, 0F 80-8F
  Call,   // rel32 call: E8
};

struct TInstruction {
  int length = 0;
  int prefixes = 0;            // legacy prefixes and REX before the opcode
  std::uint8_t map = 0;        // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
  std::uint8_t opcode = 0;     // the opcode byte within its map
  bool hasModRM = false;
  std::uint8_t modrm = 0;
  int dispOffset = -1;         // where the displacement starts, -1 without one
  int dispSize = 0;
  bool ripRelative = false;    // a 64-bit ModRM memory operand relative to the next instruction
  int immOffset = -1;          // where the immediate (or branch displacement) starts
  int immSize = 0;
  TBranchKind branch = TBranchKind::None;
};

// Decodes the instruction at `bytes` (`available` bytes may be read). False when it
// cannot be decoded.
bool DecodeInstruction(const std::uint8_t* bytes, std::size_t available, TCodeMode mode, TInstruction& out);

// The length of the instruction at a live code address, prefixes included; false when
// it cannot be decoded or read. Never faults.
bool InstructionLength(const void* address, int& length, TCodeMode mode = TCodeMode::Bits64);

// Bytes from `address` up to and including the first instruction whose opcode (after
// prefixes) lies in C2..CB; undecodable bytes count as one byte; 1 when reading faults
// or no such instruction lies within `limit`; 0 for a zero limit.
int RoutineLength(const void* address, int limit, TCodeMode mode = TCodeMode::Bits64);

}  // namespace dz
