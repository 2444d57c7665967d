// The x86 length decoder: hand-checked byte sequences for 32-bit and 64-bit code, and
// the disassembler of binutils as an oracle over real library code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <vector>

#include "x86/InstructionLength.h"

using namespace dz;

namespace {
using Bytes = std::vector<std::uint8_t>;
// The byte sequence of one instruction and its expected length; what only labels the failure
// message.
struct Case {
  const char* what;
  Bytes bytes;
  // An expected length of 0 stands for DecodeInstruction returning false.
  int length;  // 0: cannot be decoded
};

void Check(const std::vector<Case>& cases, TCodeMode mode) {
  for (const Case& c : cases) {
    Bytes padded = c.bytes;
    // Eight NOP bytes follow each sequence, so a decoder that over-counts, or that needs bytes to
    // stay in range, shows up as a wrong length rather than a read past the end.
    padded.resize(c.bytes.size() + 8, 0x90);  // what follows must not matter
    TInstruction ins;
    const bool ok = DecodeInstruction(padded.data(), padded.size(), mode, ins);
    // A failed decode compares as length 0, so cases that must be rejected and cases that must
    // decode share one table.
    EXPECT_EQ(ok ? ins.length : 0, c.length) << c.what;
  }
}

// Worked lengths: fs:[0x28] through SIB is 64 48 8B 04 25 plus disp32, which is 5 + 4 = 9. A1 with
// moffs64 is 1 + 8 = 9. The EVEX disp8 byte 01 counts as one byte however it is scaled. C4
// followed by the NOP padding must still be rejected.
TEST(InstructionLength, Code64) {
  Check({{"push rbp", {0x55}, 1},
         {"mov rbp,rsp", {0x48, 0x89, 0xE5}, 3},
         {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4},
         {"sub rsp,0x20", {0x48, 0x83, 0xEC, 0x20}, 4},
         {"sub rsp,0x1000", {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, 7},
         {"movabs rax,imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
         {"mov eax,imm32", {0xB8, 1, 2, 3, 4}, 5},
         {"mov ax,imm16", {0x66, 0xB8, 1, 2}, 4},
         {"mov eax,[rip+d]", {0x8B, 0x05, 1, 2, 3, 4}, 6},
         {"mov rax,[rsp+8]", {0x48, 0x8B, 0x44, 0x24, 0x08}, 5},
         {"mov rax,[abs32] via SIB", {0x48, 0x8B, 0x04, 0x25, 1, 2, 3, 4}, 8},
         {"mov rax,fs:[0x28]", {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, 9},
         {"call rel32", {0xE8, 1, 2, 3, 4}, 5},
         {"jz rel32", {0x0F, 0x84, 1, 2, 3, 4}, 6},
         {"jz rel8", {0x74, 0x10}, 2},
         {"jmp rel8", {0xEB, 0x05}, 2},
         {"jmp [rip+d]", {0xFF, 0x25, 1, 2, 3, 4}, 6},
         {"jmp rax", {0xFF, 0xE0}, 2},
         {"ret", {0xC3}, 1},
         {"ret 8", {0xC2, 0x08, 0x00}, 3},
         {"test byte [rip+d],imm8", {0xF6, 0x05, 1, 2, 3, 4, 0x01}, 7},
         {"neg eax", {0xF7, 0xD8}, 2},
         {"test eax,imm32", {0xF7, 0xC0, 1, 2, 3, 4}, 6},
         {"nop word", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6},
         {"nop dword disp32", {0x0F, 0x1F, 0x80, 0, 0, 0, 0}, 7},
         {"vzeroupper", {0xC5, 0xF8, 0x77}, 3},
         {"vmovdqa ymm0,[rsi]", {0xC5, 0xFD, 0x6F, 0x06}, 4},
         {"vinsertf128", {0xC4, 0xE3, 0x7D, 0x18, 0xC1, 0x01}, 6},
         {"palignr", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6},
         {"pshufb mm", {0x0F, 0x38, 0x00, 0xC1}, 4},
         {"EVEX vmovdqu64 zmm17,[rsi+d8*64]", {0x62, 0xE1, 0xFE, 0x48, 0x6F, 0x4E, 0x01}, 7},
         {"EVEX vpcmpub k1,zmm0,zmm17,imm8", {0x62, 0xB3, 0x7D, 0x48, 0x3E, 0xC9, 0x02}, 7},
         {"EVEX vpaddd zmm0,zmm0,[rip+d]{1to16}", {0x62, 0xF1, 0x7D, 0x58, 0xFE, 0x05, 1, 2, 3, 4}, 10},
         {"EVEX vpshufd zmm0,zmm1,imm8", {0x62, 0xF1, 0x7D, 0x48, 0x70, 0xC1, 0x1B}, 7},
         {"EVEX with map 0 is undefined", {0x62, 0xF0, 0x7D, 0x48, 0x70, 0xC1}, 0},
         {"mov eax,[moffs64]", {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
         {"movsxd rax,edi", {0x48, 0x63, 0xC7}, 3},
         {"lock cmpxchg [rdi],rdx", {0xF0, 0x48, 0x0F, 0xB1, 0x17}, 5},
         {"enter", {0xC8, 0x10, 0x00, 0x00}, 4},
         {"imul eax,ecx,imm8", {0x6B, 0xC1, 0x05}, 3},
         {"mov byte [rax],imm8", {0xC6, 0x00, 0x05}, 3},
         {"mov dword [rax+d8],imm32", {0xC7, 0x40, 0x08, 1, 2, 3, 4}, 7},
         {"push es is gone", {0x06}, 0},
         {"les is gone (VEX form)", {0xC4}, 0},
         {"far call is gone", {0x9A, 1, 2, 3, 4, 5, 6}, 0}},
        TCodeMode::Bits64);
}

// Under 67, addressing is 16-bit: 67 A1 takes a 2-byte offset (4 in all), and 67 8B 06 takes a
// 2-byte absolute address (5 in all). Far call 9A takes a 4-byte offset and a 2-byte selector,
// giving 7; with 66 the offset shrinks to 2, giving 6 including the prefix. Here C4 00 is a
// complete 2-byte les.
TEST(InstructionLength, Code32) {
  Check({{"push ebp", {0x55}, 1},
         {"mov ebp,esp", {0x8B, 0xEC}, 2},
         {"sub esp,imm8", {0x83, 0xEC, 0x10}, 3},
         {"sub esp,imm32", {0x81, 0xEC, 1, 2, 3, 4}, 6},
         {"sub sp,imm16", {0x66, 0x81, 0xEC, 1, 2}, 5},
         {"mov eax,imm32", {0xB8, 1, 2, 3, 4}, 5},
         {"mov ax,imm16", {0x66, 0xB8, 1, 2}, 4},
         {"mov eax,[moffs32]", {0xA1, 1, 2, 3, 4}, 5},
         {"mov eax,[moffs16]", {0x67, 0xA1, 1, 2}, 4},
         {"mov eax,[ebp+8]", {0x8B, 0x45, 0x08}, 3},
         {"mov eax,[esp]", {0x8B, 0x04, 0x24}, 3},
         {"mov eax,[abs32]", {0x8B, 0x05, 1, 2, 3, 4}, 6},
         {"mov eax,[bp+8] 16-bit", {0x67, 0x8B, 0x46, 0x08}, 4},
         {"mov eax,[abs16]", {0x67, 0x8B, 0x06, 1, 2}, 5},
         {"mov eax,[bx+si+d16]", {0x67, 0x8B, 0x80, 1, 2}, 5},
         {"call far", {0x9A, 1, 2, 3, 4, 5, 6}, 7},
         {"call far 16", {0x66, 0x9A, 1, 2, 3, 4}, 6},
         {"inc eax", {0x40}, 1},
         {"push imm8", {0x6A, 0x01}, 2},
         {"push imm32", {0x68, 1, 2, 3, 4}, 5},
         {"call rel32", {0xE8, 1, 2, 3, 4}, 5},
         {"call rel16", {0x66, 0xE8, 1, 2}, 4},
         {"les eax,[eax]", {0xC4, 0x00}, 2},
         {"test byte [eax],imm8 (F6 /0)", {0xF6, 0x00, 0x01}, 3},
         {"not eax (F7 /2)", {0xF7, 0xD0}, 2},
         {"segment prefixes", {0x2E, 0x3E, 0x8B, 0x00}, 4},
         {"ret far imm16", {0xCA, 0x04, 0x00}, 3},
         {"undefined 0F 04", {0x0F, 0x04}, 0}},
        TCodeMode::Bits32);
}

// dispOffset 3 counts REX, opcode and ModRM before the displacement. The same bytes without REX in
// 32-bit mode use an absolute disp32, so ripRelative is false. For 0F 85, immOffset 2 is where the
// rel32 starts.
TEST(InstructionLength, FlagsWhatAHookMustMove) {
  const Bytes rip = {0x48, 0x8B, 0x05, 1, 2, 3, 4};
  TInstruction ins;
  ASSERT_TRUE(DecodeInstruction(rip.data(), rip.size(), TCodeMode::Bits64, ins));
  EXPECT_TRUE(ins.ripRelative);
  EXPECT_EQ(ins.dispOffset, 3);
  ASSERT_TRUE(DecodeInstruction(rip.data() + 1, rip.size() - 1, TCodeMode::Bits32, ins));
  EXPECT_FALSE(ins.ripRelative);
  const Bytes jcc = {0x0F, 0x85, 1, 2, 3, 4};
  ASSERT_TRUE(DecodeInstruction(jcc.data(), jcc.size(), TCodeMode::Bits64, ins));
  EXPECT_EQ(ins.branch, TBranchKind::Near);
  EXPECT_EQ(ins.immOffset, 2);
  const Bytes loop = {0xE2, 0xFE};
  ASSERT_TRUE(DecodeInstruction(loop.data(), loop.size(), TCodeMode::Bits64, ins));
  EXPECT_EQ(ins.branch, TBranchKind::Short);
}

// 55 48 89 E5 31 C0 5D C3 ends after the C3 at index 7, giving 8. In movForm, 48 89 E5 (3 bytes)
// plus C7 00 with imm32 (6 bytes) stop at 9, before the C3. A limit of 0 gives 0.
TEST(RoutineLength, StopsAfterTheFirstReturnOrMovForm) {
  const std::uint8_t routine[] = {0x55, 0x48, 0x89, 0xE5, 0x31, 0xC0, 0x5D, 0xC3, 0xCC, 0xCC};
  EXPECT_EQ(RoutineLength(routine, 64), 8);
  const std::uint8_t movForm[] = {0x48, 0x89, 0xE5, 0xC7, 0x00, 1, 2, 3, 4, 0xC3};
  EXPECT_EQ(RoutineLength(movForm, 64), 9);  // C7 counts, as its opcode lies in C2..CB
  const std::uint8_t noReturn[] = {0x90, 0x90, 0x90};
  EXPECT_EQ(RoutineLength(noReturn, 3), 1);
  EXPECT_EQ(RoutineLength(routine, 0), 0);
  // Address 16 is not readable. RoutineLength still returns 1 there, while InstructionLength
  // reports failure.
  EXPECT_EQ(RoutineLength(reinterpret_cast<void*>(16), 10), 1);  // unreadable
  int length = 0;
  EXPECT_FALSE(InstructionLength(reinterpret_cast<void*>(16), length));
}

// Decodes every instruction objdump lists in the first part of a library's code.
void CompareWithObjdump(const std::string& library, std::size_t bytes) {
  // Field 4 of objdump -h's .text row is its VMA, where the disassembly range starts.
  const std::string header = "objdump -h " + library + " | awk '$2==\".text\"{print $4}'";
  FILE* h = popen(header.c_str(), "r");
  ASSERT_TRUE(h);
  char vma[64] = {};
  ASSERT_TRUE(std::fgets(vma, sizeof vma, h)) << "no .text in " << library;
  pclose(h);
  const unsigned long start = std::stoul(vma, nullptr, 16);
  std::ostringstream command;
  // Only the first `bytes` bytes of .text are listed, which keeps the run bounded.
  command << "objdump -d --insn-width=16 --start-address=0x" << std::hex << start << " --stop-address=0x"
          << start + bytes << " " << library;
  FILE* p = popen(command.str().c_str(), "r");
  ASSERT_TRUE(p);
  // Group 1 is the instruction's bytes and group 2 is everything objdump printed after them.
  const std::regex line(R"(^\s*[0-9a-f]+:\t((?:[0-9a-f]{2} )+)\s*\t(.*)$)");
  char text[512];
  int checked = 0, wrong = 0;
  while (std::fgets(text, sizeof text, p)) {
    text[std::strcspn(text, "\n")] = 0;
    std::cmatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::string mnemonic = m[2].str();
    // Undecodable bytes, and an instruction cut short by the end of the range.
    if (mnemonic.find("(bad)") != std::string::npos || mnemonic.find(".byte") != std::string::npos ||
        mnemonic.rfind("rex", 0) == 0)
      continue;
    Bytes code;
    std::istringstream hex(m[1].str());
    // Rebuilds the instruction bytes from objdump's hex so the decoder sees exactly what objdump
    // measured.
    for (std::string b; hex >> b;) code.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    Bytes padded = code;
    // Fifteen NOPs follow, as many as the longest instruction, so the decoder has room yet must
    // stop at objdump's length.
    padded.resize(code.size() + 15, 0x90);
    TInstruction ins;
    const bool ok = DecodeInstruction(padded.data(), padded.size(), TCodeMode::Bits64, ins);
    // Every mismatch is counted, but only the first ten are reported individually to keep the
    // output readable.
    if (!ok || ins.length != static_cast<int>(code.size())) {
      if (++wrong <= 10) ADD_FAILURE() << library << ": " << m[1].str() << " " << mnemonic << " decoded as " << ins.length;
    }
    ++checked;
  }
  pclose(p);
  // More than 10000 checked instructions guards against the pipeline or regex silently matching
  // nothing.
  EXPECT_GT(checked, 10000) << library;
  EXPECT_EQ(wrong, 0) << "of " << checked << " instructions in " << library;
}

// Both libraries are decoded as 64-bit code: the first 400000 bytes of libc's .text and the first
// 200000 of libstdc++'s.
TEST(InstructionLength, AgreesWithObjdumpOnRealCode) {
  CompareWithObjdump("/lib/x86_64-linux-gnu/libc.so.6", 400000);
  CompareWithObjdump("/lib/x86_64-linux-gnu/libstdc++.so.6", 200000);
}
}  // namespace
