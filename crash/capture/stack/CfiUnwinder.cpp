/*
 * Computes one caller frame from a callee's registers, using x86-64 .eh_frame call-frame
 * information. UnwindStep asks TUnwindTables for the module's .eh_frame_hdr, binary-searches it
 * for the FDE, loads the FDE and its CIE into TEntry buffers, and parses the CIE's alignment
 * factors, return column and pointer encodings. RunInstructions builds the rule row that holds at
 * pc, from the CIE's instructions first and then the FDE's. RegisterValue and Evaluate apply that
 * row to compute the CFA and each caller register. Each read of the process goes through
 * TMemoryAccess and each parse step through a bounds-checked TCursor, so damaged data yields Lost
 * rather than a fault.
 */
#include "capture/stack/CfiUnwinder.h"

#include <dwarf.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dz {

namespace {
// The parts of a pointer encoding byte and of a call-frame instruction byte: the three
// primary instructions carry their operand in the low six bits.
constexpr std::uint8_t DwEhPeFormat = 0x0F;
// The upper nibble of an encoding byte without the indirect bit tells what the value is relative
// to (absolute, pc, data base); the low nibble tells its format.
constexpr std::uint8_t DwEhPeApplication = 0x70;
// Instruction bytes whose top two bits are set are advance_loc, offset or restore; when those bits
// are zero, the whole byte is the opcode.
constexpr std::uint8_t DwCfaPrimaryMask = 0xC0;
constexpr std::uint8_t DwCfaOperandMask = 0x3F;
constexpr std::size_t MaxEntryBytes = 1 << 16;  // a CIE or FDE larger than this is taken as damaged
// Nesting depth of DW_CFA_remember_state; one more push makes the instructions fail.
constexpr int MaxRememberedStates = 8;
// Room on the DWARF expression stack; a push beyond it fails the evaluation.
constexpr int MaxExpressionStack = 64;

// Bytes of one CIE or FDE, read from the process at once, and a cursor over them that
// fails (never throws, never faults) at their end.
class TEntry {
 public:
  // Reads the 4-byte length first, then the whole entry including that length field, so offsets
  // into bytes_ match offsets from `address`.
  bool Load(const TMemoryAccess& memory, std::uintptr_t address) {
    address_ = address;
    std::uint32_t length = 0;
    // 0xFFFFFFFF marks the 64-bit DWARF length format, which is not handled. The length excludes
    // its own 4 bytes: a length of 20 gives 24 bytes.
    if (!memory.Read(address, &length, 4) || length == 0xFFFFFFFFu || length > MaxEntryBytes) return false;
    bytes_.resize(length + 4);
    return memory.Read(address, bytes_.data(), bytes_.size());
  }
  std::size_t Size() const { return bytes_.size(); }
  // Maps an offset in the entry back to its address in the process, which pc-relative pointers
  // need.
  std::uintptr_t AddressOf(std::size_t at) const { return address_ + at; }
  const std::uint8_t* Data() const { return bytes_.data(); }

