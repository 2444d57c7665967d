#pragma once
// The decoder behind TDisAsm: reads the prefixes and opcode of one instruction, takes
// its template from the tables and interprets the template language left to right,
// then resolves size markers, the RIP-relative target and protected hook texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "x86/DisAsm.h"
#include "x86/DisAsmVectorTables.h"

namespace dz::disasm {

class TDecoder {
 public:
  TDecoder(TDisAsm& owner, const std::uint8_t* code, std::size_t available, std::uintptr_t address);
  // The text of the instruction and, in `size`, the bytes it takes (all that were
  // available when it runs past them; it is then shown as data).
  std::string Run(int& size);

 private:
  enum class TEncoding { Legacy, Vex, Evex };

  std::uint8_t Byte();
  std::uint64_t Read(int bytes);
  int ModRM();
  int Sib();
  int Reg() const;

  std::string OneByteTemplate();
  std::string OneByteTemplate64(std::uint8_t op);
  std::string TwoByteTemplate64(std::uint8_t op);
  std::string WaitForm();
  std::string Prefixed(const TPrefixedRow& row);
  std::string VexTemplate(std::uint8_t first);
  std::string EvexTemplate();
  std::string VectorTemplate();
  int PrefixIndex() const;

  int SizeOf(char code) const;
  std::string Register(int number, int size) const;
  std::string VectorRegister(int number, int size) const;
  std::string AddressText(std::uintptr_t field, std::uint32_t value);
  std::string Memory(int size);
  std::string Displacement8(int size);
  std::string Operand(char cls, char sizeCode, char modifier);
  std::string VectorOperand(char cls, int size, char modifier);
  std::string Immediate(char cls, char sizeCode, int size);
  std::string Relative(char sizeCode, char modifier);
  std::string MaskDecoration() const;
  bool Escape(char a, char b, std::string& out, std::string& pending);
  bool Escape64(char a, char b, std::string& out, std::string& pending);
  std::string Finish(const std::string& out, int size);
  std::string RepeatText(const std::string& out, std::size_t from) const;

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
  std::uintptr_t ripField_ = 0;

  // 64-bit code: prefixes that may be part of the opcode, and the VEX/EVEX fields.
  bool opSizePrefix_ = false;
  int repeat_ = 0;            // the last F2 or F3 prefix
  bool repeatUsed_ = false;   // taken as a mandatory prefix of the opcode
  TEncoding encoding_ = TEncoding::Legacy;
  int map_ = 0, opcode_ = 0, pp_ = 0;
  int vectorLength_ = 16;     // bytes: 16 XMM, 32 YMM, 64 ZMM
  int vvvv_ = 0;              // the extra source register
  int highReg_ = 0, highRm_ = 0;  // EVEX's fifth register bits (16) for reg and r/m
  int mask_ = 0;
  bool zeroing_ = false, broadcast_ = false;
  int predicate_ = -1;        // the comparison predicate named in the mnemonic
  bool addV_ = false;         // a legacy SSE template: the name gets its "v"
  int operands_ = 0;
};

}  // namespace dz::disasm
