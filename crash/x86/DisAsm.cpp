#include "x86/DisAsm.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "x86/DisAsmTables.h"

namespace dz {

namespace {
constexpr char SizeMarker = '\x01';   // followed by the operand size in bytes
constexpr char RipTarget = '\x02';    // the target of a RIP-relative operand, known at the end
constexpr char HookStart = '\x03';    // protected hook text runs from here ...
constexpr char HookEnd = '\x04';      // ... to here

// An address or displacement: 4 digits up to $FFFF, else 8, else 16.
std::string AddressDigits(std::uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llX", v <= 0xFFFF ? 4 : v <= 0xFFFFFFFFull ? 8 : 16, static_cast<unsigned long long>(v));
  return b;
}

std::string Hex(std::uint64_t v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

const char* const Regs8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const Regs8Rex[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
const char* const Regs16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const Regs32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const Regs64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
const char* const Segs[] = {"es", "cs", "ss", "ds", "fs", "gs", "", ""};

bool InvalidIn64(std::uint8_t op) {
  for (std::uint8_t b : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0x62, 0x82,
                         0x9A, 0xC4, 0xC5, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA})
    if (op == b) return true;
  return false;
}

class TDecoder {
 public:
  TDecoder(TDisAsm& owner, const std::uint8_t* code, std::size_t available, std::uintptr_t address)
      : d_(owner), code_(code), available_(available), address_(address) {
    adSize_ = d_.Mode64 ? 8 : 4;
  }

  std::string Run(int& size);

 private:
  std::uint8_t Byte() {
    if (pos_ >= available_) {
      truncated_ = true;
      return 0;
    }
    return code_[pos_++];
  }
  std::uint64_t Read(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(Byte()) << (8 * i);
    return v;
  }
  int ModRM() {
    if (modrm_ < 0) modrm_ = Byte();
    return modrm_;
  }
  int Sib() {
    if (sib_ < 0) sib_ = Byte();
    return sib_;
  }
  int Reg() { return ((ModRM() >> 3) & 7) | (rex_ & 4 ? 8 : 0); }

  std::string OneByteTemplate();
  int SizeOf(char code) const;
  std::string Register(int number, int size) const;
  std::string AddressText(std::uintptr_t field, std::uint32_t value);
  std::string Protected(std::string text) { return HookStart + text + HookEnd; }
  std::string Memory(int size);
  std::string Signed(std::int64_t v, int bytes) const {
    return (v < 0 ? "-$" : "+$") + Hex(static_cast<std::uint64_t>(v < 0 ? -v : v), bytes * 2);
  }
  std::string Operand(char cls, char sizeCode, char modifier);
  bool Escape(char a, char b, std::string& out, std::string& pending);

  TDisAsm& d_;
  const std::uint8_t* code_;
  std::size_t available_;
  std::uintptr_t address_;
  std::size_t pos_ = 0;
  bool truncated_ = false;
  int opSize_ = 4, adSize_ = 4, rex_ = 0, modrm_ = -1, sib_ = -1;
  std::string segment_;
  bool sizeWanted_ = true, sizeForced_ = false, imm64_ = false;
  bool data_ = false;
  std::size_t dataComment_ = 0;
  std::int32_t ripDisplacement_ = 0;
};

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
    case 'p': return (d_.Mode64 ? 4 : adSize_) + 2;
    default: return 0;
  }
}

std::string TDecoder::Register(int number, int size) const {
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

std::string TDecoder::AddressText(std::uintptr_t field, std::uint32_t value) {
  std::string text = "$" + AddressDigits(value);
  if (d_.OnAddressValue) {
    d_.OnAddressValue(d_.UserData, field, value, text);
    return Protected(text);
  }
  return text;
}

std::string TDecoder::Memory(int size) {
  TMemoryRegisters regs;
  std::string text(1, SizeMarker);
  text += static_cast<char>(size);
  if (!segment_.empty()) text += segment_ + ":";
  text += "[";
  const int m = ModRM(), mod = m >> 6, rm = m & 7;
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
    const std::uintptr_t at = address_ + pos_;
    if (rm == 4) {
      const int s = Sib(), base = (s & 7) | (rex_ & 1 ? 8 : 0), index = ((s >> 3) & 7) | (rex_ & 2 ? 8 : 0);
      regs.scale = 1 << (s >> 6);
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
      regs.displacement8 = static_cast<std::int8_t>(Byte());
      text += Signed(regs.displacement8, 1);
    } else if (mod == 2) {
      const std::uintptr_t field = address_ + pos_;
      text += "+" + AddressText(field, static_cast<std::uint32_t>(Read(4)));
    }
  }
  text += "]";
  if (d_.OnMemoryOperand) {
    std::string hooked = text;
    d_.OnMemoryOperand(d_.UserData, regs, size, hooked);
    if (hooked != text) return Protected(hooked);
  }
  return text;
}

std::string TDecoder::Operand(char cls, char sizeCode, char modifier) {
  int size = SizeOf(sizeCode);
  if (sizeCode == 'v' && opSize_ == 8 && (cls == 'I' || cls == 'H') && !imm64_) size = 4;  // imm32, sign-extended
  if (sizeCode == ' ' && cls != 'M' && cls != 'E') sizeWanted_ = false;
  switch (cls) {
    case 'E':
    case 'M':
    case 'R':
    case 'Q': {
      const int m = ModRM();
      if ((m >> 6) == 3) {
        if (cls == 'Q') return "MM" + std::to_string(m & 7);
        return Register((m & 7) | (rex_ & 1 ? 8 : 0), size);
      }
      return Memory(size);
    }
    case 'G':
      sizeWanted_ = false;
      return Register(Reg(), size);
    case 'S':
      return Segs[(ModRM() >> 3) & 7];
    case 'C':
    case 'D':
    case 'T':
      sizeWanted_ = false;
      if (sizeCode != 'd') return "???";
      return std::string(1, cls) + std::to_string(Reg());
    case 'P':
      sizeWanted_ = false;
      return "MM" + std::to_string((ModRM() >> 3) & 7);
    case 'I':
    case 'L':
    case 'H': {
      const std::uintptr_t field = address_ + pos_;
      const std::uint64_t raw = Read(size);
      std::string text;
      if (cls == 'H' || (size == 4 && opSize_ == 8 && sizeCode == 'v')) {
        const int bits = size * 8;
        const std::int64_t v = bits >= 64 ? static_cast<std::int64_t>(raw)
                                          : static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
        text = cls == 'H' ? Signed(v, size) : "$" + Hex(static_cast<std::uint64_t>(v), 16);
      } else {
        text = "$" + Hex(raw, size * 2);
      }
      if (d_.OnImmediate) {
        d_.OnImmediate(d_.UserData, field, size, text, cls == 'H');
        return Protected(text);
      }
      return text;
    }
    case 'J': {
      const int bytes = sizeCode == 'b' ? 1 : (opSize_ == 2 && !d_.Mode64 ? 2 : 4);
      const std::uintptr_t field = address_ + pos_;
      const std::uint64_t raw = Read(bytes);
      const int bits = bytes * 8;
      const std::int64_t v = static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
      std::string text = Signed(v, bytes);
      const std::uintptr_t target = address_ + pos_ + static_cast<std::uintptr_t>(v);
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
    case 'A': {
      if (sizeCode != 'p') return "???";
      const std::uintptr_t field = address_ + pos_;
      const std::uint32_t offset = static_cast<std::uint32_t>(Read(opSize_ == 2 ? 2 : 4));
      const std::uint16_t selector = static_cast<std::uint16_t>(Read(2));
      std::string text = segment_.empty() ? "" : segment_ + ":";
      return text + "$" + Hex(selector, 4) + ":" + (opSize_ == 2 ? "$" + Hex(offset, 4) : AddressText(field, offset));
    }
    case 'F':
      return "";
    default:
      return "???";
  }
}

// The one-byte template of the next byte; in 64-bit code REX prefixes are taken first
// and the opcodes that change meaning there are handled here.
std::string TDecoder::OneByteTemplate() {
  std::uint8_t op = Byte();
  if (d_.Mode64) {
    while ((op & 0xF0) == 0x40 && !truncated_) {
      rex_ = op;
      op = Byte();
    }
    if (rex_ & 8) opSize_ = 8;
    if (InvalidIn64(op)) return "%c ";
    const int r = (op & 7) | (rex_ & 1 ? 8 : 0);
    if (op >= 0x50 && op <= 0x57) return "push    " + Register(r, opSize_ == 2 ? 2 : 8);
    if (op >= 0x58 && op <= 0x5F) return "pop     " + Register(r, opSize_ == 2 ? 2 : 8);
    if (op >= 0x91 && op <= 0x97) return "xchg    " + Register(0, opSize_) + ", " + Register(r, opSize_);
    if (op >= 0xB8 && op <= 0xBF) {
      imm64_ = true;
      return "mov     " + Register(r, opSize_) + ", #Iv ";
    }
    if (op >= 0xB0 && op <= 0xB7) return "mov     " + Register(r, 1) + ", #Ib ";
    if (op == 0x63) return "movsxd  #Gv , @m #Ed ";
  }
  return disasm::OneByte[op];
}

bool TDecoder::Escape(char a, char b, std::string& out, std::string& pending) {
  switch (a) {
    case 'c':
      if (b == '2') {
        const std::uint8_t op = Byte();
        if (d_.Mode64 && op >= 0xC8 && op <= 0xCF) {
          pending = "bswap   " + Register((op & 7) | (rex_ & 1 ? 8 : 0), opSize_) + pending;
        } else {
          pending = std::string(op == 0x05 && !d_.Mode64 ? "%c " : disasm::TwoByte[op]) + pending;
        }
        return true;
      }
      if (b >= 'a' && b <= 'h') {
        const int m = ModRM();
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
      out += std::string(opSize_ == 4 ? "e" : opSize_ == 8 ? "r" : "") + b;
      return true;
    case 'o':
      if (b == '2') out += opSize_ == 2 ? "b" : "w";
      else if (b == '4') out += opSize_ == 2 ? "w" : opSize_ == 8 ? "q" : "d";
      else out += opSize_ == 2 ? "d" : "q";
      return true;
    case 'p':
      segment_ = std::string(1, b) + "s";
      pending = OneByteTemplate() + pending;
      return true;
    case 's':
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
      out += b == 'l' ? "lock " : b == 'n' ? "repne " : "rep ";
      pending = OneByteTemplate() + pending;
      return true;
    default:
      return false;
  }
}

std::string TDecoder::Run(int& size) {
  std::string pending = OneByteTemplate(), out;
  while (!pending.empty() && !truncated_) {
    if (pending.compare(0, 3, "%c ") == 0) {
      data_ = true;
      dataComment_ = out.size();
      pending.erase(0, 3);
    } else if (pending[0] == '#' && pending.size() >= 4) {
      const std::string code = pending.substr(0, 4);
      pending.erase(0, 4);
      out += Operand(code[1], code[2], code[3]);
    } else if (pending[0] == '@' && pending.size() >= 3) {
      const char a = pending[1], b = pending[2];
      pending.erase(0, 3);
      if (!Escape(a, b, out, pending)) out += std::string("@") + a + b;
    } else {
      out += pending[0];
      pending.erase(0, 1);
    }
  }
  size = static_cast<int>(pos_);
  if (truncated_) {  // the instruction runs past the bytes given: show them as data
    data_ = true;
    dataComment_ = out.size();
    size = static_cast<int>(available_);
  }

  // Size markers, the RIP-relative target and the protected hook texts.
  std::string line;
  const bool wanted = sizeWanted_ || sizeForced_;
  bool inHook = false;
  std::size_t commentStart = dataComment_ == 0 ? 0 : std::string::npos;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == dataComment_) commentStart = line.size();
    const char c = out[i];
    if (c == HookStart || c == HookEnd) {
      inHook = c == HookStart;
      continue;
    }
    if (!inHook && c == SizeMarker && i + 1 < out.size()) {
      const int s = out[++i];
      if (wanted) line += s == 1 ? "byte ptr " : s == 2 ? "word ptr " : s == 4 ? "dword ptr " : s == 8 ? "qword ptr "
                          : s == 10 ? "tbyte ptr " : s == 6 ? "" : "byte ptr ";
    } else if (!inHook && c == RipTarget) {
      const std::uintptr_t target = address_ + static_cast<std::uintptr_t>(size) + static_cast<std::intptr_t>(ripDisplacement_);
      line += "$" + AddressDigits(target);
    } else {
      line += c;
    }
  }
  if (commentStart == std::string::npos) commentStart = line.size();
  if (!data_) return line;
  std::string db = "DB      $" + Hex(size > 0 ? code_[0] : 0, 2);
  for (int i = 1; i < size; ++i) db += ", $" + Hex(code_[i], 2);
  return db + "  //" + (truncated_ ? "" : line.substr(commentStart));
}
}  // namespace

std::string TDisAsm::Disassemble(const std::uint8_t* code, std::size_t available, std::uintptr_t address, int& size) {
  if (available == 0) {
    size = 0;
    return {};
  }
  TDecoder decoder(*this, code, available, address);
  return decoder.Run(size);
}

std::string TDisAsm::Disassemble(const void* address, int& size) {
  return Disassemble(static_cast<const std::uint8_t*>(address), 16, reinterpret_cast<std::uintptr_t>(address), size);
}

}  // namespace dz