 private:
  std::uintptr_t address_ = 0;
  std::vector<std::uint8_t> bytes_;
};

class TCursor {
 public:
  // `at` lets parsing start past fields already handled, such as the length at offset 0.
  TCursor(const std::uint8_t* data, std::size_t end, std::size_t at = 0) : data_(data), end_(end), at_(at) {}
  bool ok = true;
  std::size_t at() const { return at_; }
  // Seeking past the end only clears ok and leaves the position, so later reads also fail.
  void Seek(std::size_t at) {
    if (at > end_) ok = false;
    else at_ = at;
  }
  bool AtEnd() const { return !ok || at_ >= end_; }
  template <typename T>
  T Fixed() {
    T v{};
    // Seek keeps at_ within end_, so this subtraction cannot wrap. Once ok is cleared, every later
    // read returns zero.
    if (end_ - at_ < sizeof v || !ok) {
      ok = false;
      return v;
    }
    std::memcpy(&v, data_ + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::uint64_t Uleb() {
    std::uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      const auto b = Fixed<std::uint8_t>();
      // Bits beyond 64 are dropped, but the bytes are still consumed so the cursor ends after the
      // number.
      if (shift < 64) v |= std::uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  std::int64_t Sleb() {
    std::int64_t v = 0;
    int shift = 0;
    std::uint8_t b = 0;
    do {
      b = Fixed<std::uint8_t>();
      if (shift < 64) v |= std::int64_t(b & 0x7F) << shift;
      shift += 7;
    } while (ok && (b & 0x80));
    // Sign extension from the last byte's bit 6. The single byte 0x7F gives 0x7F, then shift is 7
    // and bit 0x40 is set, so v becomes -1.
    if (shift < 64 && (b & 0x40)) v |= -(std::int64_t(1) << shift);
    return v;
  }
  const char* String() {
    const char* s = reinterpret_cast<const char*>(data_ + at_);
    while (ok && Fixed<std::uint8_t>() != 0) {
    }
    // On a string with no terminator, the empty string is returned instead of a pointer to
    // unterminated bytes.
    return ok ? s : "";
  }

 private:
  const std::uint8_t* data_;
  std::size_t end_, at_;
};

// A value in a pointer's format without its base (the address range of an FDE).
bool EncodedValue(TCursor& c, std::uint8_t encoding, std::uintptr_t& out) {
  std::uint64_t v = 0;
  switch (encoding & DwEhPeFormat) {
    // Format 0 (absptr) is a full 8-byte pointer on x86-64, the same width as udata8 and sdata8.
    case DW_EH_PE_absptr: case DW_EH_PE_udata8: case DW_EH_PE_sdata8: v = c.Fixed<std::uint64_t>(); break;
    case DW_EH_PE_uleb128: v = c.Uleb(); break;
    case DW_EH_PE_udata2: v = c.Fixed<std::uint16_t>(); break;
    case DW_EH_PE_udata4: v = c.Fixed<std::uint32_t>(); break;
    case DW_EH_PE_sleb128: v = static_cast<std::uint64_t>(c.Sleb()); break;
    // Signed formats are sign-extended to 64 bits first, so a negative offset added to a base
    // works out modulo 2^64.
    case DW_EH_PE_sdata2: v = static_cast<std::uint64_t>(std::int64_t(c.Fixed<std::int16_t>())); break;
    case DW_EH_PE_sdata4: v = static_cast<std::uint64_t>(std::int64_t(c.Fixed<std::int32_t>())); break;
    default: return false;
  }
  out = static_cast<std::uintptr_t>(v);
  // A read past the entry's end shows only here, through ok.
  return c.ok;
}

// A pointer in the DW_EH_PE encoding `encoding`; `fieldAddress` is where it lies in the
// process (for pc-relative values), `dataBase` the .eh_frame_hdr (for data-relative ones).
bool EncodedPointer(TCursor& c, std::uint8_t encoding, std::uintptr_t fieldAddress, std::uintptr_t dataBase,
                    const TMemoryAccess& memory, std::uintptr_t& out) {
  std::uintptr_t raw = 0;
  // DW_EH_PE_omit (0xFF) means the field is absent, so no pointer exists to return.
  if (encoding == DW_EH_PE_omit || !EncodedValue(c, encoding, raw)) return false;
  std::uint64_t v = raw;
  switch (encoding & DwEhPeApplication) {
    case DW_EH_PE_absptr: break;
    case DW_EH_PE_pcrel: v += fieldAddress; break;
    case DW_EH_PE_datarel: v += dataBase; break;
    default: return false;  // text- and function-relative pointers do not occur in .eh_frame of x86-64
  }
  // Indirect pointers name a slot holding the real address, read from the process as 8 bytes.
  if (encoding & DW_EH_PE_indirect) {
    std::uint64_t target = 0;
    if (!memory.Read(static_cast<std::uintptr_t>(v), &target, 8)) return false;
    v = target;
  }
  out = static_cast<std::uintptr_t>(v);
  return c.ok;
}


// Defaults are the usual x86-64 values: code factor 1, data factor -8, return address in column
// 16.
struct TCie {
  std::uint64_t codeAlign = 1;
  std::int64_t dataAlign = -8;
  int returnColumn = DwarfRip;
  std::uint8_t fdeEncoding = 0;
  bool hasAugmentationData = false;
  bool signalFrame = false;
  // `instructions` is where the CIE's initial instructions begin; `end` is the entry's size.
  std::size_t instructions = 0, end = 0;  // offsets into the CIE's bytes
};

bool ParseCie(const TEntry& e, const TMemoryAccess& memory, TCie& cie) {
  // Starts after the length; the 4-byte id that follows is 0 for a CIE, where an FDE holds its
  // offset back to a CIE.
  TCursor c(e.Data(), e.Size(), 4);
  if (c.Fixed<std::uint32_t>() != 0) return false;  // a CIE's id is 0 in .eh_frame
  const auto version = c.Fixed<std::uint8_t>();
  const std::string augmentation = c.String();
  // The old "eh" augmentation puts an 8-byte pointer here, which is skipped.
  if (augmentation.find("eh") != std::string::npos) c.Fixed<std::uint64_t>();
  cie.codeAlign = c.Uleb();
  cie.dataAlign = c.Sleb();
  // Version 1 stores the return column as a single byte, and later versions as a ULEB128.
  cie.returnColumn = version == 1 ? c.Fixed<std::uint8_t>() : static_cast<int>(c.Uleb());
  std::size_t dataEnd = 0;
  for (std::size_t i = 0; i < augmentation.size() && c.ok; ++i) {
    switch (augmentation[i]) {
      case 'z':
        cie.hasAugmentationData = true;
        // 'z' comes first and gives the augmentation data's length. dataEnd becomes the offset
        // just past that data, which lets unknown letters be skipped.
        dataEnd = c.Uleb();
        dataEnd += c.at();  // after the length has been read
        break;
      // The encoding of the FDEs' pc range and of DW_CFA_set_loc operands.
      case 'R': cie.fdeEncoding = c.Fixed<std::uint8_t>(); break;
      // The LSDA encoding matters only to exception handling, so its byte is just consumed.
      case 'L': c.Fixed<std::uint8_t>(); break;
      case 'S': cie.signalFrame = true; break;
      case 'P': {
        const auto encoding = c.Fixed<std::uint8_t>();
        std::uintptr_t personality = 0;
        // The personality pointer is parsed only to move past it. With the indirect bit removed,
        // no memory is read and a bad pointer does not fail the parse.
        EncodedPointer(c, static_cast<std::uint8_t>(encoding & ~DW_EH_PE_indirect), e.AddressOf(c.at()), 0, memory, personality);
        break;
      }
      case 'e': case 'h': break;
      // An unknown letter stops the scan; with 'z' data present, the cursor jumps past all of it.
      default:
        if (!cie.hasAugmentationData) return false;  // unknown and not skippable
        c.Seek(dataEnd);
        i = augmentation.size();
    }
  }
  // Lands after the augmentation data even if letters read fewer bytes than its length says.
  if (cie.hasAugmentationData) c.Seek(dataEnd);
  cie.instructions = c.at();
  cie.end = e.Size();
  // The return column indexes a row's rules, so it must be below UnwindRegisterCount.
  return c.ok && cie.returnColumn < UnwindRegisterCount;
}

// --- The rules of one row of the call-frame table ---------------------------------------

enum class TRuleKind : std::uint8_t { SameValue, Undefined, Offset, ValOffset, Register, Expression, ValExpression };

// An expression inside the CIE's or the FDE's bytes (rows are copied, so no pointers).
struct TExpression {
  // Rows are copied by remember_state and restore_state, so an expression is kept as an offset
  // into the entry's bytes, never as a pointer.
  std::uint8_t entry = 0;  // 0: none, 1: in the CIE, 2: in the FDE
  std::size_t at = 0, size = 0;
};

struct TRule {
  TRuleKind kind = TRuleKind::SameValue;
  // A factored offset already multiplied by dataAlign, or a register number for Register rules.
  std::int64_t number = 0;  // offset, or register
  TExpression expression;
};

struct TRow {
  // The row at a function's first instruction: CFA = rsp + 8, just above the pushed return
  // address.
  int cfaRegister = DwarfRsp;
  std::int64_t cfaOffset = 8;
  TExpression cfaExpression;
  TRule rules[UnwindRegisterCount];
};

// Runs call-frame instructions until the location passes `pc`. `initial` is the row
// after the CIE's instructions, for DW_CFA_restore.
bool RunInstructions(TCursor c, std::size_t end, std::uint8_t entry, const TCie& cie, std::uintptr_t start,
                     std::uintptr_t pc, const TRow& initial, TRow& row, std::uintptr_t fieldBase,
                     const TMemoryAccess& memory) {
  // Saved rows for DW_CFA_remember_state, a fixed stack so that no memory is allocated.
  TRow remembered[MaxRememberedStates];
  int depth = 0;
  std::uintptr_t location = start;
  // Rules for DWARF columns above 16 (such as vector registers) map to null, so their instructions
  // are parsed and ignored.
  const auto rule = [&](std::uint64_t r) -> TRule* { return r < UnwindRegisterCount ? &row.rules[r] : nullptr; };
  const auto set = [&](std::uint64_t r, TRuleKind kind, std::int64_t number) {
    if (TRule* x = rule(r)) *x = TRule{kind, number, {}};
  };
  // Records where the expression bytes lie and skips them. A length past the end clears ok through
  // Seek.
  const auto block = [&] {
    TExpression e{entry, 0, static_cast<std::size_t>(c.Uleb())};
    e.at = c.at();
    c.Seek(e.at + e.size);
    return e;
  };
  // Returns false once the new location is past pc, which means the row built so far is the one
  // for pc. With start 0x1000 and pc 0x1004, an advance of 4 keeps going and a further advance of
  // 2 stops.
  const auto advance = [&](std::uint64_t delta) {
    location += delta * cie.codeAlign;
    return location <= pc;
  };
  while (c.ok && c.at() < end) {
    const auto op = c.Fixed<std::uint8_t>();
    const std::uint8_t low = op & DwCfaOperandMask;
    // The three primary opcodes carry their operand in the low six bits. Their `continue` skips
    // the second switch, which handles whole-byte opcodes.
    switch (op & DwCfaPrimaryMask) {
      case DW_CFA_advance_loc:
        if (!advance(low)) return true;
        continue;
      // The factored offset is scaled: operand 2 with dataAlign -8 saves the register at CFA - 16.
      case DW_CFA_offset:
        set(low, TRuleKind::Offset, static_cast<std::int64_t>(c.Uleb()) * cie.dataAlign);
        continue;
      case DW_CFA_restore:
        // While the CIE runs, `initial` and `row` are the same object, so a restore there keeps
        // the current rule.
        if (TRule* x = rule(low)) *x = initial.rules[low];
        continue;
    }
    switch (op) {
      case DW_CFA_nop: break;
      case DW_CFA_set_loc: {
        std::uintptr_t to = 0;
        // `fieldBase + c.at()` is the operand's address in the process, for a pc-relative
        // encoding.
        if (!EncodedPointer(c, cie.fdeEncoding, fieldBase + c.at(), 0, memory, to)) return false;
        if (to > pc) return true;
        location = to;
        break;
      }
      case DW_CFA_advance_loc1: if (!advance(c.Fixed<std::uint8_t>())) return true; break;
      case DW_CFA_advance_loc2: if (!advance(c.Fixed<std::uint16_t>())) return true; break;
      case DW_CFA_advance_loc4: if (!advance(c.Fixed<std::uint32_t>())) return true; break;
      case DW_CFA_offset_extended: {
        const auto r = c.Uleb();
        set(r, TRuleKind::Offset, static_cast<std::int64_t>(c.Uleb()) * cie.dataAlign);
        break;
      }
      case DW_CFA_restore_extended: {
        const auto r = c.Uleb();
        if (TRule* x = rule(r)) *x = initial.rules[r];
        break;
      }
      case DW_CFA_undefined: set(c.Uleb(), TRuleKind::Undefined, 0); break;
      case DW_CFA_same_value: set(c.Uleb(), TRuleKind::SameValue, 0); break;
      case DW_CFA_register: {
        const auto r = c.Uleb();
        set(r, TRuleKind::Register, static_cast<std::int64_t>(c.Uleb()));
        break;
      }
      // More than MaxRememberedStates nested saves fails the whole step instead of overwriting.
      case DW_CFA_remember_state:
        if (depth == MaxRememberedStates) return false;
        remembered[depth++] = row;
        break;
      case DW_CFA_restore_state: {
        if (depth == 0) return false;
        row = remembered[--depth];  // the CFA rule with the register rules, as compilers expect
        break;
      }
      case DW_CFA_def_cfa:
        row.cfaRegister = static_cast<int>(c.Uleb());
        row.cfaOffset = static_cast<std::int64_t>(c.Uleb());
        row.cfaExpression = {};
        break;
      // Redefining the CFA register or register plus offset drops any CFA expression, so that rule
      // is used again.
      case DW_CFA_def_cfa_register: row.cfaRegister = static_cast<int>(c.Uleb()); row.cfaExpression = {}; break;
      case DW_CFA_def_cfa_offset: row.cfaOffset = static_cast<std::int64_t>(c.Uleb()); break;
      case DW_CFA_def_cfa_expression: row.cfaExpression = block(); break;
      // Both kinds store the expression's place. Expression gives an address to read, and
      // ValExpression gives the value itself.
      case DW_CFA_expression: case DW_CFA_val_expression: {
        const auto r = c.Uleb();
        const TExpression e = block();
        if (TRule* x = rule(r)) *x = TRule{op == DW_CFA_expression ? TRuleKind::Expression : TRuleKind::ValExpression, 0, e};
        break;
      }
      // The _sf variants take signed factored operands, which are scaled by dataAlign like the
      // unsigned ones.
      case DW_CFA_offset_extended_sf: {
        const auto r = c.Uleb();
        set(r, TRuleKind::Offset, c.Sleb() * cie.dataAlign);
        break;
      }
      case DW_CFA_def_cfa_sf:
        row.cfaRegister = static_cast<int>(c.Uleb());
        row.cfaOffset = c.Sleb() * cie.dataAlign;
        row.cfaExpression = {};
        break;
      case DW_CFA_def_cfa_offset_sf: row.cfaOffset = c.Sleb() * cie.dataAlign; break;
      case DW_CFA_val_offset: {
        const auto r = c.Uleb();
        set(r, TRuleKind::ValOffset, static_cast<std::int64_t>(c.Uleb()) * cie.dataAlign);
        break;
      }
      case DW_CFA_val_offset_sf: {
        const auto r = c.Uleb();
        set(r, TRuleKind::ValOffset, c.Sleb() * cie.dataAlign);
        break;
      }
      case DW_CFA_GNU_args_size: c.Uleb(); break;  // GNU_args_size: nothing to restore
      case DW_CFA_GNU_negative_offset_extended: {
        const auto r = c.Uleb();
        set(r, TRuleKind::Offset, -static_cast<std::int64_t>(c.Uleb()) * cie.dataAlign);
        break;
      }
      // An unknown opcode's operand length is unknown, so decoding cannot go on and the step
      // fails.
      default: return false;
    }
  }
  // Reaching the end of the instructions without passing pc means the last row applies.
  return c.ok;
}

// A DWARF expression over the current frame's registers; `initial` is pushed first when given.
bool Evaluate(const std::uint8_t* code, std::size_t size, const TUnwindRegisters& regs, const TMemoryAccess& memory,
              const std::uintptr_t* initial, std::uintptr_t& out) {
  // A fixed stack of MaxExpressionStack entries. Every pop checks the depth first, so an
  // expression that underflows fails.
  std::uintptr_t stack[MaxExpressionStack];
  int n = 0;
  const auto push = [&](std::uintptr_t v) {
    if (n == MaxExpressionStack) return false;
    stack[n++] = v;
    return true;
  };
  // Register rules push the CFA before the expression runs; the CFA expression itself starts
  // empty.
  if (initial) push(*initial);
  TCursor c(code, size);
  // Yields a register's value only when it is known in this frame; otherwise the expression fails.
  const auto reg = [&](std::uint64_t r, std::uintptr_t& v) {
    if (r >= UnwindRegisterCount || !regs.known[r]) return false;
    v = regs.value[r];
    return true;
  };
  while (c.ok && !c.AtEnd()) {
    const auto op = c.Fixed<std::uint8_t>();
    std::uintptr_t v = 0;
    // The literal, reg and breg families encode their number in the opcode: DW_OP_lit5 pushes 5,
    // and DW_OP_breg7 pushes rsp plus a signed offset.
    if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
      if (!push(op - DW_OP_lit0)) return false;
      continue;
    }
    if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
      if (!reg(op - DW_OP_reg0, v) || !push(v)) return false;
      continue;
    }
    if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
      if (!reg(op - DW_OP_breg0, v) || !push(v + static_cast<std::uintptr_t>(c.Sleb()))) return false;
      continue;
    }
    const bool binary = (op >= DW_OP_and && op <= DW_OP_mul) || op == DW_OP_or || op == DW_OP_plus ||
                        (op >= DW_OP_shl && op <= DW_OP_xor) || (op >= DW_OP_eq && op <= DW_OP_ne);
    if (binary) {
      if (n < 2) return false;
      // The top of the stack is the right operand, so "a b minus" gives a - b.
      const std::uintptr_t b = stack[--n], a = stack[--n];
      const auto sa = static_cast<std::intptr_t>(a), sb = static_cast<std::intptr_t>(b);
      switch (op) {
        case DW_OP_and: v = a & b; break;
        // Division is signed and modulo unsigned; both fail on a zero divisor.
        case DW_OP_div: if (!b) return false; v = static_cast<std::uintptr_t>(sa / sb); break;
        case DW_OP_minus: v = a - b; break;
        case DW_OP_mod: if (!b) return false; v = a % b; break;
        case DW_OP_mul: v = a * b; break;
        case DW_OP_or: v = a | b; break;
        case DW_OP_plus: v = a + b; break;
        // Shifts of 64 or more give 0, or the sign fill for shra, instead of an undefined shift.
        case DW_OP_shl: v = b < 64 ? a << b : 0; break;
        case DW_OP_shr: v = b < 64 ? a >> b : 0; break;
        case DW_OP_shra: v = static_cast<std::uintptr_t>(b < 64 ? sa >> b : (sa < 0 ? -1 : 0)); break;
        case DW_OP_xor: v = a ^ b; break;
        case DW_OP_eq: v = sa == sb; break;
        case DW_OP_ge: v = sa >= sb; break;
        case DW_OP_gt: v = sa > sb; break;
        case DW_OP_le: v = sa <= sb; break;
        case DW_OP_lt: v = sa < sb; break;
        case DW_OP_ne: v = sa != sb; break;
      }
      // Two values were just popped, so there is room for this push.
      push(v);
      continue;
    }
    switch (op) {
      case DW_OP_addr: v = c.Fixed<std::uint64_t>(); break;
      case DW_OP_deref: case DW_OP_deref_size: {
        // The deref_size width byte is read before the stack is checked. Bytes fill a zeroed
        // 64-bit value from its low end, so a 4-byte read is zero-extended.
        const std::size_t width = op == DW_OP_deref ? 8 : c.Fixed<std::uint8_t>();
        if (n < 1 || width == 0 || width > 8) return false;
        std::uint64_t value = 0;
        if (!memory.Read(stack[--n], &value, width)) return false;
        v = static_cast<std::uintptr_t>(value);
        break;
      }
      case DW_OP_const1u: v = c.Fixed<std::uint8_t>(); break;
      case DW_OP_const1s: v = static_cast<std::uintptr_t>(std::intptr_t(c.Fixed<std::int8_t>())); break;
      case DW_OP_const2u: v = c.Fixed<std::uint16_t>(); break;
      case DW_OP_const2s: v = static_cast<std::uintptr_t>(std::intptr_t(c.Fixed<std::int16_t>())); break;
      case DW_OP_const4u: v = c.Fixed<std::uint32_t>(); break;
      case DW_OP_const4s: v = static_cast<std::uintptr_t>(std::intptr_t(c.Fixed<std::int32_t>())); break;
      case DW_OP_const8u: case DW_OP_const8s: v = c.Fixed<std::uint64_t>(); break;
      case DW_OP_constu: v = c.Uleb(); break;
      case DW_OP_consts: v = static_cast<std::uintptr_t>(c.Sleb()); break;
      case DW_OP_dup: if (n < 1) return false; v = stack[n - 1]; break;
      case DW_OP_drop: if (n < 1) return false; --n; continue;
      case DW_OP_over: if (n < 2) return false; v = stack[n - 2]; break;
      case DW_OP_pick: {
        const auto k = c.Fixed<std::uint8_t>();
        // k counts down from the top, so pick 0 is dup and pick 1 is over.
        if (k >= n) return false;
        v = stack[n - 1 - k];
        break;
      }
      case DW_OP_swap: if (n < 2) return false; std::swap(stack[n - 1], stack[n - 2]); continue;
      // Three entries c under b under a (a on top) become a under c under b: the top moves to
      // third place.
      case DW_OP_rot:
        if (n < 3) return false;
        std::swap(stack[n - 1], stack[n - 2]);
        std::swap(stack[n - 2], stack[n - 3]);
        continue;
      case DW_OP_abs: if (n < 1) return false; v = static_cast<std::uintptr_t>(std::abs(static_cast<std::intptr_t>(stack[--n]))); break;
      case DW_OP_neg: if (n < 1) return false; v = static_cast<std::uintptr_t>(-static_cast<std::intptr_t>(stack[--n])); break;
      case DW_OP_not: if (n < 1) return false; v = ~stack[--n]; break;
      case DW_OP_plus_uconst: if (n < 1) return false; v = stack[--n] + static_cast<std::uintptr_t>(c.Uleb()); break;
      case DW_OP_bra: case DW_OP_skip: {
        const auto skip = c.Fixed<std::int16_t>();
        bool jump = op == DW_OP_skip;
        if (op == DW_OP_bra) {
          if (n < 1) return false;
          jump = stack[--n] != 0;
        }
        // The 16-bit offset counts from after the operand. A target outside the expression clears
        // ok and ends the evaluation as a failure.
        if (jump) c.Seek(static_cast<std::size_t>(static_cast<std::int64_t>(c.at()) + skip));
        continue;
      }
      case DW_OP_regx: if (!reg(c.Uleb(), v)) return false; break;
      case DW_OP_bregx: {
        const auto r = c.Uleb();
        if (!reg(r, v)) return false;
        v += static_cast<std::uintptr_t>(c.Sleb());
        break;
      }
      case DW_OP_nop: continue;
      default: return false;
    }
    if (!push(v)) return false;
  }
  // The result is the top of the stack; an empty stack at the end is a failure.
  if (!c.ok || n < 1) return false;
  out = stack[n - 1];
  return true;
}

// The FDE covering `pc` through the binary-search table of .eh_frame_hdr.
bool FindFde(const TMemoryAccess& memory, std::uintptr_t header, std::uintptr_t pc, std::uintptr_t& fde) {
  std::uint8_t head[4];
  // The header's four bytes are the version (1), the encodings of the .eh_frame pointer and of the
  // FDE count, and the table's encoding.
  if (!memory.Read(header, head, 4) || head[0] != 1) return false;
  std::uint8_t fields[16];
  // 16 bytes hold two 8-byte encoded values, enough for the .eh_frame pointer and the count in any
  // format handled.
  if (!memory.Read(header + 4, fields, sizeof fields)) return false;
  TCursor c(fields, sizeof fields);
  std::uintptr_t frames = 0, count = 0;
  if (!EncodedPointer(c, head[1], header + 4, header, memory, frames)) return false;
  const std::size_t countAt = c.at();
  if (!EncodedPointer(c, head[2], header + 4 + countAt, header, memory, count)) return false;
  // Table entries are then pairs of 4-byte starts and FDE addresses relative to the header, sorted
  // by start, 8 bytes per pair.
  if (head[3] != (DW_EH_PE_datarel | DW_EH_PE_sdata4) || count == 0) return false;  // only the usual table: data-relative 32-bit pairs
  const std::uintptr_t table = header + 4 + c.at();
  std::size_t low = 0, high = count;
  // Keeps `low` at the last entry known to start at or before pc. Entry 0 is checked after the
  // loop, since the search takes it for granted.
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    std::int32_t start = 0;
    if (!memory.Read(table + mid * 8, &start, 4)) return false;
    if (header + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(start)) <= pc) low = mid;
    else high = mid;
  }
  std::int32_t entry[2];
  if (!memory.Read(table + low * 8, entry, 8)) return false;
  // A pc below the first entry's start has no FDE. Whether pc lies within the FDE's range is
  // checked by UnwindStep.
  if (header + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(entry[0])) > pc) return false;
  fde = header + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(entry[1]));
  return true;
}

