/*
 * Decodes one x86 instruction by expanding text templates. Run starts from the template of the
 * first opcode byte and consumes a pending string piece by piece. "%c " marks data, "#" with three
 * letters decodes an operand through Operand, and "@" with two letters is an escape that may read
 * more bytes and push further template text in front. Operands and escapes leave control
 * characters in the raw text, and Finish resolves them once the length is known, because a
 * RIP-relative target depends on the full size. Prefix, REX, VEX/EVEX and cached ModRM state is
 * set by earlier template pieces and read by later ones, so the order within a template matters.
 */
#include "x86/DisAsmDecoder.h"

#include <algorithm>
#include <cstdio>

#include "x86/DisAsmTables.h"

namespace dz::disasm {

namespace {
// Finish rewrites each of these markers. Text between HookStart and HookEnd is copied without any
// rewriting.
constexpr char SizeMarker = '\x01';   // followed by the operand size in bytes
constexpr char RipTarget = '\x02';    // the target of a RIP-relative operand, known at the end
constexpr char HookStart = '\x03';    // protected hook text runs from here ...
constexpr char HookEnd = '\x04';      // ... to here
constexpr char RepeatMarker = '\x05'; // an F2/F3 prefix of 64-bit code: rep, repne, bnd or part of the opcode
constexpr char PredicateMarker = '\x06';  // where a comparison's predicate goes in its name

// Indexed by predicate_ 0-7. Larger predicate bytes print as a trailing immediate instead (see the
// 'q' escape).
const char* const Predicates[] = {"eq", "lt", "le", "false", "neq", "nlt", "nle", "true"};

// An address or displacement: 4 digits up to $FFFF, else 8, else 16.
std::string AddressDigits(std::uint64_t v) {
  char b[32];
  // For example, 0x1234 gives 1234, 0x12345 gives 00012345, and 0x100000000 gives
  // 0000000100000000.
  std::snprintf(b, sizeof b, "%0*llX", v <= 0xFFFF ? 4 : v <= 0xFFFFFFFFull ? 8 : 16, static_cast<unsigned long long>(v));
  return b;
}

std::string Hex(std::uint64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

std::string Signed(std::int64_t v, int bytes) {
  // Sign and magnitude: Signed(-8, 1) gives -$08, and Signed(0x80, 4) gives +$00000080.
  return (v < 0 ? "-$" : "+$") + Hex(static_cast<std::uint64_t>(v < 0 ? -v : v), bytes * 2);
}

// Hook output is wrapped so that Finish copies it as the hook left it, without resolving any
// marker characters inside it.
std::string Protected(const std::string& text) { return HookStart + text + HookEnd; }

std::string SizeText(int size) {
  // Size 6 prints no prefix. Any size not listed, including 0 from an unknown size letter, prints
  // byte ptr.
  switch (size) {
    case 1: return "byte ptr ";
    case 2: return "word ptr ";
    case 4: return "dword ptr ";
    case 8: return "qword ptr ";
    case 10: return "tbyte ptr ";
    case 6: return "";
    case 16: return "xmmword ptr ";
    case 32: return "ymmword ptr ";
    case 64: return "zmmword ptr ";
    default: return "byte ptr ";
  }
}

// The mnemonic padded to 8 characters again (with a "v" before it for a VEX form of a
// legacy template), the operands after it.
std::string Repad(const std::string& line, bool addV) {
  // For example, "movaps  xmm0, xmm1" with addV gives "vmovaps xmm0, xmm1". The 7-character name
  // is padded to 8, and a name of 8 or more characters gets a single space.
  const std::size_t end = line.find(' ');
  std::string name = (addV ? "v" : "") + line.substr(0, end);
  if (end == std::string::npos) return name;
  const std::size_t operands = line.find_first_not_of(' ', end);
  if (operands == std::string::npos) return name;
  return name + std::string(name.size() < 8 ? 8 - name.size() : 1, ' ') + line.substr(operands);
}

const char* const Regs8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// Under any REX prefix, byte registers 4-7 are spl, bpl, sil and dil instead of ah, ch, dh and bh.
const char* const Regs8Rex[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
const char* const Regs16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const Regs32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const Regs64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
// Segment numbers 6 and 7 have no name and print as empty text.
const char* const Segs[] = {"es", "cs", "ss", "ds", "fs", "gs", "", ""};

// One-byte opcodes that OneByteTemplate64 turns into data in 64-bit code.
bool InvalidIn64(std::uint8_t op) {
  for (std::uint8_t b : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0x82,
                         0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA})
    if (op == b) return true;
  return false;
}
}  // namespace

TDecoder::TDecoder(TDisAsm& owner, const std::uint8_t* code, std::size_t available, std::uintptr_t address)
    : d_(owner), code_(code), available_(available), address_(address) {
  // Address size starts at the mode default. The 67 prefix lowers it in the 's' escape, to 4 in
  // 64-bit code and 2 otherwise.
  adSize_ = d_.Mode64 ? 8 : 4;
}

std::uint8_t TDecoder::Byte() {
  // Past the end, pos_ stays put, truncated_ is set and 0 is returned. Decoding continues without
  // touching memory, and Run stops at its next step.
  if (pos_ >= available_) {
    truncated_ = true;
    return 0;
  }
  return code_[pos_++];
}

std::uint64_t TDecoder::Read(int bytes) {
  std::uint64_t v = 0;
  // Little-endian: bytes 78 56 34 12 read with bytes=4 give 0x12345678. A truncated read leaves
  // the missing high bytes as 0.
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t(Byte()) << (8 * i);
  return v;
}

int TDecoder::ModRM() {
  // The byte is read once and cached (-1 means not yet read), so every operand of one template
  // shares the same ModRM byte.
  if (modrm_ < 0) modrm_ = Byte();
  return modrm_;
}

int TDecoder::Sib() {
  if (sib_ < 0) sib_ = Byte();
  return sib_;
}

// The ModRM reg field, extended by REX.R: ModRM 0xC8 (reg 1) with REX 0x44 gives 9. It reads the
// cached byte, so ModRM() must have been called first.
int TDecoder::Reg() const { return ((modrm_ >> 3) & 7) | (rex_ & 4 ? 8 : 0); }

// Turns a template size letter into bytes. 'v' follows the operand size; 'c' gives 1 at 16-bit
// size and 2 otherwise; 'a' gives 4 at 16-bit size and 8 otherwise. 'x' and 'h' give the vector
// length and half of it, 'y' gives 4 or 8 by REX.W, and unknown letters give 0.
int TDecoder::SizeOf(char code) const {
  switch (code) {
    case 'b': return 1;
    case 'w': return 2;
    case 'd': return 4;
    case 'q': return 8;
    case 't': return 10;
    case 's': return 6;
    case 'v': return opSize_;
    case 'c': return opSize_ == 2 ? 1 : 2;
    case 'a': return opSize_ == 2 ? 4 : 8;
    // A far pointer is an offset plus a 2-byte selector, and in 64-bit code the offset counts as 4
    // bytes, so 6 in total.
    case 'p': return (d_.Mode64 ? 4 : adSize_) + 2;
    case 'x': return vectorLength_;
    case 'h': return vectorLength_ / 2;
    case 'o': return 16;
    case 'y': return rex_ & 8 ? 8 : 4;
    default: return 0;
  }
}

std::string TDecoder::Register(int number, int size) const {
  // Registers 8-15 are named rN, with b, w or d for 1, 2 or 4 bytes and no suffix otherwise, so
  // (10, 4) gives r10d. For registers below 8, sizes other than 1, 2 and 8 give 32-bit names.
  const int low = number & 7;
  if (number >= 8) {
    const std::string r = "r" + std::to_string(number);
    return size == 1 ? r + "b" : size == 2 ? r + "w" : size == 4 ? r + "d" : r;
  }
  switch (size) {
    case 1: return rex_ ? Regs8Rex[low] : Regs8[low];
    case 2: return Regs16[low];
    case 8: return Regs64[low];
    default: return Regs32[low];
  }
}

std::string TDecoder::VectorRegister(int number, int size) const {
  // Every size below 32 prints an xmm name.
  return (size == 64 ? "zmm" : size == 32 ? "ymm" : "xmm") + std::to_string(number);
}

std::string TDecoder::AddressText(std::uintptr_t field, std::uint32_t value) {
  // The value is 32-bit, so it prints with at most 8 digits. When a hook is set, its text is
  // protected from Finish.
  std::string text = "$" + AddressDigits(value);
  if (d_.OnAddressValue) {
    d_.OnAddressValue(d_.UserData, field, value, text);
    return Protected(text);
  }
  return text;
}

// The 8-bit displacement; EVEX scales it by the size of the memory operand (or of one
// element when it is broadcast).
std::string TDecoder::Displacement8(int size) {
  const auto raw = static_cast<std::int8_t>(Byte());
  if (encoding_ != TEncoding::Evex) return Signed(raw, 1);
  // Example: raw 8 with a 64-byte operand is 512, which is past 0xFF and prints as +$00000200. Raw
  // -3 with a 32-byte operand prints as -$60. Under broadcast the scale is the element size, 8
  // with W and 4 without.
  const int scale = broadcast_ ? (rex_ & 8 ? 8 : 4) : size > 0 ? size : 1;
  const std::int64_t v = std::int64_t(raw) * scale;
  return Signed(v, v > 0xFF || v < -0xFF ? 4 : 1);
}

std::string TDecoder::Memory(int size) {
  TMemoryRegisters regs;
  // The size travels as a raw char after the marker. Finish prints it only when a size is wanted.
  std::string text(1, SizeMarker);
  text += static_cast<char>(size);
  if (!segment_.empty()) text += segment_ + ":";
  text += "[";
  const int m = ModRM(), mod = m >> 6, rm = m & 7;
  // 16-bit addressing uses fixed base/index pairs. Mod 0 with rm 6 is a bare 16-bit displacement
  // instead of [bp].
  if (adSize_ == 2) {
    static const char* const forms[] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
    if (mod == 0 && rm == 6) {
      text += "$" + Hex(Read(2), 4);
    } else {
      text += forms[rm];
      regs.index = rm;
      regs.indexUsed = true;
      if (mod == 1) {
        regs.displacement8 = static_cast<std::int8_t>(Byte());
        text += Signed(regs.displacement8, 1);
      } else if (mod == 2) {
        text += "+$" + Hex(Read(2), 4);
      }
    }
  } else {
    const int regSize = adSize_;
    // This is where the disp32 of the no-SIB mod 0, rm 5 form starts: right after the ModRM byte.
    const std::uintptr_t at = address_ + pos_;
    if (rm == 4) {
      // The SIB base and index gain REX.B and REX.X. An index of 4 means no index, while 12 (with
      // REX.X) names r12.
      const int s = Sib(), base = (s & 7) | (rex_ & 1 ? 8 : 0), index = ((s >> 3) & 7) | (rex_ & 2 ? 8 : 0);
      regs.scale = 1 << (s >> 6);
      // Base field 5 with mod 0 has no base register. A disp32 follows the SIB byte and prints as
      // an absolute address.
      if ((s & 7) == 5 && mod == 0) {
        const std::uintptr_t field = address_ + pos_;
        text += AddressText(field, static_cast<std::uint32_t>(Read(4)));
      } else {
        text += Register(base, regSize);
        regs.base = base;
        regs.baseUsed = true;
      }
      if (index != 4) {
        text += "+" + Register(index, regSize);
        if (regs.scale > 1) text += "*" + std::to_string(regs.scale);
        regs.index = index;
        regs.indexUsed = true;
      }
    } else if (mod == 0 && rm == 5) {
      const std::uint32_t value = static_cast<std::uint32_t>(Read(4));
      if (d_.Mode64) {
        ripDisplacement_ = static_cast<std::int32_t>(value);
        ripField_ = at;
        text += RipTarget;
      } else {
        text += AddressText(at, value);
      }
    } else {
      const int reg = rm | (rex_ & 1 ? 8 : 0);
      text += Register(reg, regSize);
      regs.index = reg;
      regs.indexUsed = true;
    }
    if (mod == 1) {
      const std::size_t before = pos_;
      text += Displacement8(size);
      // The hook gets the raw disp8 byte, read back from code_. When Byte ran past the end,
      // code_[0] is taken instead, and the instruction is already marked truncated.
      regs.displacement8 = static_cast<std::int8_t>(code_[before < available_ ? before : 0]);
    } else if (mod == 2) {
      // A disp32 prints as "+" followed by an address, through the address hook.
      const std::uintptr_t field = address_ + pos_;
      text += "+" + AddressText(field, static_cast<std::uint32_t>(Read(4)));
    }
  }
  text += "]";
  if (encoding_ == TEncoding::Evex && broadcast_)
    text += "{1to" + std::to_string(vectorLength_ / (rex_ & 8 ? 8 : 4)) + "}";
  if (d_.OnMemoryOperand) {
    // The hook works on a copy. Only a changed text is protected, so unchanged text keeps its size
    // marker for Finish.
    std::string hooked = text;
    d_.OnMemoryOperand(d_.UserData, regs, size, hooked);
    if (hooked != text) return Protected(hooked);
  }
  return text;
}

// The operands of vector code: XMM/YMM/ZMM and mask registers.
std::string TDecoder::VectorOperand(char cls, int size, char modifier) {
  // V is a register from ModRM reg, W is a register or memory from rm, and B is the vvvv source
  // followed by a comma. Z is a general register from vvvv, K and k are masks from reg and rm, N
  // is a mask from vvvv, and Y is a register taken from the top nibble of the next byte. Classes
  // that clear sizeWanted_ drop the size text of the instruction's memory operand unless '@m'
  // forces it.
  switch (cls) {
    case 'V':
      sizeWanted_ = false;
      ModRM();
      // highReg_ adds EVEX R' (16) to reach registers 16-31.
      return VectorRegister(Reg() | highReg_, size);
    case 'W': {
      const int m = ModRM();
      if ((m >> 6) != 3) return Memory(size);
      // EVEX X, through highRm_, adds 16 to the rm register.
      return VectorRegister((m & 7) | (rex_ & 1 ? 8 : 0) | highRm_, size);
    }
    case 'B':  // the VEX/EVEX extra source; modifier r: only in the register form
      // Legacy encodings have no vvvv and print nothing for B.
      if (encoding_ == TEncoding::Legacy || (modifier == 'r' && (ModRM() >> 6) != 3)) return "";
      sizeWanted_ = false;
      return VectorRegister(vvvv_, size) + ", ";
    case 'Z':
      sizeWanted_ = false;
      // The mask of 15 drops the EVEX V' bit.
      return Register(vvvv_ & 15, size);
    case 'K':
      sizeWanted_ = false;
      return "k" + std::to_string((ModRM() >> 3) & 7);
    case 'k': {
      const int m = ModRM();
      return (m >> 6) == 3 ? "k" + std::to_string(m & 7) : Memory(size);
    }
    case 'N':
      return "k" + std::to_string(vvvv_ & 7);
    case 'Y':  // a register named by the high half of an immediate byte
      sizeWanted_ = false;
      return VectorRegister((Byte() >> 4) & 15, size);
    default:
      return "???";
  }
}

std::string TDecoder::Immediate(char cls, char sizeCode, int size) {
  const std::uintptr_t field = address_ + pos_;
  const std::uint64_t raw = Read(size);
  std::string text;
  // H is a signed immediate shown as +$ or -$. A 4-byte 'v' immediate at 64-bit operand size is
  // sign-extended to 16 digits: F0 FF FF FF under REX.W gives $FFFFFFFFFFFFFFF0. As H with size 1,
  // byte F0 gives -$10.
  if (cls == 'H' || (size == 4 && opSize_ == 8 && sizeCode == 'v')) {
    const int bits = size * 8;
    // The value is shifted to the top and back to extend its sign. The 64-bit case skips this,
    // since a shift by 64 is undefined.
    const std::int64_t v = bits >= 64 ? static_cast<std::int64_t>(raw)
                                      : static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
    text = cls == 'H' ? Signed(v, size) : "$" + Hex(static_cast<std::uint64_t>(v), 16);
  } else {
    text = "$" + Hex(raw, size * 2);
  }
  if (d_.OnImmediate) {
    // The immediate hook's result is protected even when the hook left the text unchanged.
    d_.OnImmediate(d_.UserData, field, size, text, cls == 'H');
    return Protected(text);
  }
  return text;
}

std::string TDecoder::Relative(char sizeCode, char modifier) {
  // A rel8 is used for size 'b'. Otherwise the field is rel16 only at 16-bit operand size outside
  // 64-bit code, and rel32 in every other case.
  const int bytes = sizeCode == 'b' ? 1 : (opSize_ == 2 && !d_.Mode64 ? 2 : 4);
  const std::uintptr_t field = address_ + pos_;
  const std::uint64_t raw = Read(bytes);
  const int bits = bytes * 8;
  const std::int64_t v = static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
  std::string text = Signed(v, bytes);
  // The target counts from the byte after the field: EB FE at 0x1000 reads -2 with pos_ at 2, so
  // the target is 0x1000.
  const std::uintptr_t target = address_ + pos_ + static_cast<std::uintptr_t>(v);
  // Modifier j goes through the jump hook and c through the call hook. Any other modifier, or a
  // missing hook, leaves the bare displacement.
  if (modifier == 'j' && d_.OnJumpTarget) {
    d_.OnJumpTarget(d_.UserData, field, target, text);
    return Protected(text);
  }
  if (modifier == 'c' && d_.OnCallTarget) {
    d_.OnCallTarget(d_.UserData, field, target, text);
    return Protected(text);
  }
  return text;
}

std::string TDecoder::Operand(char cls, char sizeCode, char modifier) {
  int size = SizeOf(sizeCode);
  // Except after a B8+r opcode, a 'v' immediate at 64-bit operand size is 4 bytes; Immediate
  // sign-extends it later.
  if (sizeCode == 'v' && opSize_ == 8 && (cls == 'I' || cls == 'H') && !imm64_) size = 4;  // imm32, sign-extended
  // A blank size on any class except M and E clears sizeWanted_, so a memory operand elsewhere in
  // the instruction prints without size text.
  if (sizeCode == ' ' && cls != 'M' && cls != 'E') sizeWanted_ = false;
  switch (cls) {
    case 'E':
    case 'M':
    case 'R':
    case 'Q': {
      const int m = ModRM();
      // Mod 3 selects the register form. There, Q names an MMX register from rm, and the other
      // classes name a general register extended by REX.B.
      if ((m >> 6) == 3) {
        if (cls == 'Q') return "MM" + std::to_string(m & 7);
        return Register((m & 7) | (rex_ & 1 ? 8 : 0), size);
      }
      return Memory(size);
    }
    case 'G':
      sizeWanted_ = false;
      ModRM();
      return Register(Reg(), size);
    case 'S':
      return Segs[(ModRM() >> 3) & 7];
    case 'C':
    case 'D':
    case 'T':
      sizeWanted_ = false;
      ModRM();
      // Control, debug and test registers print only with size d, as the class letter plus reg: C
      // with reg 3 gives C3.
      if (sizeCode != 'd') return "???";
      return std::string(1, cls) + std::to_string(Reg());
    case 'P':
      sizeWanted_ = false;
      return "MM" + std::to_string((ModRM() >> 3) & 7);
    case 'I':
    case 'L':
    case 'H':
      return Immediate(cls, sizeCode, size);
    case 'J':
      return Relative(sizeCode, modifier);
    // An absolute address with no ModRM byte, 2, 8 or 4 bytes wide according to the address size.
    // The hook gets empty registers.
    case 'O': {
      std::string text(1, SizeMarker);
      text += static_cast<char>(size);
      if (!segment_.empty()) text += segment_ + ":";
      const std::uintptr_t field = address_ + pos_;
      if (adSize_ == 2) text += "[$" + Hex(Read(2), 4) + "]";
      else if (d_.Mode64 && adSize_ == 8) text += "[$" + Hex(Read(8), 16) + "]";
      else text += "[" + AddressText(field, static_cast<std::uint32_t>(Read(4))) + "]";
      if (d_.OnMemoryOperand) {
        std::string hooked = text;
        d_.OnMemoryOperand(d_.UserData, TMemoryRegisters{}, size, hooked);
        if (hooked != text) return Protected(hooked);
      }
      return text;
    }
    // Offset first (2 or 4 bytes), then a 2-byte selector. For example, 9A 78 56 34 12 00 10 in
    // 32-bit code gives $1000:$12345678.
    case 'A': {
      if (sizeCode != 'p') return "???";
      const std::uintptr_t field = address_ + pos_;
      const std::uint32_t offset = static_cast<std::uint32_t>(Read(opSize_ == 2 ? 2 : 4));
      const std::uint16_t selector = static_cast<std::uint16_t>(Read(2));
      std::string text = segment_.empty() ? "" : segment_ + ":";
      return text + "$" + Hex(selector, 4) + ":" + (opSize_ == 2 ? "$" + Hex(offset, 4) : AddressText(field, offset));
    }
    case 'F':
      // F prints nothing.
      return "";
    default:
      return d_.Mode64 ? VectorOperand(cls, size, modifier) : "???";
  }
}

// The one-byte template of the next byte; 64-bit code takes REX prefixes first.
std::string TDecoder::OneByteTemplate() {
  const std::uint8_t op = Byte();
  return d_.Mode64 ? OneByteTemplate64(op) : disasm::OneByte[op];
}

// The opcodes that change meaning in 64-bit code. A REX prefix counts only right before
// the opcode, so each call starts without one.
std::string TDecoder::OneByteTemplate64(std::uint8_t op) {
  rex_ = 0;
  // Only the last of several REX bytes in a row is kept, and running out of bytes stops the loop.
  while ((op & 0xF0) == 0x40 && !truncated_) {
    rex_ = op;
    op = Byte();
  }
  // REX.W gives 8 even over a 66 prefix, the 66 prefix alone gives 2, and the default is 4.
  opSize_ = rex_ & 8 ? 8 : opSizePrefix_ ? 2 : 4;
  if (op == 0xC4 || op == 0xC5) return VexTemplate(op);
  if (op == 0x62) return EvexTemplate();
  // Invalid opcodes become data.
  if (InvalidIn64(op)) return "%c ";
  const int r = (op & 7) | (rex_ & 1 ? 8 : 0);
  // Push and pop default to 64-bit, and only a 66 prefix makes them 16-bit.
  if (op >= 0x50 && op <= 0x57) return "push    " + Register(r, opSize_ == 2 ? 2 : 8);
  if (op >= 0x58 && op <= 0x5F) return "pop     " + Register(r, opSize_ == 2 ? 2 : 8);
  if (op == 0x90) {
    // 90 with REX.B is a real exchange with r8: 41 90 gives xchg r8d, eax.
    if (rex_ & 1) return "xchg    " + Register(r, opSize_) + ", " + Register(0, opSize_);
    // F3 90 is pause. The F3 is marked as used so that Finish prints no rep.
    if (repeat_ == 0xF3) {
      repeatUsed_ = true;
      return "pause";
    }
    return opSizePrefix_ ? "xchg    ax, ax" : "nop";
  }
  if (op >= 0x91 && op <= 0x97) return "xchg    " + Register(0, opSize_) + ", " + Register(r, opSize_);
  if (op >= 0xB8 && op <= 0xBF) {
    // imm64_ keeps the 'v' immediate of B8+r at 8 bytes under REX.W, where Operand would otherwise
    // cut it to 4.
    imm64_ = true;
    return "mov     " + Register(r, opSize_) + ", #Iv ";
  }
  if (op >= 0xB0 && op <= 0xB7) return "mov     " + Register(r, 1) + ", #Ib ";
  switch (op) {
    case 0x63: return "movsxd  #Gv , @m #Ed ";
    case 0x8F:
      // 8F defaults to 64-bit operands, like push, unless a 66 prefix is present.
      if (opSize_ != 2) opSize_ = 8;
      return "pop     #Ev ";
    case 0x9C: return opSize_ == 2 ? "pushf" : "pushfq";
    case 0x9D: return opSize_ == 2 ? "popf" : "popfq";
    case 0xC6: return "@nx";
    case 0xC7: return "@ny";
    // The loop tests ecx under a 67 prefix and rcx otherwise.
    case 0xE3: return adSize_ == 4 ? "jecxz   #Jbj" : "jrcxz   #Jbj";
    case 0xF1: return "int1";
    case 0x9B: return WaitForm();
    default: return disasm::OneByte[op];
  }
}

// 9B before an x87 control store is one instruction (fstcw, fstsw, fstenv, fsave,
// fclex, finit), the waiting form of the fn... instruction that follows.
std::string TDecoder::WaitForm() {
  // Two more bytes are needed to look ahead. With fewer, 9B is a lone wait.
  if (pos_ + 1 >= available_) return "wait";
  // These bytes are only peeked at; pos_ is not moved here.
  const int next = code_[pos_], m = code_[pos_ + 1], reg = (m >> 3) & 7;
  const bool memory = m < 0xC0;
  const char* form = nullptr;
  if (next == 0xD9 && memory && reg == 6) form = "fstenv  #M  ";
  else if (next == 0xD9 && memory && reg == 7) form = "fstcw   #Mw ";
  else if (next == 0xDD && memory && reg == 6) form = "fsave   #M  ";
  else if (next == 0xDD && memory && reg == 7) form = "fstsw   #Mw ";
  else if (next == 0xDF && m == 0xE0) form = "fstsw   ax";
  else if (next == 0xDB && m == 0xE2) form = "fclex";
  else if (next == 0xDB && m == 0xE3) form = "finit";
  if (!form) return "wait";
  // Memory forms leave ModRM unread for the #M operand, so only the opcode is consumed. Register
  // forms have no operand left, so both bytes are consumed.
  pos_ += memory ? 1 : 2;
  return form;
}

int TDecoder::PrefixIndex() const {
  // pp_ serves directly as the index into a row's forms. In legacy code a repeat prefix takes
  // priority over 66.
  if (encoding_ != TEncoding::Legacy) return pp_;
  if (repeat_) return repeat_ == 0xF3 ? PrefixF3 : PrefixF2;
  return opSizePrefix_ ? Prefix66 : NoPrefix;
}

// The form of a row for the prefixes seen; a prefix without a form of its own keeps its
// ordinary meaning (operand size, rep).
std::string TDecoder::Prefixed(const TPrefixedRow& row) {
  int index = PrefixIndex();
  // When the chosen prefix has no form in this row, the row's unprefixed form is taken.
  if (row.forms[static_cast<std::size_t>(index)].empty()) index = NoPrefix;
  // A 66 prefix that selects a form is part of the opcode, so it stops counting as an operand-size
  // override.
  if (index == Prefix66) {
    opSizePrefix_ = false;
    opSize_ = rex_ & 8 ? 8 : 4;
  }
  // A used F2 or F3 is marked so that Finish does not print it as rep.
  if (index == PrefixF3 || index == PrefixF2) repeatUsed_ = true;
  const std::string& form = row.forms[static_cast<std::size_t>(index)];
  return form.empty() ? "%c " : form;
}

std::string TDecoder::TwoByteTemplate64(std::uint8_t op) {
  map_ = 1;
  opcode_ = op;
  // 0F 38 and 0F 3A switch to maps 2 and 3, and the next byte becomes the opcode.
  if (op == 0x38 || op == 0x3A) {
    map_ = op == 0x38 ? 2 : 3;
    opcode_ = Byte();
  }
  if (map_ == 1 && op >= 0xC8 && op <= 0xCF) return "bswap   " + Register((op & 7) | (rex_ & 1 ? 8 : 0), opSize_);
  if (const TPrefixedRow* row = PrefixedRow(map_, opcode_)) return Prefixed(*row);
  // Map 1 falls back to the two-byte table, and the other maps fall back to UnknownVectorForm.
  return map_ == 1 ? disasm::TwoByte[op] : UnknownVectorForm(map_, opcode_);
}

// VEX: C5 (two bytes: R, vvvv, L, pp; map 0F) or C4 (three: R X B, map; W, vvvv, L, pp).
std::string TDecoder::VexTemplate(std::uint8_t first) {
  const int b1 = Byte();
  // C5 carries only an inverted R, in bit 7. rxb collects inverted R, X and B as bits 2-0.
  int b2 = b1, rxb = (b1 & 0x80) ? 0 : 4;
  map_ = 1;
  if (first == 0xC4) {
    rxb = (~b1 >> 5) & 7;
    map_ = b1 & 0x1F;
    b2 = Byte();
  }
  // The VEX fields become a synthetic REX so the general operand code applies the register
  // extensions. W exists only in the C4 form.
  rex_ = 0x40 | ((b2 & 0x80) && first == 0xC4 ? 8 : 0) | (rxb & 4) | (rxb & 2) | (rxb & 1);
  opSize_ = rex_ & 8 ? 8 : 4;
  // vvvv is stored inverted, so 1111 names register 0.
  vvvv_ = (~b2 >> 3) & 15;
  vectorLength_ = b2 & 4 ? 32 : 16;
  pp_ = b2 & 3;
  encoding_ = TEncoding::Vex;
  opcode_ = Byte();
  return VectorTemplate();
}

// EVEX: 62, then R X B R' mm; W vvvv pp; z L'L b V' aaa.
std::string TDecoder::EvexTemplate() {
  const int p0 = Byte(), p1 = Byte(), p2 = Byte();
  // As in VEX, R, X and B are inverted, and W is bit 7 of the second byte.
  rex_ = 0x40 | (p1 & 0x80 ? 8 : 0) | (p0 & 0x80 ? 0 : 4) | (p0 & 0x40 ? 0 : 2) | (p0 & 0x20 ? 0 : 1);
  opSize_ = rex_ & 8 ? 8 : 4;
  // R' and X are stored inverted, and each adds 16 to its register.
  highReg_ = p0 & 0x10 ? 0 : 16;
  highRm_ = p0 & 0x40 ? 0 : 16;
  map_ = p0 & 7;
  // V', inverted in bit 3 of the last byte, extends vvvv to the range 0-31.
  vvvv_ = ((~p1 >> 3) & 15) | (p2 & 8 ? 0 : 16);
  pp_ = p1 & 3;
  zeroing_ = p2 & 0x80;
  // L'L values 0, 1 and 2 give 16, 32 and 64 bytes; 3 is clamped to 64.
  vectorLength_ = 16 << std::min((p2 >> 5) & 3, 2);
  broadcast_ = p2 & 0x10;
  // aaa names the mask register, and 0 means no mask.
  mask_ = p2 & 7;
  encoding_ = TEncoding::Evex;
  opcode_ = Byte();
  return VectorTemplate();
}

std::string TDecoder::VectorTemplate() {
  // The lookup order is EVEX-only forms, then VEX-only forms, then a legacy row's pp form that has
  // a vector form, which gets a "v" added in Finish. Maps outside 1-3 become data.
  if (map_ < 1 || map_ > 3) return "%c #Wx ";
  if (encoding_ == TEncoding::Evex) {
    if (const std::string& form = EvexOnlyForm(map_, opcode_, pp_); !form.empty()) return form;
  }
  if (const std::string& form = VexOnlyForm(map_, opcode_, pp_); !form.empty()) return form;
  if (const TPrefixedRow* row = PrefixedRow(map_, opcode_)) {
    const std::string& form = row->forms[static_cast<std::size_t>(pp_)];
    if (!form.empty() && HasVectorForm(form)) {
      addV_ = true;
      return form;
    }
  }
  return UnknownVectorForm(map_, opcode_);
}

std::string TDecoder::MaskDecoration() const {
  // Mask 3 with zeroing gives {k3}{z}. Run adds it after the first EVEX operand that prints
  // anything.
  if (!mask_) return {};
  return "{k" + std::to_string(mask_) + "}" + (zeroing_ ? "{z}" : "");
}

bool TDecoder::Escape(char a, char b, std::string& out, std::string& pending) {
  // 64-bit code tries Escape64 first. A false result from both means the escape is unknown.
  if (d_.Mode64 && Escape64(a, b, out, pending)) return true;
  switch (a) {
    case 'c':
      if (b == '2') {
        const std::uint8_t op = Byte();
        // In this 32-bit path, 0F 05 becomes data.
        pending = std::string(op == 0x05 ? "%c " : disasm::TwoByte[op]) + pending;
        return true;
      }
      if (b >= 'a' && b <= 'h') {
        const int m = ModRM();
        // Memory forms index the table by the reg field (0-7), and register forms by 8 plus ModRM
        // minus C0 (8-71).
        pending = disasm::X87(b - 'a', m >= 0xC0 ? 8 + m - 0xC0 : (m >> 3) & 7) + pending;
        return true;
      }
      return false;
    case 'g':
      pending = std::string(disasm::GroupMnemonic(b, (ModRM() >> 3) & 7)) + pending;
      return true;
    case 'h':
      pending = std::string(disasm::SecondaryGroup(b - '0', (ModRM() >> 3) & 7)) + pending;
      return true;
    case 'e':
      // The letter gets e at 4-byte operand size, r at 8 and nothing at 2.
      out += std::string(opSize_ == 4 ? "e" : opSize_ == 8 ? "r" : "") + b;
      return true;
    case 'o':
      if (b == '2') out += opSize_ == 2 ? "b" : "w";
      else if (b == '4') out += opSize_ == 2 ? "w" : opSize_ == 8 ? "q" : "d";
      else out += opSize_ == 2 ? "d" : "q";
      return true;
    case 'p':
      // A segment override sets the segment for later memory operands, and then the byte after it
      // is decoded.
      segment_ = std::string(1, b) + "s";
      pending = OneByteTemplate() + pending;
      return true;
    case 's':
      // 66 makes operands 16-bit unless they are already 64-bit. The 67 prefix sets the address
      // size.
      if (b == 'o') opSize_ = opSize_ == 8 ? 8 : 2;
      else adSize_ = d_.Mode64 ? 4 : 2;
      pending = OneByteTemplate() + pending;
      return true;
    case 'm':
      sizeForced_ = true;
      return true;
    case 'x':
      if (b == 'w') out += opSize_ == 2 ? "cbw" : opSize_ == 8 ? "cdqe" : "cwde";
      else out += opSize_ == 2 ? "cwd" : opSize_ == 8 ? "cqo" : "cdq";
      return true;
    case 'r':
      // In 64-bit code, Escape64 handles rep and repne, so only lock reaches this point there.
      out += b == 'l' ? "lock " : b == 'n' ? "repne " : "rep ";
      pending = OneByteTemplate() + pending;
      return true;
    default:
      return false;
  }
}

// The escapes of 64-bit code: the two-byte and three-byte maps with their mandatory
// prefixes, the vector groups, names by VEX/EVEX.W and the forms chosen by ModRM.
bool TDecoder::Escape64(char a, char b, std::string& out, std::string& pending) {
  const bool w = rex_ & 8;
  switch (a) {
    case 'c':
      if (b != '2') return false;
      // The two-byte and three-byte maps are decoded through the prefix-aware lookup.
      pending = TwoByteTemplate64(Byte()) + pending;
      return true;
    case 's':
      if (b != 'o') return false;
      // 66 is only recorded here. OneByteTemplate64 derives opSize_ from it after reading REX.
      opSizePrefix_ = true;
      pending = OneByteTemplate() + pending;
      return true;
    case 'r':
      if (b == 'l') return false;
      // F2 and F3 leave a marker. Finish decides whether it prints as rep, repne, bnd or nothing,
      // once it is known whether the opcode used it.
      repeat_ = b == 'n' ? 0xF2 : 0xF3;
      out += RepeatMarker;
      pending = OneByteTemplate() + pending;
      return true;
    case 'g': {
      const int reg = (ModRM() >> 3) & 7;
      if (b >= 'l' && b <= 'o') {
        pending = std::string(disasm::VectorGroup(b, reg)) + pending;
        return true;
      }
      if (b != 'e') return false;
      if (reg == 2 || reg == 4) {  // near call and jmp take 64-bit operands
        opSize_ = 8;
        if (segment_ == "ds") {  // 3E: the branch is not tracked by indirect branch tracking
          segment_.clear();
          out += "notrack ";
        }
      }
      // Reg 6 also defaults to 64-bit operands unless a 66 prefix made them 16-bit.
      if (reg == 6 && opSize_ != 2) opSize_ = 8;
      return false;  // the mnemonic as in 32-bit code
    }
    case 'w':
      // Chosen by W: d gives d or q, s gives s or d, b gives b or w, e gives 32 or 64, and
      // anything else gives 8 or 16.
      out += b == 'd' ? (w ? "q" : "d") : b == 's' ? (w ? "d" : "s") : b == 'b' ? (w ? "w" : "b")
           : b == 'e' ? (w ? "64" : "32") : (w ? "16" : "8");
      return true;
    case 'k':
      // Mask-instruction suffixes follow pp and W. The last case reads opcode bit 1 for l or r,
      // and bit 0 with W for the width.
      if (b == 'm') out += pp_ == 1 ? (w ? "d" : "b") : (w ? "q" : "w");
      else if (b == 'g') out += pp_ == 1 ? "b" : pp_ == 3 ? (w ? "q" : "d") : "w";
      else if (b == 'u') out += w ? "dq" : "wd";
      else out += std::string(opcode_ & 2 ? "l" : "r") + ((opcode_ & 1) ? (w ? "q" : "d") : (w ? "w" : "b"));
      return true;
    case 'q':  // the predicate of a comparison: its place in the name, then its byte
      if (b == 'n') {
        out += PredicateMarker;
      } else {
        predicate_ = Byte();
        // Predicates 8 and above have no name. The byte is shown as an immediate, and Finish
        // leaves the name's marker empty.
        if (predicate_ > 7) out += ", $" + Hex(static_cast<std::uint64_t>(predicate_), 2);
      }
      return true;
    case 'n':
      if (b == 'z') {
        // vzeroall when VEX.L is set, otherwise vzeroupper.
        out += vectorLength_ > 16 ? "vzeroall" : "vzeroupper";
        return true;
      }
      // Other n escapes pick a form from ModRM, the prefix, W and whether VEX or EVEX is in use.
      pending = ModRMForm(b, ModRM(), PrefixIndex(), w, encoding_ != TEncoding::Legacy) + pending;
      return true;
    default:
      return false;
  }
}

// What an F2/F3 prefix that is no part of the opcode prints: bnd before a branch.
std::string TDecoder::RepeatText(const std::string& out, std::size_t from) const {
  std::size_t i = from;
  while (i < out.size() && out[i] == RepeatMarker) ++i;
  const std::string rest = out.substr(i, 4);
  if (repeat_ == 0xF2 && (rest[0] == 'j' || rest == "call" || rest.rfind("ret", 0) == 0)) return "bnd ";
  return repeat_ == 0xF2 ? "repne " : "rep ";
}

std::string TDecoder::Run(int& size) {
  // Every piece of pending is consumed left to right, and escapes may push new text in front of
  // it. A truncated read ends the loop.
  std::string pending = OneByteTemplate(), out;
  while (!pending.empty() && !truncated_) {
    // The instruction becomes data, and text written from here on becomes the comment after the DB
    // bytes.
    if (pending.compare(0, 3, "%c ") == 0) {
      data_ = true;
      dataComment_ = out.size();
      pending.erase(0, 3);
    } else if (pending[0] == '#' && pending.size() >= 4) {
      const std::string code = pending.substr(0, 4);
      pending.erase(0, 4);
      const std::string text = Operand(code[1], code[2], code[3]);
      out += text;
      // The EVEX mask goes after the first operand that prints text.
      if (encoding_ == TEncoding::Evex && !text.empty() && ++operands_ == 1) out += MaskDecoration();
    } else if (pending[0] == '@' && pending.size() >= 3) {
      const char a = pending[1], b = pending[2];
      pending.erase(0, 3);
      // Unknown escapes stay in the text as written.
      if (!Escape(a, b, out, pending)) out += std::string("@") + a + b;
    } else {
      out += pending[0];
      pending.erase(0, 1);
    }
  }
  // The length covers every byte consumed, including those WaitForm skipped.
  size = static_cast<int>(pos_);
  if (truncated_) {  // the instruction runs past the bytes given: show them as data
    data_ = true;
    dataComment_ = out.size();
    // When truncated, all available bytes are shown as data.
    size = static_cast<int>(available_);
  }
  return Finish(out, size);
}

// Size markers, the RIP-relative target, repeat prefixes and the protected hook texts.
std::string TDecoder::Finish(const std::string& out, int size) {
  std::string line;
  // Size text prints when no register operand cleared sizeWanted_, or when '@m' forced it.
  const bool wanted = sizeWanted_ || sizeForced_;
  bool inHook = false;
  // Markers change lengths, so dataComment_ is found again as a position in line. A value of 0
  // means the comment starts at the beginning.
  std::size_t commentStart = dataComment_ == 0 ? 0 : std::string::npos;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == dataComment_) commentStart = line.size();
    const char c = out[i];
    if (c == HookStart || c == HookEnd) {
      inHook = c == HookStart;
      continue;
    }
    if (inHook) {
      line += c;
    } else if (c == SizeMarker && i + 1 < out.size()) {
      const int s = static_cast<unsigned char>(out[++i]);
      if (wanted) line += SizeText(s);
    } else if (c == RipTarget) {
      // The RIP-relative target is the address of the next instruction plus the disp32. For
      // example, 48 8B 05 10 00 00 00 at 0x1000 with size 7 gives $1017.
      const std::uintptr_t target = address_ + static_cast<std::uintptr_t>(size) + static_cast<std::intptr_t>(ripDisplacement_);
      std::string text = "$" + AddressDigits(target);
      if (d_.OnAddressValue) d_.OnAddressValue(d_.UserData, ripField_, target, text);
      line += text;
    } else if (c == PredicateMarker) {
      if (predicate_ >= 0 && predicate_ <= 7) line += Predicates[predicate_];
    } else if (c == RepeatMarker) {
      // A prefix that the opcode consumed prints nothing.
      if (!repeatUsed_) line += RepeatText(out, i);
    } else {
      line += c;
    }
  }
  if (commentStart == std::string::npos) commentStart = line.size();
  // VEX and EVEX lines are repadded to realign the operands, with a "v" added for legacy
  // templates.
  if (!data_) return encoding_ == TEncoding::Legacy ? line : Repad(line, addV_);
  // Data form: the consumed bytes as DB, then the decoded text. In 64-bit code, byte 06 alone
  // gives "DB      $06  //".
  std::string db = "DB      $" + Hex(size > 0 ? code_[0] : 0, 2);
  for (int i = 1; i < size; ++i) db += ", $" + Hex(code_[i], 2);
  // A truncated instruction drops its partial text.
  return db + "  //" + (truncated_ ? "" : line.substr(commentStart));
}

}  // namespace dz::disasm
