#pragma once
// The template tables of the disassembler, following the IA-32 opcode maps.
#include <array>
#include <string>

namespace dz {

namespace disasm {
extern const std::array<const char*, 256> OneByte;
extern const std::array<const char*, 256> TwoByte;
// Groups a to j (and k: the 0F BA bit-test group), by the ModRM reg field.
const char* GroupMnemonic(char group, int reg);
// Secondary groups 1 to 4: the operand part after a group mnemonic.
const char* SecondaryGroup(int group, int reg);
// x87 escapes D8 to DF: entries 0-7 memory forms by reg, 8-71 register forms by ModRM - C0.
const std::string& X87(int escape, int entry);
}  // namespace disasm

}  // namespace dz
