// The disassembler on x86-64 code: a table of compiler output whose text is checked
// here and whose lengths and mnemonics are checked against objdump's reading of the
// same bytes, truncated instructions, the RIP-relative hook, and the instruction starts
// of whole binaries against objdump's (the agreement tool with its floor).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ObjdumpListing.h"
#include "x86/DisAsm.h"

using namespace dz;

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

struct TCase {
  const char* hex;
  const char* text;  // at address $1000
};

// What compilers and the C library emit, one instruction each.
const TCase Cases[] = {
    // Branch protection and the NOP forms of padding.
    {"f30f1efa", "endbr64"},
    {"0f1f00", "nop     dword ptr [rax]"},
    {"0f1f440000", "nop     dword ptr [rax+rax+$00]"},
    {"660f1f440000", "nop     word ptr [rax+rax+$00]"},
    {"0f1f840000000000", "nop     dword ptr [rax+rax+$0000]"},
    {"662e0f1f840000000000", "nop     word ptr cs:[rax+rax+$0000]"},
    {"6666662e0f1f840000000000", "nop     word ptr cs:[rax+rax+$0000]"},
    {"6690", "xchg    ax, ax"},
    {"f390", "pause"},
    // 64-bit operand sizes of indirect branches, push and pop.
    {"41ffd3", "call    r11"},
    {"ff1510000000", "call    qword ptr [$1016]"},
    {"ff2510000000", "jmp     qword ptr [$1016]"},
    {"41ff24c4", "jmp     qword ptr [r12+rax*8]"},
    {"ff742408", "push    qword ptr [rsp+$08]"},
    {"8f00", "pop     qword ptr [rax]"},
    {"f2ff2510000000", "bnd jmp     qword ptr [$1017]"},
    {"f2c3", "bnd ret"},
    {"3effe0", "notrack jmp     rax"},
    {"48b88877665544332211", "mov     rax, $1122334455667788"},
    {"48c7c0ffffffff", "mov     rax, $FFFFFFFFFFFFFFFF"},
    {"4863c7", "movsxd  rax, edi"},
    {"f348ab", "rep stosq"},
    {"f0480fb10f", "lock cmpxchg [rdi], rcx"},
    {"e3fe", "jrcxz   -$02"},
    // SSE and SSE2 with their mandatory prefixes.
    {"f20f1005f8ffffff", "movsd   xmm0, [$1000]"},
    {"f20f11442408", "movsd   [rsp+$08], xmm0"},
    {"f30f1007", "movss   xmm0, [rdi]"},
    {"660f6fc1", "movdqa  xmm0, xmm1"},
    {"f30f6f06", "movdqu  xmm0, [rsi]"},
    {"0f294c2410", "movaps  [rsp+$10], xmm1"},
    {"0f1100", "movups  [rax], xmm0"},
    {"660fefc0", "pxor    xmm0, xmm0"},
    {"660f74c1", "pcmpeqb xmm0, xmm1"},
    {"660fd7c0", "pmovmskb eax, xmm0"},
    {"660f70c000", "pshufd  xmm0, xmm0, $00"},
    {"660f73d808", "psrldq  xmm0, $08"},
    {"66480f6ec0", "movq    xmm0, rax"},
    {"660f7ec0", "movd    eax, xmm0"},
    {"660fd64424f8", "movq    [rsp-$08], xmm0"},
    {"f20f2ac0", "cvtsi2sd xmm0, eax"},
    {"f20f2a45fc", "cvtsi2sd xmm0, dword ptr [rbp-$04]"},
    {"f2480f2dc1", "cvtsd2si rax, xmm1"},
    {"660f2ec1", "ucomisd xmm0, xmm1"},
    {"0f57c0", "xorps   xmm0, xmm0"},
    {"f20f58c1", "addsd   xmm0, xmm1"},
    {"f30f59c1", "mulss   xmm0, xmm1"},
    {"0f6fc1", "movq    MM0, MM1"},
    // SSSE3 and SSE4 (0F 38, 0F 3A), and general-register forms behind F3 and F2.
    {"660f3a0fc108", "palignr xmm0, xmm1, $08"},
    {"660f3a63c11a", "pcmpistri xmm0, xmm1, $1A"},
    {"66480f3a16c001", "pextrq  rax, xmm0, $01"},
    {"660f3821c1", "pmovsxbd xmm0, xmm1"},
    {"f30fb8c1", "popcnt  eax, ecx"},
    {"f3480fbcc1", "tzcnt   rax, rcx"},
    {"f30fbdc1", "lzcnt   eax, ecx"},
    {"660fbcc1", "bsf     ax, cx"},
    {"f2480f38f1c8", "crc32   rcx, rax"},
    {"0f38f007", "movbe   eax, [rdi]"},
    // VEX: AVX, AVX2, BMI and the mask registers.
    {"c5f877", "vzeroupper"},
    {"c5fe6f06", "vmovdqu ymm0, [rsi]"},
    {"c5fd74c1", "vpcmpeqb ymm0, ymm0, ymm1"},
    {"c5fdd7c1", "vpmovmskb eax, ymm1"},
    {"c5f9efc1", "vpxor   xmm0, xmm0, xmm1"},
    {"c4e27d78c0", "vpbroadcastb ymm0, xmm0"},
    {"c4e37d38c101", "vinserti128 ymm0, ymm0, xmm1, $01"},
    {"c4e2f9a9c2", "vfmadd213sd xmm0, xmm0, xmm2"},
    {"c4e2f1f7c0", "shlx    rax, rax, rcx"},
    {"c4e270f5c2", "bzhi    eax, edx, ecx"},
    {"c4e270f3c8", "blsr    ecx, eax"},
    {"c4e278f2c1", "andn    eax, eax, ecx"},
    {"c5fb93c1", "kmovd   eax, k1"},
    {"c4e1f898c1", "kortestq k0, k1"},
    // EVEX: ZMM and the upper sixteen registers, masks, broadcast, scaled displacements.
    {"62e1fe486f4e01", "vmovdqu64 zmm17, [rsi+$40]"},
    {"62f17d4874c1", "vpcmpeqb k0, zmm0, zmm1"},
    {"62b37d483ec902", "vpcmpleub k1, zmm0, zmm17"},
    {"62f37d2025c0ff", "vpternlogd ymm0, ymm16, ymm0, $FF"},
    {"62f1fec96fc1", "vmovdqu64 zmm0{k1}{z}, zmm1"},
    {"62f17d58fe05f0ffffff", "vpaddd  zmm0, zmm0, [$0FFA]{1to16}"},
    {"62f2fe4826c9", "vptestnmw k1, zmm0, zmm1"},
    // System, transactional and x87 control forms.
    {"c7f810000000", "xbegin  +$00000010"},
    {"c6f801", "xabort  $01"},
    {"0f01f9", "rdtscp"},
    {"0faee8", "lfence"},
    {"0fae5c2408", "stmxcsr dword ptr [rsp+$08]"},
    {"0f180f", "prefetcht0 byte ptr [rdi]"},
    {"480fc70f", "cmpxchg16b xmmword ptr [rdi]"},
    {"9bd97c2402", "fstcw   word ptr [rsp+$02]"},
    {"0f05", "syscall"},
};