// The bytes of the CIE and the FDE an expression may lie in.
struct TEntries {
  const TEntry& cie;
  const TEntry& fde;
  // Entry 1 means the CIE; any other value means the FDE.
  const std::uint8_t* Code(const TExpression& e) const { return (e.entry == 1 ? cie : fde).Data() + e.at; }
};

// Computes one caller register from its rule. `known` false means a valid but unknown value, while
// a false return means the read or evaluation failed.
bool RegisterValue(const TRule& rule, int r, std::uintptr_t cfa, const TUnwindRegisters& old, const TMemoryAccess& memory,
                   const TEntries& entries, std::uintptr_t& out, bool& known) {
  known = true;
  switch (rule.kind) {
    case TRuleKind::SameValue:
      known = old.known[r];
      out = old.value[r];
      return true;
    case TRuleKind::Undefined: known = false; return true;
    // The callee saved the register at CFA + offset, for example the return address at CFA - 8.
    case TRuleKind::Offset: return memory.Read(cfa + static_cast<std::uintptr_t>(rule.number), &out, 8);
    case TRuleKind::ValOffset: out = cfa + static_cast<std::uintptr_t>(rule.number); return true;
    case TRuleKind::Register:
      // The register number comes from the instructions unchecked, so it is bounded before it
      // indexes.
      if (rule.number < 0 || rule.number >= UnwindRegisterCount) return false;
      known = old.known[rule.number];
      out = old.value[rule.number];
      return true;
    case TRuleKind::Expression: {
      std::uintptr_t address = 0;
      return Evaluate(entries.Code(rule.expression), rule.expression.size, old, memory, &cfa, address) &&
             memory.Read(address, &out, 8);
    }
    case TRuleKind::ValExpression:
      return Evaluate(entries.Code(rule.expression), rule.expression.size, old, memory, &cfa, out);
  }
  return false;
}
}  // namespace

