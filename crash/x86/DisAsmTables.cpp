/*
 * Builds the template tables the decoder reads for the one-byte and two-byte opcode maps, the
 * ModRM-selected groups and the x87 escapes. Each opcode array maps a byte to a template: literal
 * text with four-character "#" operands and three-character "@" escapes. A group entry such as
 * "@ga#Eb , #Ib " leaves its mnemonic to GroupMnemonic, indexed by the ModRM reg field. For F6,
 * F7, FE and FF, an "@h" escape also leaves the operands to SecondaryGroup. Slots with no
 * instruction hold the Data template, so their bytes are shown as data. The x87 table is built on
 * the first call to X87.
 */
#include "x86/DisAsmTables.h"

#include <vector>

namespace dz {

namespace disasm {
// Template language: "#" class size modifier (4 characters), "@" escape (3 characters),
// "%c " data. Mnemonics are padded to 8 characters.
const std::array<const char*, 256> OneByte = {
    /* 00 */ "add     #Eb , #Gb ", "add     #Ev , #Gv ", "add     #Gb , #Eb ", "add     #Gv , #Ev ",
    /* 04 */ "add     al, #Hb ", "add     @eax, #Hv ", "push    es", "pop     es",
    /* 08 */ "or      #Eb , #Gb ", "or      #Ev , #Gv ", "or      #Gb , #Eb ", "or      #Gv , #Ev ",
    /* 0C */ "or      al, #Ib ", "or      @eax, #Iv ", "push    cs", "@c2",
    /* 10 */ "adc     #Eb , #Gb ", "adc     #Ev , #Gv ", "adc     #Gb , #Eb ", "adc     #Gv , #Ev ",
    /* 14 */ "adc     al, #Ib ", "adc     @eax, #Iv ", "push    ss", "pop     ss",
    /* 18 */ "sbb     #Eb , #Gb ", "sbb     #Ev , #Gv ", "sbb     #Gb , #Eb ", "sbb     #Gv , #Ev ",
    /* 1C */ "sbb     al, #Ib ", "sbb     @eax, #Iv ", "push    ds", "pop     ds",
    /* 20 */ "and     #Eb , #Gb ", "and     #Ev , #Gv ", "and     #Gb , #Eb ", "and     #Gv , #Ev ",
    /* 24 */ "and     al, #Ib ", "and     @eax, #Iv ", "@pe", "daa",
    /* 28 */ "sub     #Eb , #Gb ", "sub     #Ev , #Gv ", "sub     #Gb , #Eb ", "sub     #Gv , #Ev ",
    /* 2C */ "sub     al, #Ib ", "sub     @eax, #Iv ", "@pc", "das",
    /* 30 */ "xor     #Eb , #Gb ", "xor     #Ev , #Gv ", "xor     #Gb , #Eb ", "xor     #Gv , #Ev ",
    /* 34 */ "xor     al, #Ib ", "xor     @eax, #Iv ", "@ps", "aaa",
    /* 38 */ "cmp     #Eb , #Gb ", "cmp     #Ev , #Gv ", "cmp     #Gb , #Eb ", "cmp     #Gv , #Ev ",
    /* 3C */ "cmp     al, #Ib ", "cmp     @eax, #Iv ", "@pd", "aas",
    /* 40 */ "inc     @eax", "inc     @ecx", "inc     @edx", "inc     @ebx",
    /* 44 */ "inc     @esp", "inc     @ebp", "inc     @esi", "inc     @edi",
    /* 48 */ "dec     @eax", "dec     @ecx", "dec     @edx", "dec     @ebx",
    /* 4C */ "dec     @esp", "dec     @ebp", "dec     @esi", "dec     @edi",
    /* 50 */ "push    @eax", "push    @ecx", "push    @edx", "push    @ebx",
    /* 54 */ "push    @esp", "push    @ebp", "push    @esi", "push    @edi",
    /* 58 */ "pop     @eax", "pop     @ecx", "pop     @edx", "pop     @ebx",
    /* 5C */ "pop     @esp", "pop     @ebp", "pop     @esi", "pop     @edi",
    /* 60 */ "pusha@o4", "popa@o4", "bound   #Gv , #Ma ", "arpl    #Ew , #Gw ",
    /* 64 */ "@pf", "@pg", "@so", "@sa",
    /* 68 */ "push    #Iv ", "imul    #Gv , #Ev , #Iv ", "push    #Ib ", "imul    #Gv , #Ev , #Ib ",
    /* 6C */ "insb", "ins@o4", "outsb", "outs@o4",
    /* 70 */ "jo      #Jbj", "jno     #Jbj", "jb      #Jbj", "jnb     #Jbj",
    /* 74 */ "jz      #Jbj", "jnz     #Jbj", "jbe     #Jbj", "jnbe    #Jbj",
    /* 78 */ "js      #Jbj", "jns     #Jbj", "jp      #Jbj", "jnp     #Jbj",
    /* 7C */ "jl      #Jbj", "jnl     #Jbj", "jle     #Jbj", "jnle    #Jbj",
    /* 80 */ "@ga#Eb , #Ib ", "@ga#Ev , #Iv ", "@ga#Eb , #Ib ", "@ga#Ev , #Hb ",
    /* 84 */ "test    #Eb , #Gb ", "test    #Ev , #Gv ", "xchg    #Eb , #Gb ", "xchg    #Ev , #Gv ",
    /* 88 */ "mov     #Eb , #Gb ", "mov     #Ev , #Gv ", "mov     #Gb , #Eb ", "mov     #Gv , #Ev ",
    /* 8C */ "mov     #Ew , #Sw ", "lea     #Gv , #M  ", "mov     #Sw , #Ew ", "pop     #Ev ",
    /* 90 */ "nop", "xchg    @eax, @ecx", "xchg    @eax, @edx", "xchg    @eax, @ebx",
    /* 94 */ "xchg    @eax, @esp", "xchg    @eax, @ebp", "xchg    @eax, @esi", "xchg    @eax, @edi",
    /* 98 */ "@xw", "@xd", "call    #Ap ", "wait",
    /* 9C */ "pushf@o4", "popf@o4", "sahf", "lahf",
    /* A0 */ "mov     al, #Ob ", "mov     @eax, #Ov ", "mov     #Ob , al", "mov     #Ov , @eax",
    /* A4 */ "movsb", "movs@o4", "cmpsb", "cmps@o4",
    /* A8 */ "test    al, #Ib ", "test    @eax, #Iv ", "stosb", "stos@o4",
    /* AC */ "lodsb", "lods@o4", "scasb", "scas@o4",
    /* B0 */ "mov     al, #Ib ", "mov     cl, #Ib ", "mov     dl, #Ib ", "mov     bl, #Ib ",
    /* B4 */ "mov     ah, #Ib ", "mov     ch, #Ib ", "mov     dh, #Ib ", "mov     bh, #Ib ",
    /* B8 */ "mov     @eax, #Iv ", "mov     @ecx, #Iv ", "mov     @edx, #Iv ", "mov     @ebx, #Iv ",
    /* BC */ "mov     @esp, #Iv ", "mov     @ebp, #Iv ", "mov     @esi, #Iv ", "mov     @edi, #Iv ",
    /* C0 */ "@gb#Eb , #Ib ", "@gb#Ev , #Ib ", "ret     #Iw ", "ret",
    /* C4 */ "%c les     #Gv , #Mp ", "lds     #Gv , #Mp ", "mov     #Eb , #Ib ", "mov     #Ev , #Iv ",
    /* C8 */ "enter   #Iw , #Ib ", "leave", "retf    #Iw ", "retf",
    /* CC */ "int     3", "int     #Ib ", "into", "iret@o4",
    /* D0 */ "@gb#Eb , 1", "@gb#Ev , 1", "@gb#Eb , cl", "@gb#Ev , cl",
    /* D4 */ "aam     #Ib ", "aad     #Ib ", "%c ", "xlat",
    /* D8 */ "@ca", "@cb", "@cc", "@cd", "@ce", "@cf", "@cg", "@ch",
    /* E0 */ "loopne  #Jbj", "loope   #Jbj", "loop    #Jbj", "jecxz   #Jbj",
    /* E4 */ "in      al, #Ib ", "in      @eax, #Ib ", "out     #Ib , al", "out     #Ib , @eax",
    /* E8 */ "call    #Jvc", "jmp     #Jvj", "jmp     #Ap ", "jmp     #Jbj",
    /* EC */ "in      al, dx", "in      @eax, dx", "out     dx, al", "out     dx, @eax",
    /* F0 */ "@rl", "%c ", "@rn", "@rr",
    /* F4 */ "hlt", "cmc", "@gc@h1", "@gc@h2",
    /* F8 */ "clc", "stc", "cli", "sti",
    /* FC */ "cld", "std", "@gd@h3", "@ge@h4",
};

namespace {
// The data template. Empty opcode slots point here, and so do undefined group slots and x87
// entries, so their bytes are shown as data.
const char* const Data = "%c ";
// The MMX operand pair that is appended to each name of the mmx list below.
const char* const Mmx = "#Pq , #Qq ";
}  // namespace

// Filled once, during static initialisation, by an immediately invoked lambda. Every slot starts
// as Data and only the opcodes assigned below get templates.
const std::array<const char*, 256> TwoByte = [] {
  std::array<const char*, 256> t{};
  t.fill(Data);
  // Group f (sldt to verw) takes its mnemonic from the ModRM reg field through GroupMnemonic. Reg
  // 6 and 7 give data.
  t[0x00] = "@gf#Ew ";
  t[0x02] = "lar     #Gv , #Ew ";
  t[0x03] = "lsl     #Gv , #Ew ";
  t[0x05] = "syscall";  // 64-bit code only; data in 32-bit code
  t[0x06] = "clts";
  t[0x08] = "invd";
  t[0x09] = "wbinvd";
  t[0x0B] = "ud2";
  t[0x20] = "mov     #Rd , #Cd ";
  t[0x21] = "mov     #Rd , #Dd ";
  t[0x22] = "mov     #Cd , #Rd ";
  t[0x23] = "mov     #Dd , #Rd ";
  t[0x30] = "wrmsr";
  t[0x31] = "rdtsc";
  t[0x32] = "rdmsr";
  t[0x33] = "rdpmc";
  // Listed in condition-code order, so entry i lands at 0x40 + i. For example, 0F 44 gets cmovz.
  static const char* const cmov[16] = {
      "cmovo   #Gv , #Ev ", "cmovno  #Gv , #Ev ", "cmovb   #Gv , #Ev ", "cmovnb  #Gv , #Ev ",
      "cmovz   #Gv , #Ev ", "cmovnz  #Gv , #Ev ", "cmovbe  #Gv , #Ev ", "cmovnbe #Gv , #Ev ",
      "cmovs   #Gv , #Ev ", "cmovns  #Gv , #Ev ", "cmovp   #Gv , #Ev ", "cmovnp  #Gv , #Ev ",
      "cmovl   #Gv , #Ev ", "cmovnl  #Gv , #Ev ", "cmovle  #Gv , #Ev ", "cmovnle #Gv , #Ev "};
  for (int i = 0; i < 16; ++i) t[0x40 + i] = cmov[i];
  // These twelve begin with the "%c " data marker, unlike the other MMX templates in this table,
  // so the template language treats 0F 60 to 0F 6B as data. 0x6C and 0x6D stay plain Data.
  static const char* const unpack[12] = {
      "%c punpcklbw #Pq , #Qd ", "%c punpcklwd #Pq , #Qd ", "%c punpckldq #Pq , #Qd ", "%c packsswb #Pq , #Qq ",
      "%c pcmpgtb #Pq , #Qq ",   "%c pcmpgtw #Pq , #Qq ",   "%c pcmpgtd #Pq , #Qq ",   "%c packuswb #Pq , #Qq ",
      "%c punpckhbw #Pq , #Qq ", "%c punpckhwd #Pq , #Qq ", "%c punpckhdq #Pq , #Qq ", "%c packssdw #Pq , #Qq "};
  for (int i = 0; i < 12; ++i) t[0x60 + i] = unpack[i];
  t[0x6E] = "movd    #Pd , #Ed ";
  t[0x6F] = "movq    #Pq , #Qq ";
  // Groups g, h and i choose psrl, psra or psll by the ModRM reg field, with an immediate count.
  // Group i has no psra, so its reg 4 gives data.
  t[0x71] = "@gg#Qq , #Ib ";
  t[0x72] = "@gh#Qq , #Ib ";
  t[0x73] = "@gi#Qq , #Ib ";
  t[0x74] = "pcmpeqb #Pq , #Qq ";
  t[0x75] = "pcmpeqw #Pq , #Qq ";
  t[0x76] = "pcmpeqd #Pq , #Qq ";
  t[0x77] = "emms";
  t[0x7E] = "movd    #Ed , #Pd ";
  t[0x7F] = "movq    #Qq , #Pq ";
  // The same condition order as cmov, but with near targets. The one-byte table holds the short
  // forms at 70 to 7F.
  static const char* const jcc[16] = {"jo      #Jvj", "jno     #Jvj", "jb      #Jvj", "jnb     #Jvj",
                                      "jz      #Jvj", "jnz     #Jvj", "jbe     #Jvj", "jnbe    #Jvj",
                                      "js      #Jvj", "jns     #Jvj", "jp      #Jvj", "jnp     #Jvj",
                                      "jl      #Jvj", "jnl     #Jvj", "jle     #Jvj", "jnle    #Jvj"};
  static const char* const setcc[16] = {"seto    #Eb ", "setno   #Eb ", "setb    #Eb ", "setnb   #Eb ",
                                        "setz    #Eb ", "setnz   #Eb ", "setbe   #Eb ", "setnbe  #Eb ",
                                        "sets    #Eb ", "setns   #Eb ", "setp    #Eb ", "setnp   #Eb ",
                                        "setl    #Eb ", "setnl   #Eb ", "setle   #Eb ", "setnle  #Eb "};
  // One loop fills both rows: 0F 80 to 8F with jcc and 0F 90 to 9F with setcc, each by the low
  // opcode nibble.
  for (int i = 0; i < 16; ++i) {
    t[0x80 + i] = jcc[i];
    t[0x90 + i] = setcc[i];
  }
  t[0xA0] = "push    fs";
  t[0xA1] = "pop     fs";
  t[0xA2] = "cpuid";
  t[0xA3] = "bt      #Ev , #Gv ";
  t[0xA4] = "shld    #Ev , #Gv , #Ib ";
  t[0xA5] = "shld    #Ev , #Gv , cl";
  t[0xA8] = "push    gs";
  t[0xA9] = "pop     gs";
  t[0xAA] = "rsm";
  t[0xAB] = "bts     #Ev , #Gv ";
  t[0xAC] = "shrd    #Ev , #Gv , #Ib ";
  t[0xAD] = "shrd    #Ev , #Gv , cl";
  t[0xAF] = "imul    #Gv , #Ev ";
  t[0xB0] = "cmpxchg #Eb , #Gb ";
  t[0xB1] = "cmpxchg #Ev , #Gv ";
  t[0xB2] = "lss     #Gv , #Mp ";
  t[0xB3] = "btr     #Ev , #Gv ";
  t[0xB4] = "lfs     #Gv , #Mp ";
  t[0xB5] = "lgs     #Gv , #Mp ";
  t[0xB6] = "movzx   #Gv , @m #Eb ";
  t[0xB7] = "movzx   #Gv , @m #Ew ";
  t[0xB9] = "ud1";
  t[0xBA] = "@gk#Ev , #Ib ";
  t[0xBB] = "btc     #Ev , #Gv ";
  t[0xBC] = "bsf     #Gv , #Ev ";
  t[0xBD] = "bsr     #Gv , #Ev ";
  t[0xBE] = "movsx   #Gv , @m #Eb ";
  t[0xBF] = "movsx   #Gv , @m #Ew ";
  t[0xC0] = "xadd    #Eb , #Gb ";
  t[0xC1] = "xadd    #Ev , #Gv ";
  // Group j defines only reg 1, cmpxchg8b, and its operand is memory only.
  t[0xC7] = "@gj#Mq ";
  static const char* const bswap[8] = {"bswap   @eax", "bswap   @ecx", "bswap   @edx", "bswap   @ebx",
                                       "bswap   @esp", "bswap   @ebp", "bswap   @esi", "bswap   @edi"};
  // The register comes from the low three opcode bits, so 0F C8 + i is bswap of register i.
  for (int i = 0; i < 8; ++i) t[0xC8 + i] = bswap[i];
  // Opcode and mnemonic, already padded to eight characters. The operand pair is appended in the
  // loop below.
  const std::pair<int, const char*> mmx[] = {
      {0xD1, "psrlw   "}, {0xD2, "psrld   "}, {0xD3, "psrlq   "}, {0xD5, "pmullw  "}, {0xD8, "psubusb "},
      {0xD9, "psubusw "}, {0xDB, "pand    "}, {0xDC, "paddusb "}, {0xDD, "paddusw "}, {0xDF, "pandn   "},
      {0xE1, "psraw   "}, {0xE2, "psrad   "}, {0xE5, "pmulhw  "}, {0xE8, "psubsb  "}, {0xE9, "psubsw  "},
      {0xEB, "por     "}, {0xEC, "paddsb  "}, {0xED, "paddsw  "}, {0xEF, "pxor    "}, {0xF1, "psllw   "},
      {0xF2, "pslld   "}, {0xF3, "psllq   "}, {0xF5, "pmaddwd "}, {0xF8, "psubb   "}, {0xF9, "psubw   "},
      {0xFA, "psubd   "}, {0xFC, "paddb   "}, {0xFD, "paddw   "}, {0xFE, "paddd   "}};
  // The joined strings must outlive this lambda, because the table keeps only their c_str
  // pointers, so they live in a static vector. Reserving std::size(mmx) first means push_back
  // never reallocates. A reallocation would move the strings and leave the pointers already stored
  // dangling.
  static std::vector<std::string> texts;
  texts.reserve(std::size(mmx));
  for (const auto& [op, name] : mmx) {
    texts.push_back(std::string(name) + Mmx);
    t[static_cast<std::size_t>(op)] = texts.back().c_str();
  }
  return t;
}();

// Picks the mnemonic for an "@g" escape: the letter names the group and reg is the ModRM reg
// field. Reg must be 0-7, because the arrays are indexed unchecked. An unknown letter or an
// undefined slot gives Data. Example: 80 /5 uses group a, reg 5, giving "sub     ", followed by
// the template's "#Eb , #Ib ".
const char* GroupMnemonic(char group, int reg) {
  static const char* const a[8] = {"add     ", "or      ", "adc     ", "sbb     ", "and     ", "sub     ", "xor     ", "cmp     "};
  // Group b has no entry for reg 6, so that shift decodes as data.
  static const char* const b[8] = {"rol     ", "ror     ", "rcl     ", "rcr     ", "shl     ", "shr     ", Data, "sar     "};
  // Group c serves F6 and F7, and its operands come from SecondaryGroup 1 or 2. Reg 0 (test) also
  // takes an immediate, and reg 1 is data.
  static const char* const c[8] = {"test    ", Data, "not     ", "neg     ", "mul     ", "imul    ", "div     ", "idiv    "};
  static const char* const d[8] = {"inc     ", "dec     ", Data, Data, Data, Data, Data, Data};
  // Group e (FF): reg 2 and 4 are near call and jmp. Reg 3 and 5 are the forms that SecondaryGroup
  // 4 gives a "#Mp " memory operand.
  static const char* const e[8] = {"inc     ", "dec     ", "call    ", "call    ", "jmp     ", "jmp     ", "push    ", Data};
  static const char* const f[8] = {"sldt    ", "str     ", "lldt    ", "ltr     ", "verr    ", "verw    ", Data, Data};
  static const char* const g[8] = {Data, Data, "psrlw   ", Data, "psraw   ", Data, "psllw   ", Data};
  static const char* const h[8] = {Data, Data, "psrld   ", Data, "psrad   ", Data, "pslld   ", Data};
  static const char* const i[8] = {Data, Data, "psrlq   ", Data, Data, Data, "psllq   ", Data};
  static const char* const j[8] = {Data, "cmpxchg8b ", Data, Data, Data, Data, Data, Data};
  static const char* const k[8] = {Data, Data, Data, Data, "bt      ", "bts     ", "btr     ", "btc     "};
  switch (group) {
    case 'a': return a[reg];
    case 'b': return b[reg];
    case 'c': return c[reg];
    case 'd': return d[reg];
    case 'e': return e[reg];
    case 'f': return f[reg];
    case 'g': return g[reg];
    case 'h': return h[reg];
    case 'i': return i[reg];
    case 'j': return j[reg];
    case 'k': return k[reg];
    default: return Data;
  }
}

// Supplies the operand part for an "@h" escape after an "@g" mnemonic: group 1 serves F6, 2 serves
// F7, 3 serves FE and 4 serves FF. Reg must be 0-7. The empty strings sit where the group mnemonic
// is Data, so nothing is appended to data. Example: FF /3 gives "call    " plus "#Mp ".
const char* SecondaryGroup(int group, int reg) {
  static const char* const g1[8] = {"#Eb , #Ib ", "", "#Eb ", "#Eb ", "#Eb ", "#Eb ", "#Eb ", "#Eb "};
  static const char* const g2[8] = {"#Ev , #Iv ", "", "#Ev ", "#Ev ", "#Ev ", "#Ev ", "#Ev ", "#Ev "};
  static const char* const g3[8] = {"#Eb ", "#Eb ", "", "", "", "", "", ""};
  static const char* const g4[8] = {"#Ev ", "#Ev ", "#Ev ", "#Mp ", "#Ev ", "#Mp ", "#Ev ", ""};
  switch (group) {
    case 1: return g1[reg];
    case 2: return g2[reg];
    case 3: return g3[reg];
    case 4: return g4[reg];
    default: return "";
  }
}

namespace {
// Names x87 stack register i; for example, St(3) is "st(3)".
std::string St(int i) { return "st(" + std::to_string(i) + ")"; }
// Pads a mnemonic to the 8-character field. A name of 8 or more characters gets a single blank, so
// "fadd" gets four blanks and "fcmovnbe" gets one.
std::string Pad(const std::string& m) { return m.size() < 8 ? m + std::string(8 - m.size(), ' ') : m + " "; }

// Builds the 8 x 72 entries of the x87 escapes from the IA-32 x87 map.
std::array<std::array<std::string, 72>, 8> MakeX87() {
  // Index 0 stands for escape D8, up to 7 for DF. Every entry starts as Data, so any form not
  // listed below shows as data.
  std::array<std::array<std::string, 72>, 8> t;
  for (auto& escape : t) escape.fill(Data);
  const char* arith[8] = {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"};
  const char* iarith[8] = {"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"};
  // D8, DA, DC and DE share the arithmetic set by reg. They differ only in the memory operand:
  // sizes d, d, q and w, with the integer names on DA and DE.
  for (int r = 0; r < 8; ++r) {
    t[0][r] = Pad(arith[r]) + "#Md ";
    t[2][r] = Pad(iarith[r]) + "#Md ";
    t[4][r] = Pad(arith[r]) + "#Mq ";
    t[6][r] = Pad(iarith[r]) + "#Mw ";
  }
  const std::pair<int, const char*> d9[] = {{0, "fld     #Md "}, {2, "fst     #Md "}, {3, "fstp    #Md "},
                                            {4, "fldenv  #M  "}, {5, "fldcw   #Mw "}, {6, "fnstenv #M  "},
                                            {7, "fnstcw  #Mw "}};
  for (const auto& [r, s] : d9) t[1][r] = s;
  const std::pair<int, const char*> db[] = {{0, "fild    #Md "}, {2, "fist    #Md "}, {3, "fistp   #Md "},
                                            {5, "fld     #Mt "}, {7, "fstp    #Mt "}};
  for (const auto& [r, s] : db) t[3][r] = s;
  const std::pair<int, const char*> dd[] = {{0, "fld     #Mq "}, {2, "fst     #Mq "}, {3, "fstp    #Mq "},
                                            {4, "frstor  #M  "}, {6, "fnsave  #M  "}, {7, "fnstsw  #Mw "}};
  for (const auto& [r, s] : dd) t[5][r] = s;
  const std::pair<int, const char*> df[] = {{0, "fild    #Mw "}, {2, "fist    #Mw "}, {3, "fistp   #Mw "},
                                            {4, "fbld    #Mt "}, {5, "fild    #Mq "}, {6, "fbstp   #Mt "},
                                            {7, "fistp   #Mq "}};
  for (const auto& [r, s] : df) t[7][r] = s;

  // Stores a register form at 8 + (ModRM - 0xC0), so modrm must be C0 to FF. For example, D9 E8
  // (fld1) goes to entry 8 + 0x28 = 48.
  auto reg = [&](int escape, int modrm, const std::string& text) { t[escape][8 + modrm - 0xC0] = text; };
  for (int i = 0; i < 8; ++i) {
    for (int r = 0; r < 8; ++r) {
      // D8 register forms sit at ModRM = C0 + r*8 + i, so D8 C9 is r 1, i 1, giving "fmul
      // st(0), st(1)". Fcom and fcomp (r 2 and 3) take only st(i).
      const std::string a = arith[r];
      reg(0, 0xC0 + r * 8 + i, r == 2 || r == 3 ? Pad(a) + St(i) : Pad(a) + "st(0), " + St(i));
    }
    reg(1, 0xC0 + i, "fld     " + St(i));
    reg(1, 0xC8 + i, "fxch    " + St(i));
    reg(2, 0xC0 + i, "fcmovb  st(0), " + St(i));
    reg(2, 0xC8 + i, "fcmove  st(0), " + St(i));
    reg(2, 0xD0 + i, "fcmovbe st(0), " + St(i));
    reg(2, 0xD8 + i, "fcmovu  st(0), " + St(i));
    reg(3, 0xC0 + i, "fcmovnb st(0), " + St(i));
    reg(3, 0xC8 + i, "fcmovne st(0), " + St(i));
    reg(3, 0xD0 + i, "fcmovnbe st(0), " + St(i));
    reg(3, 0xD8 + i, "fcmovnu st(0), " + St(i));
    reg(3, 0xE8 + i, "fucomi  st(0), " + St(i));
    reg(3, 0xF0 + i, "fcomi   st(0), " + St(i));
    // DC and DE put st(i) first. Here E0 is fsubr and E8 is fsub, the reverse of D8's reg order
    // for sub and subr.
    reg(4, 0xC0 + i, "fadd    " + St(i) + ", st(0)");
    reg(4, 0xC8 + i, "fmul    " + St(i) + ", st(0)");
    reg(4, 0xE0 + i, "fsubr   " + St(i) + ", st(0)");
    reg(4, 0xE8 + i, "fsub    " + St(i) + ", st(0)");
    reg(4, 0xF0 + i, "fdivr   " + St(i) + ", st(0)");
    reg(4, 0xF8 + i, "fdiv    " + St(i) + ", st(0)");
    reg(5, 0xC0 + i, "ffree   " + St(i));
    reg(5, 0xD0 + i, "fst     " + St(i));
    reg(5, 0xD8 + i, "fstp    " + St(i));
    reg(5, 0xE0 + i, "fucom   " + St(i));
    reg(5, 0xE8 + i, "fucomp  " + St(i));
    reg(6, 0xC0 + i, "faddp   " + St(i) + ", st(0)");
    reg(6, 0xC8 + i, "fmulp   " + St(i) + ", st(0)");
    reg(6, 0xE0 + i, "fsubrp  " + St(i) + ", st(0)");
    reg(6, 0xE8 + i, "fsubp   " + St(i) + ", st(0)");
    reg(6, 0xF0 + i, "fdivrp  " + St(i) + ", st(0)");
    reg(6, 0xF8 + i, "fdivp   " + St(i) + ", st(0)");
    reg(7, 0xE8 + i, "fucomip st(0), " + St(i));
    reg(7, 0xF0 + i, "fcomip  st(0), " + St(i));
  }
  // D9 forms without operands, keyed by the whole ModRM byte.
  const std::pair<int, const char*> d9r[] = {
      {0xD0, "fnop"}, {0xE0, "fchs"}, {0xE1, "fabs"}, {0xE4, "ftst"}, {0xE5, "fxam"}, {0xE8, "fld1"},
      {0xE9, "fldl2t"}, {0xEA, "fldl2e"}, {0xEB, "fldpi"}, {0xEC, "fldlg2"}, {0xED, "fldln2"}, {0xEE, "fldz"},
      {0xF0, "f2xm1"}, {0xF1, "fyl2x"}, {0xF2, "fptan"}, {0xF3, "fpatan"}, {0xF4, "fxtract"}, {0xF5, "fprem1"},
      {0xF6, "fdecstp"}, {0xF7, "fincstp"}, {0xF8, "fprem"}, {0xF9, "fyl2xp1"}, {0xFA, "fsqrt"}, {0xFB, "fsincos"},
      {0xFC, "frndint"}, {0xFD, "fscale"}, {0xFE, "fsin"}, {0xFF, "fcos"}};
  for (const auto& [m, s] : d9r) reg(1, m, s);
  // Single forms of other escapes, each at one ModRM value.
  reg(2, 0xE9, "fucompp");
  reg(3, 0xE2, "fnclex");
  reg(3, 0xE3, "fninit");
  reg(6, 0xD9, "fcompp");
  reg(7, 0xE0, "fnstsw  ax");
  return t;
}
}  // namespace

// Builds the table on first use as a function-local static and returns a reference into it, valid
// for the program's life. Unlike the group functions, at() checks the range: an escape outside 0-7
// or an entry outside 0-71 throws std::out_of_range.
const std::string& X87(int escape, int entry) {
  static const auto table = MakeX87();
  return table.at(static_cast<std::size_t>(escape)).at(static_cast<std::size_t>(entry));
}
}  // namespace disasm

}  // namespace dz