std::string Dis(const Bytes& b, std::size_t available, int& size, std::uintptr_t at = 0x1000) {
  TDisAsm d;
  d.Mode64 = true;
  return d.Disassemble(b.data(), available, at, size);
}

TEST(DisAsm64, CompilerOutputReadsAsWritten) {
  for (const TCase& c : Cases) {
    Bytes b = FromHex(c.hex);
    const std::size_t length = b.size();
    b.resize(length + 15, 0xCC);  // what follows must not matter
    int size = 0;
    EXPECT_EQ(Dis(b, b.size(), size), c.text) << c.hex;
    EXPECT_EQ(size, static_cast<int>(length)) << c.hex;
  }
}

// objdump reads the same bytes as instructions of the same length and mnemonic.
TEST(DisAsm64, CasesAgreeWithObjdump) {
  const std::string base = ::testing::TempDir() + "dzdis64-" + std::to_string(getpid());
  std::vector<std::size_t> offsets;
  {
    std::ofstream out(base + ".bin", std::ios::binary);
    std::size_t at = 0;
    for (const TCase& c : Cases) {
      const Bytes b = FromHex(c.hex);
      offsets.push_back(at);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      at += b.size();
    }
  }
  const std::string command = "objdump -D -w --insn-width=16 -b binary -m i386:x86-64 -M intel " +
                              objdump::ShellQuoted(base + ".bin");
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<objdump::TObjdumpLine> lines;
  std::string text;
  objdump::TObjdumpLine line;
  while (objdump::ReadLine(p, text))
    if (objdump::ParseObjdumpLine(text, line)) lines.push_back(line);
  ASSERT_EQ(pclose(p), 0);
  std::remove((base + ".bin").c_str());
  ASSERT_EQ(lines.size(), std::size(Cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TCase& c = Cases[i];
    EXPECT_EQ(lines[i].address, offsets[i]) << c.hex;
    EXPECT_EQ(lines[i].length * 2, static_cast<int>(std::string(c.hex).size())) << c.hex;
    EXPECT_EQ(objdump::CanonicalMnemonic(c.text), objdump::CanonicalMnemonic(lines[i].text))
        << c.hex << ": " << c.text << " / " << lines[i].text;
  }
}

// Every instruction of the table cut short anywhere shows the bytes it has as data and
// takes them all, never reading past them.
TEST(DisAsm64, TruncatedInstructionsAreData) {
  for (const TCase& c : Cases) {
    const Bytes b = FromHex(c.hex);
    if (b[0] == 0x9B) continue;  // 9B alone is a whole instruction (wait)
    for (std::size_t n = 1; n < b.size(); ++n) {
      const Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      int size = 0;
      const std::string text = Dis(cut, cut.size(), size);
      EXPECT_EQ(size, static_cast<int>(n)) << c.hex << " cut to " << n;
      EXPECT_EQ(text.rfind("DB      $", 0), 0u) << c.hex << " cut to " << n << ": " << text;
    }
  }
}

TEST(DisAsm64, RipRelativeTargetsGoThroughTheAddressHook) {
  TDisAsm d;
  d.Mode64 = true;
  std::uintptr_t seenField = 0;
  std::uint64_t seenValue = 0;
  d.OnAddressValue = [&](std::uintptr_t, std::uintptr_t field, std::uint64_t value, std::string& text) {
    seenField = field;
    seenValue = value;
    text += " (table)";
  };
  const Bytes lea = {0x48, 0x8D, 0x35, 0x10, 0x00, 0x00, 0x00};  // lea rsi, [rip+$10]
  int size = 0;
  EXPECT_EQ(d.Disassemble(lea.data(), lea.size(), 0x7F0000001000, size), "lea     rsi, [$00007F0000001017 (table)]");
  EXPECT_EQ(seenField, 0x7F0000001003u);
  EXPECT_EQ(seenValue, 0x7F0000001017u);
}

// Boundaries of whole binaries against objdump: the tool sweeps every code section.
void ExpectAgreement(const std::string& file, const std::string& options = "") {
  const std::string out = ::testing::TempDir() + "dzagree-" + std::to_string(getpid()) + ".txt";
  const std::string command = std::string(DZDISASM_AGREEMENT) + " --floor 99.9 --mnemonic-floor 99.5 " + options +
                              objdump::ShellQuoted(file) + " > " + objdump::ShellQuoted(out);
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find(file + ": objdump "), std::string::npos) << report;
  EXPECT_NE(report.find("agreement "), std::string::npos) << report;
}