// Converts the kernel's gregs order into DWARF numbering, so that register r of the table is
// value[r].
TUnwindRegisters RegistersOf(const ucontext_t& context) {
  // DWARF order: rax rdx rcx rbx rsi rdi rbp rsp r8..r15 rip.
  static constexpr int Greg[UnwindRegisterCount] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                                    REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                    REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  TUnwindRegisters r;
  for (int i = 0; i < UnwindRegisterCount; ++i) r.Set(i, static_cast<std::uintptr_t>(context.uc_mcontext.gregs[Greg[i]]));
  return r;
}

TLoadedUnwindTables::TLoadedUnwindTables() {
  // Each module's callback records its executable load segments together with its .eh_frame_hdr.
  // Modules without PT_GNU_EH_FRAME add nothing, and returning 0 lets the iteration go on.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& code = *static_cast<std::vector<TCode>*>(data);
        std::uintptr_t header = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_GNU_EH_FRAME) header = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
        if (!header) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          if (p.p_type == PT_LOAD && (p.p_flags & PF_X))
            code.push_back({info->dlpi_addr + p.p_vaddr, info->dlpi_addr + p.p_vaddr + p.p_memsz, header});
        }
        return 0;
      },
      &code_);
  // Sorted by start so that FrameHeaderFor can binary-search; segments of loaded modules do not
  // overlap.
  std::sort(code_.begin(), code_.end(), [](const TCode& a, const TCode& b) { return a.start < b.start; });
}

