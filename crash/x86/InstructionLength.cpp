#include "x86/InstructionLength.h"

#include <cstring>

#include "platform/Memory.h"

namespace dz {

namespace {
// Length classes of opcodes:
//  N no operands      M ModRM           B imm8            W imm16          Z imm16/32
//  V imm16/32/64      O memory offset   E imm16+imm8      F far pointer    J rel8
//  K rel16/32         P prefix          X undecodable     0 two-byte escape
//  b ModRM + imm8     z ModRM + imm16/32  t ModRM (+imm8/imm16/32 with reg 0 or 1: TEST)
constexpr char OneByte[] =
    "MMMMBZNNMMMMBZN0"  // 00
    "MMMMBZNNMMMMBZNN"  // 10
    "MMMMBZPNMMMMBZPN"  // 20
    "MMMMBZPNMMMMBZPN"  // 30
    "NNNNNNNNNNNNNNNN"  // 40 (REX in 64-bit code)
    "NNNNNNNNNNNNNNNN"  // 50
    "NNMMPPPPZzBbNNNN"  // 60
    "JJJJJJJJJJJJJJJJ"  // 70
    "bzbbMMMMMMMMMMMM"  // 80
    "NNNNNNNNNNFNNNNN"  // 90
    "OOOONNNNBZNNNNNN"  // A0
    "BBBBBBBBVVVVVVVV"  // B0
    "bbWNMMbzENWNNBNN"  // C0
    "MMMMBBNNMMMMMMMM"  // D0
    "JJJJBBBBKKFJNNNN"  // E0
    "PNPPNNttNNNNNNMM"; // F0

constexpr char TwoByte[] =
    "MMMMXNNNNNXNXMNb"  // 00
    "MMMMMMMMMMMMMMMM"  // 10
    "MMMMXXXXMMMMMMMM"  // 20
    "NNNNNNXN3X4XXXXX"  // 30 (38 and 3A lead to the three-byte maps)
    "MMMMMMMMMMMMMMMM"  // 40
    "MMMMMMMMMMMMMMMM"  // 50
    "MMMMMMMMMMMMMMMM"  // 60
    "bbbbMMMNMMXXMMMM"  // 70
    "KKKKKKKKKKKKKKKK"  // 80
    "MMMMMMMMMMMMMMMM"  // 90
    "NNNMbMXXNNNMbMMM"  // A0
    "MMMMMMMMMMbMMMMM"  // B0
    "MMbMbbbMNNNNNNNN"  // C0
    "MMMMMMMMMMMMMMMM"  // D0
    "MMMMMMMMMMMMMMMM"  // E0
    "MMMMMMMMMMMMMMMM"; // F0

bool InvalidIn64(std::uint8_t op) {
  switch (op) {
    case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F: case 0x27: case 0x2F:
    case 0x37: case 0x3F: case 0x60: case 0x61: case 0x62: case 0x82: case 0x9A: case 0xCE: case 0xD4:
    case 0xD5: case 0xD6: case 0xEA:
      return true;
    default:
      return false;
  }
}

struct Cursor {
  const std::uint8_t* bytes;
  std::size_t available;
  std::size_t at = 0;
  bool Has(std::size_t n) const { return at + n <= available && at + n <= 15; }
};

// Reads the ModRM byte and its SIB and displacement.
bool ModRM(Cursor& c, TCodeMode mode, bool address16, TInstruction& out) {
  if (!c.Has(1)) return false;
  out.hasModRM = true;
  out.modrm = c.bytes[c.at++];
  const int mod = out.modrm >> 6, rm = out.modrm & 7;
  if (mod == 3) return true;
  int disp = 0;
  if (address16) {
    disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
  } else {
    if (rm == 4) {
      if (!c.Has(1)) return false;
      const int base = c.bytes[c.at++] & 7;
      if (mod == 0 && base == 5) disp = 4;
    }
    if (mod == 0 && rm == 5) {
      disp = 4;
      out.ripRelative = mode == TCodeMode::Bits64;
    }
    if (mod == 1) disp = 1;
    if (mod == 2) disp = 4;
  }
  if (!c.Has(static_cast<std::size_t>(disp))) return false;
  if (disp) {
    out.dispOffset = static_cast<int>(c.at);
    out.dispSize = disp;
  }
  c.at += static_cast<std::size_t>(disp);
  return true;
}

bool Immediate(Cursor& c, int size, TInstruction& out) {
  if (size == 0) return true;
  if (!c.Has(static_cast<std::size_t>(size))) return false;
  out.immOffset = static_cast<int>(c.at);
  out.immSize = size;
  c.at += static_cast<std::size_t>(size);
  return true;
}

// VEX-encoded instructions (C4 three-byte, C5 two-byte form).
bool Vex(Cursor& c, TCodeMode mode, bool address16, TInstruction& out) {
  const bool three = c.bytes[c.at] == 0xC4;
  if (!c.Has(three ? 4 : 3)) return false;
  int map = 1;
  if (three) map = c.bytes[c.at + 1] & 0x1F;
  c.at += three ? 3 : 2;
  out.map = static_cast<std::uint8_t>(map);
  out.opcode = c.bytes[c.at++];
  if (map < 1 || map > 3) return false;
  if (map == 1 && out.opcode == 0x77) return true;  // vzeroupper / vzeroall
  if (!ModRM(c, mode, address16, out)) return false;
  const bool imm8 = map == 3 || (map == 1 && TwoByte[out.opcode] == 'b');
  return Immediate(c, imm8 ? 1 : 0, out);
}

// EVEX-encoded instructions (62 and three payload bytes: R X B R' map; W vvvv pp;
// z L'L b V' aaa), 64-bit code only. A compressed 8-bit displacement is still one byte.
bool Evex(Cursor& c, TInstruction& out) {
  if (!c.Has(5)) return false;
  const int map = c.bytes[c.at + 1] & 7;
  c.at += 4;
  out.map = static_cast<std::uint8_t>(map);
  out.opcode = c.bytes[c.at++];
  if (map == 0 || map == 4 || map == 7) return false;
  if (!ModRM(c, TCodeMode::Bits64, false, out)) return false;
  const bool imm8 = map == 3 || (map == 1 && TwoByte[out.opcode] == 'b');
  return Immediate(c, imm8 ? 1 : 0, out);
}
}  // namespace

bool DecodeInstruction(const std::uint8_t* bytes, std::size_t available, TCodeMode mode, TInstruction& out) {
  out = TInstruction{};
  Cursor c{bytes, available};
  const bool is64 = mode == TCodeMode::Bits64;
  bool operand16 = false, address16 = false, rexW = false;

  for (;;) {  // prefixes; a REX prefix must come last
    if (!c.Has(1)) return false;
    const std::uint8_t b = bytes[c.at];
    if (is64 && (b & 0xF0) == 0x40) {
      rexW = b & 8;
      ++c.at;
      if (!c.Has(1)) return false;
      const std::uint8_t next = bytes[c.at];
      if (OneByte[next] != 'P' && (next & 0xF0) != 0x40) break;
      rexW = false;  // a REX that is not last is ignored
      continue;
    }
    if (OneByte[b] != 'P') break;
    if (b == 0x66) operand16 = true;
    if (b == 0x67) address16 = !is64;
    ++c.at;
  }
  out.prefixes = static_cast<int>(c.at);
  const int fullSize = operand16 ? 2 : 4;

  std::uint8_t op = bytes[c.at];
  if ((op == 0xC4 || op == 0xC5) && (is64 || (c.Has(2) && (bytes[c.at + 1] & 0xC0) == 0xC0))) {
    if (!Vex(c, mode, address16, out)) return false;
    out.length = static_cast<int>(c.at);
    return true;
  }
  if (is64 && op == 0x62) {
    if (!Evex(c, out)) return false;
    out.length = static_cast<int>(c.at);
    return true;
  }
  ++c.at;
  char kind = OneByte[op];
  if (is64 && InvalidIn64(op)) return false;
  if (op == 0x0F) {
    if (!c.Has(1)) return false;
    op = bytes[c.at++];
    out.map = 1;
    kind = TwoByte[op];
    if (kind == '3' || kind == '4') {
      if (!c.Has(1)) return false;
      out.map = kind == '3' ? 2 : 3;
      op = bytes[c.at++];
      kind = out.map == 2 ? 'M' : 'b';
    }
    if (out.map == 1 && op >= 0x80 && op <= 0x8F) out.branch = TBranchKind::Near;
  }
  out.opcode = op;
  if (out.map == 0) {
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || op == 0xEB) out.branch = TBranchKind::Short;
    if (op == 0xE9) out.branch = TBranchKind::Near;
    if (op == 0xE8) out.branch = TBranchKind::Call;
  }