TEST(DisAsm64, InstructionStartsAgreeWithObjdumpOnTheCrasher) { ExpectAgreement(DZCRASH); }

TEST(DisAsm64, InstructionStartsAgreeWithObjdumpOnTheCLibrary) {
  ExpectAgreement("/lib/x86_64-linux-gnu/libc.so.6");
}

// The length decoder that the hooking layer moves prologues with, on the same code.
TEST(DisAsm64, LengthDecoderAgreesWithObjdumpOnTheCLibrary) {
  ExpectAgreement("/lib/x86_64-linux-gnu/libc.so.6", "--lengths ");
}

TEST(DisAsm64, AgreementToolExplainsItsUse) {
  const std::string tool = DZDISASM_AGREEMENT;
  EXPECT_EQ(std::system((tool + " > /dev/null 2>&1").c_str()) >> 8, 2);             // no file
  EXPECT_EQ(std::system((tool + " --floor x a > /dev/null 2>&1").c_str()) >> 8, 2);  // bad number
  EXPECT_EQ(std::system((tool + " /etc/hostname > /dev/null 2>&1").c_str()) >> 8, 2);  // no ELF file
  EXPECT_EQ(std::system((tool + " --help | grep -q '^usage: dzdisasm_agreement'").c_str()), 0);
}
}  // namespace
