/*
 * Builds the CPU section of a crash report as CR LF text: a captioned register table, then two
 * captioned columns with a stack dump beside the code bytes at the failure address. CpuSection
 * picks the 32- or 64-bit layout from the snapshot's context, sizes the rules from the fixed
 * widths of those lines, and appends RegisterLines and Dump. With the option for these sections
 * off, it returns only ReducedSection of the caption.
 */
#include "report/CpuSection.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "report/ReportFormats.h"
#include "report/ReportTables.h"

namespace dz {

namespace {
// Each dump has this many lines, so the stack read covers 16 slots and the code read covers 256
// bytes.
constexpr int DumpLines = 16;

// Pads on the right with spaces. Text already at the width or longer is returned unchanged.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Register pairs in the order the section shows them.
struct TPair {
  const char* left;
  TRegister leftRegister;
  const char* right;
  TRegister rightRegister;
};

std::string RegisterLines(const TCpuContext& c) {
  static const TPair pairs32[] = {{"EAX", rAX, "EDI", rDI}, {"EBX", rBX, "ESI", rSI},
                                  {"ECX", rCX, "ESP", rSP}, {"EDX", rDX, "EIP", rIP}};
  static const TPair pairs64[] = {{"RAX", rAX, "RDI", rDI}, {"RBX", rBX, "RSI", rSI}, {"RCX", rCX, "RSP", rSP},
                                  {"RDX", rDX, "RIP", rIP}, {"R8 ", r8, "R9 ", r9},   {"R10", r10, "R11", r11},
                                  {"R12", r12, "R13", r13}, {"R14", r14, "R15", r15}, {"RBP", rBP, "EFLAGS", rFlags}};
  const int digits = c.Bits64 ? 16 : 8;
  const auto value = [&](TRegister r) { return c.Present ? HexText(c.Registers[r], digits) : Padded("????", digits); };
  std::string text;
  const TPair* first = c.Bits64 ? std::begin(pairs64) : std::begin(pairs32);
  const TPair* last = c.Bits64 ? std::end(pairs64) : std::end(pairs32);
  for (const TPair* p = first; p != last; ++p)
    text += std::string(p->left) + ": " + value(p->leftRegister) + "   " + p->right + ": " + value(p->rightRegister) + "\r\n";
  return text;
}

// A zero address is refused without calling Read. Otherwise the result is Read's, over the whole
// buffer.
bool ReadBlock(const TMemoryAccess& m, std::uintptr_t address, std::vector<std::uint8_t>& bytes) {
  return address != 0 && m.Read(address, bytes.data(), bytes.size());
}

// Sixteen lines of a stack slot and its value beside 16 bytes of code each.
std::string Dump(const TReportSnapshot& s, bool bits64) {
  const std::size_t slot = bits64 ? 8 : 4;
  const int digits = bits64 ? 16 : 8;
  std::vector<std::uint8_t> stack(slot * DumpLines), code(16 * DumpLines);
  // If either block cannot be read, the dump is empty and only the headings remain.
  if (!s.Memory || !ReadBlock(*s.Memory, s.StackFrame, stack) || !ReadBlock(*s.Memory, s.FailureAddress, code))
    return {};
  std::string text;
  for (int k = 0; k < DumpLines; ++k) {
    std::uint64_t value = 0;
    // Bytes are assembled least significant first, so stack bytes 78 56 34 12 in a 32-bit slot
    // show as 12345678.
    for (std::size_t b = 0; b < slot; ++b) value |= std::uint64_t(stack[k * slot + b]) << (8 * b);
    text += HexText(s.StackFrame + slot * k, digits) + ": " + HexText(value, digits) + "   " +
            HexText(s.FailureAddress + 16u * k, digits) + ": ";
    std::string characters;
    for (int b = 0; b < 16; ++b) {
      const std::uint8_t c = code[16 * k + b];
      text += HexText(c, 2) + " ";
      // Only bytes 32 to 126 are shown as themselves; every other byte shows as '.'.
      characters += c < 32 || c > 126 ? '.' : static_cast<char>(c);
    }
    text += " " + characters + "\r\n";
  }
  return text;
}
}  // namespace

std::string CpuSection(const TReportSnapshot& s, const TVaviroModuleOptions& o) {
  const std::string registers = o.GetText(141);
  if (!o.LogFileOptions().Contains(TLogFileOption::AssemblerAndCpuSections)) return ReducedSection(registers);
  const bool bits64 = s.Context.Bits64;
  // In 64-bit mode the stack column is 16 digits, ": " and 16 digits, which is 34. The memory
  // column is 16 + 2 + 16×3 + 1 + 16 = 83. A register line is "RAX: " + 16 + three spaces + "RDI:
  // " + 16 = 45.
  const std::size_t stackWidth = bits64 ? 34 : 18;    // "address: value"
  const std::size_t memoryWidth = bits64 ? 83 : 75;   // "address: " + 16 hex bytes + the characters
  const std::size_t rule = bits64 ? 45 : 29;          // one line of two registers
  // The first caption is padded to the stack column plus its three-space gap, so the second
  // caption starts above the memory column.
  return registers + ":\r\n" + std::string(rule, '-') + "\r\n" + RegisterLines(s.Context) + "\r\n" +
         Padded(o.GetText(142) + ":", stackWidth + 3) + o.GetText(143) + ":\r\n" + std::string(stackWidth, '-') +
         "   " + std::string(memoryWidth, '-') + "\r\n" + Dump(s, bits64);
}

}  // namespace dz