std::uintptr_t TLoadedUnwindTables::FrameHeaderFor(std::uintptr_t pc) const {
  // The first segment starting after pc is found, so only the one before it can contain pc. With
  // segments [0x1000,0x2000) and [0x5000,0x6000), pc 0x3000 finds the first, but 0x3000 is past
  // its end and gives 0.
  auto c = std::upper_bound(code_.begin(), code_.end(), pc, [](std::uintptr_t a, const TCode& x) { return a < x.start; });
  if (c == code_.begin()) return 0;
  --c;
  return pc < c->end ? c->header : 0;
}

TUnwindResult UnwindStep(const TMemoryAccess& memory, const TUnwindTables& tables, TUnwindRegisters& registers,
                         bool& exact) {
  if (!registers.known[DwarfRip] || !registers.known[DwarfRsp]) return TUnwindResult::Lost;
  // A return address lies after the call; the call itself is what the table must describe.
  const std::uintptr_t pc = exact ? registers.Pc() : registers.Pc() - 1;
  const std::uintptr_t header = tables.FrameHeaderFor(pc);
  std::uintptr_t fdeAddress = 0;
  if (!header || !FindFde(memory, header, pc, fdeAddress)) return TUnwindResult::Lost;
  TEntry fde, cieEntry;
  if (!fde.Load(memory, fdeAddress) || fde.Size() < 8) return TUnwindResult::Lost;
  std::uint32_t cieOffset = 0;
  // The FDE's second word is the distance back from that word's own address (fdeAddress + 4) to
  // its CIE. A value of 0 would make this entry a CIE.
  std::memcpy(&cieOffset, fde.Data() + 4, 4);
  if (cieOffset == 0 || !cieEntry.Load(memory, fdeAddress + 4 - cieOffset)) return TUnwindResult::Lost;
  TCie cie;
  if (!ParseCie(cieEntry, memory, cie)) return TUnwindResult::Lost;
  TCursor c(fde.Data(), fde.Size(), 8);
  std::uintptr_t start = 0, range = 0;
  // The start is a full encoded pointer relative to its field, while the range uses only the
  // format; pc must lie in [start, start + range).
  if (!EncodedPointer(c, cie.fdeEncoding, fde.AddressOf(c.at()), 0, memory, start) ||
      !EncodedValue(c, cie.fdeEncoding, range) || pc < start || pc - start >= range)
    return TUnwindResult::Lost;
  // With 'z', the FDE's own augmentation data (the LSDA pointer) is skipped by its length.
  if (cie.hasAugmentationData) {
    const std::size_t length = c.Uleb();
    c.Seek(c.at() + length);
  }

  TRow initial;
  initial.rules[DwarfRsp].kind = TRuleKind::ValOffset;  // the stack pointer is always the CFA
  // The CIE's instructions run to their end (pc is the highest address) into `initial` itself.
  // Their result is the base that DW_CFA_restore returns to.
  if (!RunInstructions(TCursor(cieEntry.Data(), cie.end, cie.instructions), cie.end, 1, cie, start, ~std::uintptr_t(0),
                       initial, initial, cieEntry.AddressOf(0), memory))
    return TUnwindResult::Lost;
  TRow row = initial;
  // The FDE's instructions start from a copy, so `initial` stays as restore needs it.
  if (!RunInstructions(c, fde.Size(), 2, cie, start, pc, initial, row, fde.AddressOf(0), memory))
    return TUnwindResult::Lost;
  const TEntries entries{cieEntry, fde};

  std::uintptr_t cfa = 0;
  // A CFA expression overrides register plus offset, and it runs over the callee's registers.
  if (row.cfaExpression.entry) {
    if (!Evaluate(entries.Code(row.cfaExpression), row.cfaExpression.size, registers, memory, nullptr, cfa))
      return TUnwindResult::Lost;
  } else {
    if (row.cfaRegister < 0 || row.cfaRegister >= UnwindRegisterCount || !registers.known[row.cfaRegister])
      return TUnwindResult::Lost;
    cfa = registers.value[row.cfaRegister] + static_cast<std::uintptr_t>(row.cfaOffset);
  }
  // An undefined return address marks the thread's outermost frame, as the tables of thread entry
  // points do.
  if (row.rules[cie.returnColumn].kind == TRuleKind::Undefined) return TUnwindResult::Outermost;

  TUnwindRegisters caller;
  for (int r = 0; r < UnwindRegisterCount; ++r) {
    std::uintptr_t value = 0;
    bool known = false;
    // rsp is set to the CFA after the loop, whatever its rule says.
    if (r == DwarfRsp) continue;
    if (!RegisterValue(row.rules[r], r, cfa, registers, memory, entries, value, known)) {
      // Only a failed return address fails the step; any other failed register is left unknown in
      // the caller.
      if (r == cie.returnColumn) return TUnwindResult::Lost;
      continue;
    }
    if (known) caller.Set(r, value);
  }
  caller.Set(DwarfRsp, cfa);
  // When another column holds the return address, it is copied into rip so that Pc() finds it.
  if (cie.returnColumn != DwarfRip) {
    if (!caller.known[cie.returnColumn]) return TUnwindResult::Lost;
    caller.Set(DwarfRip, caller.value[cie.returnColumn]);
  }
  // A zero return address also ends the walk as outermost.
  if (!caller.known[DwarfRip] || caller.Pc() == 0) return TUnwindResult::Outermost;
  // The stack only grows down: a caller's frame lies above its callee's (a signal frame's
  // context may lie anywhere).
  if (!cie.signalFrame && cfa <= registers.Sp()) return TUnwindResult::Lost;
  registers = caller;
  // A signal frame's caller resumes at the interrupted instruction itself, so its pc is not
  // reduced by 1.
  exact = cie.signalFrame;
  return TUnwindResult::Stepped;
}

}  // namespace dz
