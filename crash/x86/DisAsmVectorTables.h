#pragma once
// The template tables of the disassembler for x86-64 code beyond the IA-32 maps: the
// two-byte opcodes whose meaning depends on a mandatory prefix (SSE to SSE4, the NOP
// and hint forms, popcnt/tzcnt/lzcnt), the three-byte maps 0F 38 and 0F 3A, and the
// forms that exist only under a VEX or EVEX prefix. Templates use the template language
// of DisAsmTables.h; the vector operand classes are decoded by the decoder.
#include <array>
#include <string>

namespace dz::disasm {

// The order of the forms of a row: no prefix, 66, F3, F2 (the VEX/EVEX "pp" order).
enum TMandatoryPrefix { NoPrefix = 0, Prefix66 = 1, PrefixF3 = 2, PrefixF2 = 3 };

struct TPrefixedRow {
  std::array<std::string, 4> forms;  // an empty form: the prefix has no meaning of its own here
};

// The row of `opcode` in map 1 (0F), 2 (0F 38) or 3 (0F 3A); nullptr when it has none.
const TPrefixedRow* PrefixedRow(int map, int opcode);

// The template of a form that exists only VEX-encoded (or is named differently there);
// empty when the VEX form is the legacy one with a "v" before its name, or none.
const std::string& VexOnlyForm(int map, int opcode, int pp);
// The same for EVEX-encoded forms (element-size names, mask-register results).
const std::string& EvexOnlyForm(int map, int opcode, int pp);

// Whether a legacy form has a VEX/EVEX counterpart named with a leading "v": the SSE
// forms on XMM registers do, the MMX and general-register ones do not.
bool HasVectorForm(const std::string& form);

// The template of the opcodes whose form depends on the whole ModRM byte (0F 01, 0F AE,
// 0F C7, the hint NOPs, xbegin/xabort), by its letter in the "@n" escape.
std::string ModRMForm(char which, int modrm, int prefix, bool rexW, bool vex);

// Groups of the vector shifts by an immediate (66 0F 71, 72, 73) and of the BMI1 group
// (VEX 0F 38 F3), by the ModRM reg field.
const char* VectorGroup(char group, int reg);

// An opcode of the VEX/EVEX maps that no table knows, decoded for its length only.
const char* UnknownVectorForm(int map, int opcode);

}  // namespace dz::disasm