  bool ok = true;
  switch (kind) {
    case 'N': break;
    case 'M': ok = ModRM(c, mode, address16, out); break;
    case 'b': ok = ModRM(c, mode, address16, out) && Immediate(c, 1, out); break;
    case 'z': ok = ModRM(c, mode, address16, out) && Immediate(c, fullSize, out); break;
    case 't': {
      ok = ModRM(c, mode, address16, out);
      const int reg = (out.modrm >> 3) & 7;
      if (ok && reg <= 1) ok = Immediate(c, op == 0xF6 ? 1 : fullSize, out);
      break;
    }
    case 'B': case 'J': ok = Immediate(c, 1, out); break;
    case 'W': ok = Immediate(c, 2, out); break;
    case 'Z': ok = Immediate(c, fullSize, out); break;
    case 'V': ok = Immediate(c, rexW ? 8 : fullSize, out); break;
    case 'K': ok = Immediate(c, is64 ? 4 : fullSize, out); break;
    case 'O': ok = Immediate(c, is64 ? (address16 ? 4 : 8) : (address16 ? 2 : 4), out); break;
    case 'E': ok = Immediate(c, 3, out); break;
    case 'F': ok = Immediate(c, operand16 ? 4 : 6, out); break;
    default: return false;  // 'X' and stray escapes
  }
  if (!ok) return false;
  out.length = static_cast<int>(c.at);
  return true;
}

bool InstructionLength(const void* address, int& length, TCodeMode mode) {
  std::uint8_t bytes[15];
  std::size_t available = 15;
  // Near the end of a mapping fewer bytes are readable; decode what is there.
  while (available > 0 && !ReadMemory(address, bytes, available)) --available;
  TInstruction ins;
  if (available == 0 || !DecodeInstruction(bytes, available, mode, ins)) return false;
  length = ins.length;
  return true;
}

int RoutineLength(const void* address, int limit, TCodeMode mode) {
  if (limit <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(address);
  int at = 0;
  while (at < limit) {
    std::uint8_t bytes[15];
    std::size_t available = 15;
    while (available > 0 && !ReadMemory(p + at, bytes, available)) --available;
    if (available == 0) return 1;
    TInstruction ins;
    if (!DecodeInstruction(bytes, available, mode, ins)) {
      ++at;
      continue;
    }
    at += ins.length;
    if (ins.map == 0 && ins.opcode >= 0xC2 && ins.opcode <= 0xCB) return at;
  }
  return 1;
}

}  // namespace dz
