// The one-instruction disassembler: the stated cases, hooks, 64-bit code, the GNU
// assembler and objdump as an oracle for lengths and mnemonics, and random bytes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "x86/DisAsm.h"

using namespace dz;

namespace {
using Bytes = std::vector<std::uint8_t>;

// Each call builds a fresh TDisAsm and offers every byte of the vector as available, so the
// returned size shows how many bytes the instruction really took. The default address 0x401000 is
// what RIP-relative targets in Code64 are computed from.
std::string Dis(const Bytes& b, int& size, bool mode64 = false, std::uintptr_t at = 0x401000) {
  TDisAsm d;
  d.Mode64 = mode64;
  return d.Disassemble(b.data(), b.size(), at, size);
}

// Opcodes that are not printed as instructions come back as a DB line listing the bytes taken,
// then "//", sometimes followed by the mnemonic. The size can be shorter than the bytes given: 0F
// 10 C1 takes only 2.
TEST(DisAsm, TheStatedCases) {
  struct Case { Bytes bytes; const char* text; int size; };
  const Case cases[] = {
      {{0x8B, 0x45, 0xF8}, "mov     eax, [ebp-$08]", 3},
      {{0xC6, 0x05, 0x00, 0x20, 0x40, 0x00, 0x01}, "mov     byte ptr [$00402000], $01", 7},
      {{0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, "mov     eax, [$0010]", 6},
      {{0x8B, 0x85, 0xF8, 0xFF, 0xFF, 0xFF}, "mov     eax, [ebp+$FFFFFFF8]", 6},
      {{0x83, 0xC4, 0xF0}, "add     esp, -$10", 3},
      {{0xD6}, "DB      $D6  //", 1},
      {{0x0F, 0x60, 0xC1}, "DB      $0F, $60, $C1  //punpcklbw MM0, MM1", 3},
      {{0x66, 0x8B, 0xC8}, "mov     cx, ax", 3},
      {{0x64, 0x8B, 0x05, 0x30, 0x00, 0x00, 0x00}, "mov     eax, fs:[$0030]", 7},
      {{0xC2, 0x08, 0x00}, "ret     $0008", 3},
      {{0x05, 0x10, 0x00, 0x00, 0x00}, "add     eax, +$00000010", 5},
      {{0x55}, "push    ebp", 1},
      {{0x8B, 0x04, 0x8D, 0x00, 0x10, 0x40, 0x00}, "mov     eax, [$00401000+ecx*4]", 7},
      {{0x8B, 0x44, 0x24, 0x04}, "mov     eax, [esp+$04]", 4},
      {{0xFF, 0x75, 0x08}, "push    dword ptr [ebp+$08]", 3},
      {{0x0F, 0xB6, 0x45, 0xFF}, "movzx   eax, byte ptr [ebp-$01]", 4},
      {{0x67, 0x8B, 0x47, 0x02}, "mov     eax, [bx+$02]", 4},
      {{0xD9, 0x45, 0xFC}, "fld     dword ptr [ebp-$04]", 3},
      {{0xDE, 0xC1}, "faddp   st(1), st(0)", 2},
      {{0xD9, 0xE8}, "fld1", 2},
      {{0xF3, 0xA5}, "rep movsd", 2},
      {{0x98}, "cwde", 1},
      {{0xF6, 0xC8}, "DB      $F6, $C8  //", 2},
      {{0x0F, 0x6F, 0xC1}, "movq    MM0, MM1", 3},
      {{0x0F, 0x10, 0xC1}, "DB      $0F, $10  //", 2},
  };
  // These run in 32-bit mode, so 8B 05 is an absolute address ([$0010]) rather than a RIP-relative
  // one.
  for (const Case& c : cases) {
    int size = 0;
    EXPECT_EQ(Dis(c.bytes, size), c.text);
    EXPECT_EQ(size, c.size) << c.text;
  }
}

// OnCallTarget may rewrite the operand text after the mnemonic. For E8 10 00 00 00 at 0x1000, the
// target is 0x1000 + 5 + 0x10 = 0x1015 and the field starts at 0x1001, so target - field = 20,
// which appears in the expected text.
TEST(DisAsm, JumpsAndCallsGoThroughTheirHooksAndKeepTheirText) {
  TDisAsm d;
  d.OnCallTarget = [](std::uintptr_t, std::uintptr_t field, std::uintptr_t target, std::string& text) {
    text = "#Proc@Unit " + std::to_string(target - field);
  };
  const Bytes call = {0xE8, 0x10, 0x00, 0x00, 0x00};
  int size = 0;
  EXPECT_EQ(d.Disassemble(call.data(), call.size(), 0x1000, size), "call    #Proc@Unit 20");
  EXPECT_EQ(size, 5);
  // EB FE jumps to itself. The expected "-$02" shows that the call hook's replacement does not
  // appear for this short jump, which keeps its relative form.
  const Bytes jump = {0xEB, 0xFE};
  EXPECT_EQ(d.Disassemble(jump.data(), jump.size(), 0x1000, size), "jmp     -$02");
  // Only the value 0x402000 is renamed; any other address keeps the text the disassembler made.
  d.OnAddressValue = [](std::uintptr_t, std::uintptr_t, std::uint32_t value, std::string& text) {
    if (value == 0x402000) text = "Global%Value";
  };
  // mod 00 with r/m 101 in 32-bit code is a bare disp32. That is the address 0x402000, followed by
  // the imm32 value 1.
  const Bytes store = {0xC7, 0x05, 0x00, 0x20, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(d.Disassemble(store.data(), store.size(), 0x1000, size), "mov     dword ptr [Global%Value], $00000001");
}

// RIP-relative worked case: 48 8B 05 10 00 00 00 at 0x401000 is 7 bytes long, and 0x401007 + 0x10
// = 0x401017 is the printed address. 06 is printed as data in 64-bit mode.
TEST(DisAsm, Code64) {
  struct Case { Bytes bytes; const char* text; int size; };
  const Case cases[] = {
      {{0x48, 0x89, 0xE5}, "mov     rbp, rsp", 3},
      {{0x41, 0x57}, "push    r15", 2},
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, "mov     rax, $0807060504030201", 10},
      {{0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, "mov     rax, [$00401017]", 7},
      {{0x48, 0x63, 0xC7}, "movsxd  rax, edi", 3},
      {{0x0F, 0x05}, "syscall", 2},
      {{0x40, 0x88, 0xF0}, "mov     al, sil", 3},
      {{0x45, 0x31, 0xC0}, "xor     r8d, r8d", 3},
      {{0x4C, 0x8D, 0x44, 0x24, 0x08}, "lea     r8, [rsp+$08]", 5},
      {{0x48, 0x83, 0xEC, 0x28}, "sub     rsp, +$28", 4},
      {{0xC3}, "ret", 1},
      {{0x06}, "DB      $06  //", 1},
  };
  for (const Case& c : cases) {
    int size = 0;
    EXPECT_EQ(Dis(c.bytes, size, true), c.text);
    EXPECT_EQ(size, c.size) << c.text;
  }
}

// The same mnemonic under another name in objdump's spelling.
std::string Canonical(std::string m) {
  // Both sides are mapped through this table before comparing, so either spelling of a condition
  // code or alias compares equal. Names not in the table pass through unchanged.
  static const std::map<std::string, std::string> aliases = {
      {"je", "jz"}, {"jne", "jnz"}, {"jae", "jnb"}, {"ja", "jnbe"}, {"jge", "jnl"}, {"jg", "jnle"},
      {"sete", "setz"}, {"setne", "setnz"}, {"setae", "setnb"}, {"seta", "setnbe"}, {"setge", "setnl"},
      {"setg", "setnle"}, {"cmove", "cmovz"}, {"cmovne", "cmovnz"}, {"cmovae", "cmovnb"}, {"cmova", "cmovnbe"},
      {"cmovge", "cmovnl"}, {"cmovg", "cmovnle"}, {"sal", "shl"}, {"xlatb", "xlat"}, {"fwait", "wait"},
      {"repz", "rep"}, {"movabs", "mov"}};
  auto it = aliases.find(m);
  return it == aliases.end() ? m : it->second;
}

// Assembles `source` with the GNU assembler and compares every instruction's length and
// mnemonic with objdump's reading.
void CompareWithObjdump(const std::string& source, bool mode64) {
  // The process id and the mode suffix keep the files of concurrent runs, and of the 32-bit and
  // 64-bit tests, apart.
  const std::string base = testing::TempDir() + "dzdis-" + std::to_string(getpid()) + (mode64 ? "-64" : "-32");
  std::ofstream(base + ".s") << ".intel_syntax noprefix\n" << source;
  const std::string as = std::string("as ") + (mode64 ? "--64" : "--32") + " -o " + base + ".o " + base + ".s";
  ASSERT_EQ(std::system(as.c_str()), 0);
  // The raw .text bytes go to .bin. Offsets in objdump's listing of the .o count from the start of
  // .text, so they index this buffer directly.
  ASSERT_EQ(std::system(("objcopy -O binary -j .text " + base + ".o " + base + ".bin").c_str()), 0);
  // --insn-width=16 keeps all of an instruction's bytes on one line, so the byte count parsed from
  // a line is its whole length.
  const std::string dump = "objdump -d -M intel --insn-width=16 " + base + ".o > " + base + ".txt";
  ASSERT_EQ(std::system(dump.c_str()), 0);
  std::ifstream binary(base + ".bin", std::ios::binary);
  const Bytes code((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
  std::ifstream listing(base + ".txt");
  // Group 1 is the hex offset, group 2 is the bytes, each written as "xx " so three characters per
  // byte, and group 3 is the mnemonic. Lines without bytes and a mnemonic, such as headers, are
  // skipped.
  const std::regex line(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(\S+).*$)");
  int checked = 0;
  for (std::string text; std::getline(listing, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::size_t offset = std::stoul(m[1].str(), nullptr, 16);
    // "8b 45 f8 " is 9 characters, giving a length of 3.
    const int length = static_cast<int>(m[2].str().size() / 3);
    TDisAsm d;
    d.Mode64 = mode64;
    int size = 0;
    // The instruction's offset serves as its address, and only the bytes from there to the end of
    // .text are offered.
    const std::string ours = d.Disassemble(code.data() + offset, code.size() - offset, offset, size);
    EXPECT_EQ(size, length) << text << " -> " << ours;
    ++checked;
    // The length was already compared and counted above; only the mnemonic check is skipped.
    if (ours.rfind("DB", 0) == 0) continue;  // printed as data on purpose (les, SSE): the length is what counts
    std::istringstream words(ours), theirs(text.substr(text.rfind('\t') + 1));
    std::string first, second, objFirst, objSecond;
    words >> first >> second;
    theirs >> objFirst >> objSecond;
    // Prefixes print as their own word in both.
    if (first == "rep" || first == "lock" || first == "repne") first = second;
    if (objFirst == "rep" || objFirst == "repz" || objFirst == "lock" || objFirst == "repnz") objFirst = objSecond;
    // objdump names string operations without their size letter, and pusha/popa without "d".
    static const std::vector<std::string> strings = {"movs", "stos", "lods", "scas", "cmps", "pusha", "popa"};
    // Ours "movsd" has 5 letters against objdump's 4-letter "movs", so the trailing letter is
    // dropped. "pushad" against "pusha" works the same way.
    if (std::find(strings.begin(), strings.end(), objFirst) != strings.end() && first.size() == objFirst.size() + 1)
      first.pop_back();
    EXPECT_EQ(Canonical(first), Canonical(objFirst)) << text << " -> " << ours;
  }
  // Requiring more than 20 checked lines keeps a listing the regex no longer matches from passing
  // with nothing compared.
  EXPECT_GT(checked, 20);
  // A failed ASSERT above returns early, so the temporary files are removed only after a complete
  // run.
  std::system(("rm -f " + base + ".*").c_str());
}

// Uses 32-bit register names; the 64-bit test rewrites ebp and esp before assembling.
const char* const Common = R"(
  push ebp
  mov ebp, esp
  sub esp, 0x20
  mov eax, [ebp-8]
  mov dword ptr [ebp+0x1000], 5
  lea eax, [eax+ecx*4+0x10]
  mov eax, [esp+8]
  add eax, 0x12345678
  and ecx, 0xff
  cmp byte ptr [eax], 3
  test eax, eax
  imul eax, ecx, 100
  imul eax, [ebx]
  movzx eax, byte ptr [ecx]
  movsx eax, word ptr [ecx+2]
  shl eax, 3
  sar dword ptr [eax], 1
  rol ecx, cl
  not eax
  neg dword ptr [edx]
  mul ecx
  idiv dword ptr [ebp-4]
  inc byte ptr [eax]
  dec dword ptr [eax]
  call dword ptr [eax+8]
  jmp dword ptr [ecx]
  xchg eax, edx
  cdq
  cwde
  movsd
  rep stosd
  lock xadd [eax], ecx
  cmpxchg [ecx], edx
  bswap eax
  bt eax, 3
  bts [eax], ecx
  shld eax, ecx, 4
  setz al
  cmovnz eax, ecx
  fld dword ptr [eax]
  fld qword ptr [eax]
  fstp tbyte ptr [eax]
  fild word ptr [eax]
  faddp st(1), st
  fxch st(2)
  fld1
  fsqrt
  fnstsw ax
  fcomip st, st(1)
  emms
  movq mm0, mm1
  movd mm2, eax
  paddb mm0, mm1
  pxor mm3, mm4
  psrlw mm1, 3
  cpuid
  rdtsc
  ud2
  nop
  hlt
  leave
  ret 8
  ret
)";

TEST(DisAsm, AgreesWithObjdumpOn32BitCode) {
  CompareWithObjdump(std::string(Common) + R"(
  .code16
  .code32
  pushad
  popad
  push es
  pop ds
  mov ax, bx
  mov eax, [bx+si+4]
  enter 16, 0
  aam 10
  xlat
  les eax, [ecx]
  call 0x10:0x12345678
  into
  in al, dx
  out 0x80, al
  loop 1f
1:
  jecxz 1b
)", false);
}

TEST(DisAsm, AgreesWithObjdumpOn64BitCode) {
  std::string code = Common;
  // Each erased line must be present in Common: find would return npos, and erase at npos throws
  // std::out_of_range.
  for (const char* gone : {"  cwde\n", "  bswap eax\n"}) code.erase(code.find(gone), std::strlen(gone));
  for (auto [from, to] : {std::pair<const char*, const char*>{"ebp", "rbp"}, {"esp", "rsp"}}) {
    // Each search restarts from the beginning. It still ends, because "rbp" and "rsp" contain
    // neither pattern.
    for (std::size_t at; (at = code.find(from)) != std::string::npos;) code.replace(at, 3, to);
  }
  CompareWithObjdump(code + R"(
  push r12
  pop r13
  mov rax, 0x1122334455667788
  mov r8d, [r9+r10*2+8]
  lea rdi, [rip+0x100]
  movsxd rax, ecx
  syscall
  mov sil, 1
  xor r15, r15
  call qword ptr [rip+0x20]
  add rax, -8
  cqo
)", true);
}

TEST(DisAsm, RandomBytesNeverReadPastTheirEnd) {
  // The bytes end right before an inaccessible page: any read beyond them faults.
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages are mapped. The second is made inaccessible below, and each round's bytes are placed
  // flush against it.
  auto* area = static_cast<std::uint8_t*>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  // A fixed seed makes every round's bytes reproducible when a failure has to be replayed.
  std::mt19937 random(20261212);
  for (int round = 0; round < 100000; ++round) {
    // Lengths run from 1 to 15, the longest an x86 instruction can be.
    const std::size_t length = 1 + random() % 15;
    std::uint8_t* code = area + page - length;
    for (std::size_t i = 0; i < length; ++i) code[i] = static_cast<std::uint8_t>(random());
    TDisAsm d;
    // Odd rounds decode as 64-bit code and even rounds as 32-bit.
    d.Mode64 = round % 2;
    int size = 0;
    const std::string text = d.Disassemble(code, length, 0x1000, size);
    // Whatever the bytes, the decoder must take at least one byte, no more than were offered, and
    // always produce some text.
    ASSERT_GE(size, 1);
    ASSERT_LE(static_cast<std::size_t>(size), length);
    ASSERT_FALSE(text.empty());
  }
  munmap(area, page * 2);
}
}  // namespace

namespace {
TEST(Dztool, DisasmPrintsAddressBytesAndText) {
  const std::string out = testing::TempDir() + "dztool-" + std::to_string(getpid()) + ".txt";
  // Each hex group is decoded at the running address. The call E8 00000000 at 0x401003 targets
  // 0x401003 + 5 + 0 = 0x401008.
  ASSERT_EQ(std::system((std::string(DZTOOL) + " disasm --at 401000 55 8BEC E800000000 > " + out).c_str()), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "00401000  55                   push    ebp\n"
            "00401001  8BEC                 mov     ebp, esp\n"
            "00401003  E800000000           call    $00401008\n");
  // A mode of 16 bits must make the tool exit with a nonzero status.
  EXPECT_NE(std::system((std::string(DZTOOL) + " disasm --bits 16 55 2>/dev/null").c_str()), 0);
  std::remove(out.c_str());
}
}  // namespace
