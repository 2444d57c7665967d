/*
 * Builds the opcode tables for maps 1, 2 and 3 (0F, 0F 38, 0F 3A), where the mandatory prefix
 * picks among four forms. Sparse tables, keyed by map and opcode, hold the forms that exist only
 * under VEX or only under EVEX. Each table is made once, on the first call of its lookup function,
 * and lookups return references or pointers into it; an empty string means there is no form for
 * that prefix. Forms that depend on the ModRM byte are stored as "@n" escapes and spelled out by
 * ModRMForm. VectorGroup and UnknownVectorForm supply group mnemonics and a data fallback.
 */
#include "x86/DisAsmVectorTables.h"

#include <map>
#include <vector>

namespace dz::disasm {

namespace {
// Operand patterns. x: the vector length (XMM, or YMM/ZMM under VEX.L/EVEX.L'L);
// o: always XMM; B: the VEX/EVEX source register with its ", " (nothing in legacy code).
const char* const Packed3 = "#Vx , #Bx #Wx ";
const char* const Packed2 = "#Vx , #Wx ";
// Scalar single: the destination and source register are XMM and the r/m operand is d-sized,
// whatever the vector length. Double3 is the same with a q operand.
const char* const Single3 = "#Vo , #Bo #Wd ";
const char* const Double3 = "#Vo , #Bo #Wq ";
// MMX forms have no VEX source register, so they have only two operands.
const char* const Mmx2 = "#Pq , #Qq ";

// The mnemonic padded to 8 characters (one blank after a longer one), then the operands.
std::string T(const std::string& name, const std::string& operands = "") {
  // For example, T("movups", Packed2) gives "movups", two blanks and "#Vx , #Wx ", while
  // "punpcklqdq" gets one blank. Without operands the bare name is returned unpadded, as for
  // "emms".
  if (operands.empty()) return name;
  return name + std::string(name.size() < 8 ? 8 - name.size() : 1, ' ') + operands;
}

using TRows = std::array<TPrefixedRow, 256>;

// Replaces the whole row, so a later call for the same opcode overrides an earlier one. The forms
// are in the order none, 66, F3, F2, which is the order of the VEX/EVEX pp field. Any form left
// out stays empty, meaning no form with that prefix.
void Set(TRows& rows, int op, std::string none, std::string p66 = {}, std::string f3 = {}, std::string f2 = {}) {
  rows[static_cast<std::size_t>(op)].forms = {std::move(none), std::move(p66), std::move(f3), std::move(f2)};
}

// An integer operation on MMX registers without prefix and on XMM registers with 66.
void Integer(TRows& rows, int op, const char* name, const char* xmm = Packed3) {
  // F3 and F2 are left empty, so those prefixes have no form.
  Set(rows, op, T(name, Mmx2), T(name, xmm));
}

// ps/pd/ss/sd arithmetic: name + suffix for each prefix.
void Arithmetic(TRows& rows, int op, const std::string& name, bool scalars = true) {
  // With scalars false, as for the logical operations 54 to 57, only ps and pd exist. For example,
  // 0x58 gives addps, addpd, addss and addsd.
  Set(rows, op, T(name + "ps", Packed3), T(name + "pd", Packed3), scalars ? T(name + "ss", Single3) : "",
      scalars ? T(name + "sd", Double3) : "");
}

// The "@n" texts in this map name a case of ModRMForm (1, w, l, h, p, e, a, f or c) for opcodes
// whose instruction depends on the ModRM byte.
TRows MakeMap1() {
  TRows r{};
  Set(r, 0x01, "@n1");  // system and transactional forms by ModRM
  Set(r, 0x0D, "@nw");  // prefetch / prefetchw
  Set(r, 0x10, T("movups", Packed2), T("movupd", Packed2), T("movss", "#Vo , #Bor#Wd "), T("movsd", "#Vo , #Bor#Wq "));
  Set(r, 0x11, T("movups", "#Wx , #Vx "), T("movupd", "#Wx , #Vx "), T("movss", "#Wd , #Bor#Vo "),
      T("movsd", "#Wq , #Bor#Vo "));
  Set(r, 0x12, "@nl", T("movlpd", "#Vo , #Bo #Mq "), T("movsldup", Packed2), T("movddup", "#Vx , #Wq "));
  Set(r, 0x13, T("movlps", "#Mq , #Vo "), T("movlpd", "#Mq , #Vo "));
  Set(r, 0x14, T("unpcklps", Packed3), T("unpcklpd", Packed3));
  Set(r, 0x15, T("unpckhps", Packed3), T("unpckhpd", Packed3));
  Set(r, 0x16, "@nh", T("movhpd", "#Vo , #Bo #Mq "), T("movshdup", Packed2));
  Set(r, 0x17, T("movhps", "#Mq , #Vo "), T("movhpd", "#Mq , #Vo "));
  Set(r, 0x18, "@np");  // prefetch hints; NOPs otherwise
  for (int op = 0x19; op <= 0x1F; ++op) Set(r, op, T("nop", "#Ev "));
  // Must come after the loop. Set replaces the whole 0x1E row, keeping the nop form and adding the
  // F3 escape.
  Set(r, 0x1E, T("nop", "#Ev "), {}, "@ne");  // F3 0F 1E FA: endbr64
  Set(r, 0x28, T("movaps", Packed2), T("movapd", Packed2));
  Set(r, 0x29, T("movaps", "#Wx , #Vx "), T("movapd", "#Wx , #Vx "));
  // With F3 or F2, the conversion reads a general register or memory (Ey). The unprefixed and 66
  // forms convert from MMX.
  Set(r, 0x2A, T("cvtpi2ps", "#Vo , #Qq "), T("cvtpi2pd", "#Vo , #Qq "), T("cvtsi2ss", "#Vo , #Bo @m #Ey "),
      T("cvtsi2sd", "#Vo , #Bo @m #Ey "));
  Set(r, 0x2B, T("movntps", "#Mx , #Vx "), T("movntpd", "#Mx , #Vx "));
  Set(r, 0x2C, T("cvttps2pi", "#Pq , #Wq "), T("cvttpd2pi", "#Pq , #Wo "), T("cvttss2si", "#Gy , #Wd "),
      T("cvttsd2si", "#Gy , #Wq "));
  Set(r, 0x2D, T("cvtps2pi", "#Pq , #Wq "), T("cvtpd2pi", "#Pq , #Wo "), T("cvtss2si", "#Gy , #Wd "),
      T("cvtsd2si", "#Gy , #Wq "));
  Set(r, 0x2E, T("ucomiss", "#Vo , #Wd "), T("ucomisd", "#Vo , #Wq "));
  Set(r, 0x2F, T("comiss", "#Vo , #Wd "), T("comisd", "#Vo , #Wq "));
  Set(r, 0x50, T("movmskps", "#Gd , #Wx "), T("movmskpd", "#Gd , #Wx "));
  Set(r, 0x51, T("sqrtps", Packed2), T("sqrtpd", Packed2), T("sqrtss", Single3), T("sqrtsd", Double3));
  Set(r, 0x52, T("rsqrtps", Packed2), {}, T("rsqrtss", Single3));
  Set(r, 0x53, T("rcpps", Packed2), {}, T("rcpss", Single3));
  Arithmetic(r, 0x54, "and", false);
  Arithmetic(r, 0x55, "andn", false);
  Arithmetic(r, 0x56, "or", false);
  Arithmetic(r, 0x57, "xor", false);
  Arithmetic(r, 0x58, "add");
  Arithmetic(r, 0x59, "mul");
  Set(r, 0x5A, T("cvtps2pd", "#Vx , #Wh "), T("cvtpd2ps", "#Vo , #Wx "), T("cvtss2sd", Single3),
      T("cvtsd2ss", Double3));
  Set(r, 0x5B, T("cvtdq2ps", Packed2), T("cvtps2dq", Packed2), T("cvttps2dq", Packed2));
  Arithmetic(r, 0x5C, "sub");
  Arithmetic(r, 0x5D, "min");
  Arithmetic(r, 0x5E, "div");
  Arithmetic(r, 0x5F, "max");
  const char* const low[] = {"punpcklbw", "punpcklwd", "punpckldq", "packsswb", "pcmpgtb", "pcmpgtw",
                             "pcmpgtd",   "packuswb",  "punpckhbw", "punpckhwd", "punpckhdq", "packssdw"};
  // Same order as the two-byte table's unpack list, so 0x60 + i gets an MMX form and a 66 XMM
  // form.
  for (int i = 0; i < 12; ++i) Integer(r, 0x60 + i, low[i]);
  Set(r, 0x6C, {}, T("punpcklqdq", Packed3));
  Set(r, 0x6D, {}, T("punpckhqdq", Packed3));
  // The blanks after "mov@wd" assume the escape becomes one letter. That fills the 8-character
  // field as "mov", one letter and four blanks; "pextr@wd" and "pinsr@wd" in map 3 count the same
  // way.
  Set(r, 0x6E, "mov@wd    #Pq , #Ey ", "mov@wd    #Vo , #Ey ");
  Set(r, 0x6F, T("movq", Mmx2), T("movdqa", Packed2), T("movdqu", Packed2));
  Set(r, 0x70, T("pshufw", "#Pq , #Qq , #Ib "), T("pshufd", "#Vx , #Wx , #Ib "), T("pshufhw", "#Vx , #Wx , #Ib "),
      T("pshuflw", "#Vx , #Wx , #Ib "));
  // Shift-by-immediate groups. Without a prefix they use the MMX groups g, h and i of the two-byte
  // table; with 66 they use the vector groups l, m and n of VectorGroup, which carry the B
  // operand.
  Set(r, 0x71, "@gg#Qq , #Ib ", "@gl#Bx #Wx , #Ib ");
  Set(r, 0x72, "@gh#Qq , #Ib ", "@gm#Bx #Wx , #Ib ");
  Set(r, 0x73, "@gi#Qq , #Ib ", "@gn#Bx #Wx , #Ib ");
  Integer(r, 0x74, "pcmpeqb");
  Integer(r, 0x75, "pcmpeqw");
  Integer(r, 0x76, "pcmpeqd");
  Set(r, 0x77, "emms");
  Set(r, 0x7C, {}, T("haddpd", Packed3), {}, T("haddps", Packed3));
  Set(r, 0x7D, {}, T("hsubpd", Packed3), {}, T("hsubps", Packed3));
  Set(r, 0x7E, "mov@wd    #Ey , #Pq ", "mov@wd    #Ey , #Vo ", T("movq", "#Vo , #Wq "));
  Set(r, 0x7F, T("movq", "#Qq , #Pq "), T("movdqa", "#Wx , #Vx "), T("movdqu", "#Wx , #Vx "));
  Set(r, 0xAE, "@na", {}, "@nf");
  // 0F B8 has no unprefixed instruction and is shown as data; popcnt needs F3.
  Set(r, 0xB8, "%c ", {}, T("popcnt", "#Gv , #Ev "));
  Set(r, 0xBC, T("bsf", "#Gv , #Ev "), {}, T("tzcnt", "#Gv , #Ev "));
  Set(r, 0xBD, T("bsr", "#Gv , #Ev "), {}, T("lzcnt", "#Gv , #Ev "));
  Set(r, 0xC2, T("cmpps", "#Vx , #Bx #Wx , #Ib "), T("cmppd", "#Vx , #Bx #Wx , #Ib "),
      T("cmpss", "#Vo , #Bo #Wd , #Ib "), T("cmpsd", "#Vo , #Bo #Wq , #Ib "));
  Set(r, 0xC3, T("movnti", "#My , #Gy "));
  Set(r, 0xC4, T("pinsrw", "#Pq , #Ed , #Ib "), T("pinsrw", "#Vo , #Bo #Ed , #Ib "));
  Set(r, 0xC5, T("pextrw", "#Gd , #Qq , #Ib "), T("pextrw", "#Gd , #Wo , #Ib "));
  Set(r, 0xC6, T("shufps", "#Vx , #Bx #Wx , #Ib "), T("shufpd", "#Vx , #Bx #Wx , #Ib "));
  // F3 0F C7 goes through the same escape, where the F3 prefix turns the reg 7 register form into
  // rdpid.
  Set(r, 0xC7, "@nc", {}, "@nc");
  Set(r, 0xD0, {}, T("addsubpd", Packed3), {}, T("addsubps", Packed3));
  Set(r, 0xD6, {}, T("movq", "#Wq , #Vo "), T("movq2dq", "#Vo , #Qq "), T("movdq2q", "#Pq , #Wo "));
  Set(r, 0xD7, T("pmovmskb", "#Gd , #Qq "), T("pmovmskb", "#Gd , #Wx "));
  Set(r, 0xE6, {}, T("cvttpd2dq", "#Vo , #Wx "), T("cvtdq2pd", "#Vx , #Wh "), T("cvtpd2dq", "#Vo , #Wx "));
  Set(r, 0xE7, T("movntq", "#Mq , #Pq "), T("movntdq", "#Mx , #Vx "));
  Set(r, 0xF0, {}, {}, {}, T("lddqu", "#Vx , #Mx "));
  Set(r, 0xF7, T("maskmovq", Mmx2), T("maskmovdqu", "#Vo , #Wo "));
  const std::pair<int, const char*> integer[] = {
      {0xD4, "paddq"},   {0xD5, "pmullw"},  {0xD8, "psubusb"}, {0xD9, "psubusw"}, {0xDA, "pminub"},
      {0xDB, "pand"},    {0xDC, "paddusb"}, {0xDD, "paddusw"}, {0xDE, "pmaxub"},  {0xDF, "pandn"},
      {0xE0, "pavgb"},   {0xE3, "pavgw"},   {0xE4, "pmulhuw"}, {0xE5, "pmulhw"},  {0xE8, "psubsb"},
      {0xE9, "psubsw"},  {0xEA, "pminsw"},  {0xEB, "por"},     {0xEC, "paddsb"},  {0xED, "paddsw"},
      {0xEE, "pmaxsw"},  {0xEF, "pxor"},    {0xF4, "pmuludq"}, {0xF5, "pmaddwd"}, {0xF6, "psadbw"},
      {0xF8, "psubb"},   {0xF9, "psubw"},   {0xFA, "psubd"},   {0xFB, "psubq"},   {0xFC, "paddb"},
      {0xFD, "paddw"},   {0xFE, "paddd"}};
  for (const auto& [op, name] : integer) Integer(r, op, name);
  // Shifts by a count in a register: the count is always one XMM register or 128 bits.
  const std::pair<int, const char*> shifts[] = {{0xD1, "psrlw"}, {0xD2, "psrld"}, {0xD3, "psrlq"}, {0xE1, "psraw"},
                                                {0xE2, "psrad"}, {0xF1, "psllw"}, {0xF2, "pslld"}, {0xF3, "psllq"}};
  for (const auto& [op, name] : shifts) Integer(r, op, name, "#Vx , #Bx #Wo ");
  return r;
}

// In 0F 38, most forms exist only with 66. The twelve SSSE3 operations from 0x00 also have MMX
// forms.
TRows MakeMap2() {
  TRows r{};
  const char* const ssse3[] = {"pshufb", "phaddw", "phaddd", "phaddsw", "pmaddubsw", "phsubw",
                               "phsubd", "phsubsw", "psignb", "psignw", "psignd", "pmulhrsw"};
  for (int i = 0; i < 12; ++i) Integer(r, i, ssse3[i]);
  // The legacy blends read xmm0 implicitly, and HasVectorForm rejects templates containing xmm0.
  // The VEX blends are listed separately, under map 3, with a fourth register.
  Set(r, 0x10, {}, T("pblendvb", "#Vo , #Wo , xmm0"));
  Set(r, 0x14, {}, T("blendvps", "#Vo , #Wo , xmm0"));
  Set(r, 0x15, {}, T("blendvpd", "#Vo , #Wo , xmm0"));
  Set(r, 0x17, {}, T("ptest", Packed2));
  Integer(r, 0x1C, "pabsb", Packed2);
  Integer(r, 0x1D, "pabsw", Packed2);
  Integer(r, 0x1E, "pabsd", Packed2);
  // Widening moves read a half, quarter or eighth of the result's length.
  const char* const widen[] = {"bw", "bd", "bq", "wd", "wq", "dq"};
  // Paired with widen by index. For example, 0x22 (bq) reads an eighth, "#Ww ", and 0x21 (bd)
  // reads a quarter, "#Wd ".
  const char* const part[] = {"#Vx , #Wh ", "#Vx , #Wd ", "#Vx , #Ww ", "#Vx , #Wh ", "#Vx , #Wd ", "#Vx , #Wh "};
  for (int i = 0; i < 6; ++i) {
    Set(r, 0x20 + i, {}, T(std::string("pmovsx") + widen[i], part[i]));
    Set(r, 0x30 + i, {}, T(std::string("pmovzx") + widen[i], part[i]));
  }
  const std::pair<int, const char*> sse4[] = {
      {0x28, "pmuldq"}, {0x29, "pcmpeqq"}, {0x2B, "packusdw"}, {0x37, "pcmpgtq"}, {0x38, "pminsb"},
      {0x39, "pminsd"}, {0x3A, "pminuw"},  {0x3B, "pminud"},   {0x3C, "pmaxsb"},  {0x3D, "pmaxsd"},
      {0x3E, "pmaxuw"}, {0x3F, "pmaxud"},  {0x40, "pmulld"},   {0xDC, "aesenc"},  {0xDD, "aesenclast"},
      {0xDE, "aesdec"}, {0xDF, "aesdeclast"}};
  for (const auto& [op, name] : sse4) Set(r, op, {}, T(name, Packed3));
  Set(r, 0x2A, {}, T("movntdqa", "#Vx , #Mx "));
  Set(r, 0x41, {}, T("phminposuw", "#Vo , #Wo "));
  Set(r, 0xDB, {}, T("aesimc", "#Vo , #Wo "));
  const std::pair<int, const char*> sha[] = {{0xC8, "sha1nexte"},   {0xC9, "sha1msg1"},   {0xCA, "sha1msg2"},
                                             {0xCB, "sha256rnds2"}, {0xCC, "sha256msg1"}, {0xCD, "sha256msg2"}};
  // These forms are unprefixed. Only sha256rnds2 (0xCB) takes xmm0 as an implicit third operand.
  for (const auto& [op, name] : sha) Set(r, op, T(name, op == 0xCB ? "#Vo , #Wo , xmm0" : "#Vo , #Wo "));
  // 0F 38 F0 and F1 hold movbe without a prefix (memory operand only) and crc32 with F2. Crc32
  // reads a byte source at F0 and a full-size source at F1.
  Set(r, 0xF0, T("movbe", "#Gv , #Mv "), {}, {}, T("crc32", "#Gy , @m #Eb "));
  Set(r, 0xF1, T("movbe", "#Mv , #Gv "), {}, {}, T("crc32", "#Gy , @m #Ev "));
  // One opcode for two instructions: adcx with 66 and adox with F3.
  Set(r, 0xF6, {}, T("adcx", "#Gy , #Ey "), T("adox", "#Gy , #Ey "));
  return r;
}

// In 0F 3A, every form here ends in an immediate byte. All except palignr's MMX form and sha1rnds4
// need 66.
TRows MakeMap3() {
  TRows r{};
  Set(r, 0x08, {}, T("roundps", "#Vx , #Wx , #Ib "));
  Set(r, 0x09, {}, T("roundpd", "#Vx , #Wx , #Ib "));
  Set(r, 0x0A, {}, T("roundss", "#Vo , #Bo #Wd , #Ib "));
  Set(r, 0x0B, {}, T("roundsd", "#Vo , #Bo #Wq , #Ib "));
  const std::pair<int, const char*> blends[] = {{0x0C, "blendps"}, {0x0D, "blendpd"}, {0x0E, "pblendw"},
                                                {0x40, "dpps"},    {0x41, "dppd"},    {0x42, "mpsadbw"},
                                                {0x44, "pclmulqdq"}};
  for (const auto& [op, name] : blends) Set(r, op, {}, T(name, "#Vx , #Bx #Wx , #Ib "));
  Set(r, 0x0F, T("palignr", "#Pq , #Qq , #Ib "), T("palignr", "#Vx , #Bx #Wx , #Ib "));
  Set(r, 0x14, {}, T("pextrb", "#Ed , #Vo , #Ib "));
  Set(r, 0x15, {}, T("pextrw", "#Ed , #Vo , #Ib "));
  Set(r, 0x16, {}, "pextr@wd  #Ey , #Vo , #Ib ");
  Set(r, 0x17, {}, T("extractps", "#Ed , #Vo , #Ib "));
  Set(r, 0x20, {}, T("pinsrb", "#Vo , #Bo #Ed , #Ib "));
  Set(r, 0x21, {}, T("insertps", "#Vo , #Bo #Wd , #Ib "));
  Set(r, 0x22, {}, "pinsr@wd  #Vo , #Bo #Ey , #Ib ");
  const char* const strings[] = {"pcmpestrm", "pcmpestri", "pcmpistrm", "pcmpistri"};
  for (int i = 0; i < 4; ++i) Set(r, 0x60 + i, {}, T(strings[i], "#Vo , #Wo , #Ib "));
  Set(r, 0xCC, T("sha1rnds4", "#Vo , #Wo , #Ib "));
  Set(r, 0xDF, {}, T("aeskeygenassist", "#Vo , #Wo , #Ib "));
  return r;
}

using TOnlyForms = std::map<int, std::array<std::string, 4>>;  // key: map * 256 + opcode

// Keys are map * 256 + opcode, so map 2 opcode 0x45 becomes 0x245. Pp indexes the four forms in
// Set's order and must be 0-3, because the array index is unchecked. Prefixes not set for a key
// stay empty strings, and repeating a key and pp replaces the form.
void Only(TOnlyForms& t, int map, int op, int pp, std::string form) {
  t[map * 256 + op][static_cast<std::size_t>(pp)] = std::move(form);
}

// The mask-register operations: their size letter comes from pp and W ("@k" escapes).
void MaskForms(TOnlyForms& t) {
  // Called only from MakeVexOnly. The logic ops, knot, kmov to and from mask or memory, and the
  // tests are given for no prefix and 66. Kmov with general registers is also given for F2. At
  // 0x4B only 66 has a fixed name, kunpckbw.
  const std::pair<int, const char*> logic[] = {{0x41, "kand"}, {0x42, "kandn"}, {0x45, "kor"},
                                               {0x46, "kxnor"}, {0x47, "kxor"},  {0x4A, "kadd"}};
  for (const auto& [op, name] : logic)
    for (int pp : {NoPrefix, Prefix66}) Only(t, 1, op, pp, std::string(name) + "@km #K  , #N  , #k  ");
  for (int pp : {NoPrefix, Prefix66}) {
    Only(t, 1, 0x44, pp, "knot@km #K  , #k  ");
    Only(t, 1, 0x90, pp, "kmov@km #K  , #k  ");
    Only(t, 1, 0x91, pp, "kmov@km #M  , #K  ");
    Only(t, 1, 0x98, pp, "kortest@km #K  , #k  ");
    Only(t, 1, 0x99, pp, "ktest@km #K  , #k  ");
  }
  for (int pp : {NoPrefix, Prefix66, PrefixF2}) {
    Only(t, 1, 0x92, pp, "kmov@kg #K  , #Ey ");
    Only(t, 1, 0x93, pp, "kmov@kg #Gy , #k  ");
  }
  Only(t, 1, 0x4B, NoPrefix, "kunpck@ku #K  , #N  , #k  ");
  Only(t, 1, 0x4B, Prefix66, "kunpckbw #K  , #N  , #k  ");
}

TOnlyForms MakeVexOnly() {
  TOnlyForms t;
  Only(t, 1, 0x77, NoPrefix, "@nz");  // vzeroupper / vzeroall by VEX.L
  // Under VEX, ModRMForm with vex set keeps only the MXCSR forms. A memory operand with reg 2 or 3
  // gives vldmxcsr or vstmxcsr; everything else is data.
  Only(t, 1, 0xAE, NoPrefix, "@na");
  MaskForms(t);
  const std::pair<int, std::string> map2[] = {
      {0x0C, T("vpermilps", Packed3)},       {0x0D, T("vpermilpd", Packed3)},
      {0x0E, T("vtestps", Packed2)},         {0x0F, T("vtestpd", Packed2)},
      {0x13, T("vcvtph2ps", "#Vx , #Wh ")},  {0x16, T("vpermps", Packed3)},
      {0x18, T("vbroadcastss", "#Vx , #Wd ")}, {0x19, T("vbroadcastsd", "#Vx , #Wq ")},
      {0x1A, T("vbroadcastf128", "#Vx , #Mo ")}, {0x2C, T("vmaskmovps", "#Vx , #Bx #Mx ")},
      {0x2D, T("vmaskmovpd", "#Vx , #Bx #Mx ")}, {0x2E, T("vmaskmovps", "#Mx , #Bx #Vx ")},
      {0x2F, T("vmaskmovpd", "#Mx , #Bx #Vx ")}, {0x36, T("vpermd", Packed3)},
      {0x45, "vpsrlv@wd #Vx , #Bx #Wx "},    {0x46, T("vpsravd", Packed3)},
      {0x47, "vpsllv@wd #Vx , #Bx #Wx "},    {0x58, T("vpbroadcastd", "#Vx , #Wd ")},
      {0x59, T("vpbroadcastq", "#Vx , #Wq ")}, {0x5A, T("vbroadcasti128", "#Vx , #Mo ")},
      {0x78, T("vpbroadcastb", "#Vx , #Wb ")}, {0x79, T("vpbroadcastw", "#Vx , #Ww ")},
      {0x8C, "vpmaskmov@wd #Vx , #Bx #Mx "}, {0x8E, "vpmaskmov@wd #Mx , #Bx #Vx "},
      {0x90, "vpgatherd@wd #Vx , #Mx , #Bx "}, {0x91, "vpgatherq@wd #Vx , #Mx , #Bx "},
      {0x92, "vgatherdp@ws #Vx , #Mx , #Bx "}, {0x93, "vgatherqp@ws #Vx , #Mx , #Bx "}};
  // Every map 2 form in this list needs 66.
  for (const auto& [op, form] : map2) Only(t, 2, op, Prefix66, form);
  // Fused multiply-add: 96-9F, A6-AF, B6-BF by operand order 132, 213, 231.
  const char* const fma[] = {"vfmaddsub", "vfmsubadd", "vfmadd", "vfmadd", "vfmsub",
                             "vfmsub",    "vfnmadd",   "vfnmadd", "vfnmsub", "vfnmsub"};
  const char* const order[] = {"132", "213", "231"};
  // The opcode is 0x96 + o*16 + i. For example, o 1 (213) with i 2 gives 0xA8, vfmadd213p@ws, and
  // i 3 gives 0xA9, the scalar vfmadd213s@ws. Entries i 0 and 1 (addsub and subadd) are packed
  // only.
  for (int o = 0; o < 3; ++o)
    for (int i = 0; i < 10; ++i) {
      // The scalar forms are the odd entries from i 2 on.
      const bool scalar = i >= 2 && i % 2 == 1;
      const std::string name = std::string(fma[i]) + order[o] + (scalar ? "s@ws" : "p@ws");
      Only(t, 2, 0x96 + o * 16 + i, Prefix66, name + (scalar ? " #Vo , #Bo #Wy " : " #Vx , #Bx #Wx "));
    }
  // General-register forms of three operands. F5 and F7 carry a different instruction for each
  // prefix, so each gets its own pp slot.
  Only(t, 2, 0xF2, NoPrefix, T("andn", "#Gy , #Zy , #Ey "));
  // Group o: blsr, blsmsk or blsi, chosen by the ModRM reg field through VectorGroup.
  Only(t, 2, 0xF3, NoPrefix, "@go#Zy , #Ey ");
  Only(t, 2, 0xF5, NoPrefix, T("bzhi", "#Gy , #Ey , #Zy "));
  Only(t, 2, 0xF5, PrefixF3, T("pext", "#Gy , #Zy , #Ey "));
  Only(t, 2, 0xF5, PrefixF2, T("pdep", "#Gy , #Zy , #Ey "));
  Only(t, 2, 0xF6, PrefixF2, T("mulx", "#Gy , #Zy , #Ey "));
  Only(t, 2, 0xF7, NoPrefix, T("bextr", "#Gy , #Ey , #Zy "));
  Only(t, 2, 0xF7, Prefix66, T("shlx", "#Gy , #Ey , #Zy "));
  Only(t, 2, 0xF7, PrefixF3, T("sarx", "#Gy , #Ey , #Zy "));
  Only(t, 2, 0xF7, PrefixF2, T("shrx", "#Gy , #Ey , #Zy "));
  const std::pair<int, std::string> map3[] = {
      {0x00, T("vpermq", "#Vx , #Wx , #Ib ")},          {0x01, T("vpermpd", "#Vx , #Wx , #Ib ")},
      {0x02, T("vpblendd", "#Vx , #Bx #Wx , #Ib ")},    {0x04, T("vpermilps", "#Vx , #Wx , #Ib ")},
      {0x05, T("vpermilpd", "#Vx , #Wx , #Ib ")},       {0x06, T("vperm2f128", "#Vx , #Bx #Wx , #Ib ")},
      {0x18, T("vinsertf128", "#Vx , #Bx #Wo , #Ib ")}, {0x19, T("vextractf128", "#Wo , #Vx , #Ib ")},
      {0x1D, T("vcvtps2ph", "#Wh , #Vx , #Ib ")},       {0x38, T("vinserti128", "#Vx , #Bx #Wo , #Ib ")},
      {0x39, T("vextracti128", "#Wo , #Vx , #Ib ")},    {0x46, T("vperm2i128", "#Vx , #Bx #Wx , #Ib ")},
      {0x4A, T("vblendvps", "#Vx , #Bx #Wx , #Yx ")},   {0x4B, T("vblendvpd", "#Vx , #Bx #Wx , #Yx ")},
      {0x4C, T("vpblendvb", "#Vx , #Bx #Wx , #Yx ")}};
  for (const auto& [op, form] : map3) Only(t, 3, op, Prefix66, form);
  for (int op = 0x30; op <= 0x33; ++op) Only(t, 3, op, Prefix66, "@ns");  // kshift
  // AMD's four-operand fused multiply-add (FMA4): the fourth register in an immediate byte.
  const std::pair<int, const char*> fma4[] = {
      {0x5C, "vfmaddsubps"}, {0x5D, "vfmaddsubpd"}, {0x5E, "vfmsubaddps"}, {0x5F, "vfmsubaddpd"},
      {0x68, "vfmaddps"},    {0x69, "vfmaddpd"},    {0x6A, "vfmaddss"},    {0x6B, "vfmaddsd"},
      {0x6C, "vfmsubps"},    {0x6D, "vfmsubpd"},    {0x6E, "vfmsubss"},    {0x6F, "vfmsubsd"},
      {0x78, "vfnmaddps"},   {0x79, "vfnmaddpd"},   {0x7A, "vfnmaddss"},   {0x7B, "vfnmaddsd"},
      {0x7C, "vfnmsubps"},   {0x7D, "vfnmsubpd"},   {0x7E, "vfnmsubss"},   {0x7F, "vfnmsubsd"}};
  for (const auto& [op, name] : fma4) {
    // Scalar means an opcode of 0x68 or above with bit 1 set. 0x6A (vfmaddss) has bit 1 set, so it
    // is scalar. 0x5E also has bit 1 set but is below 0x68, so it stays packed.
    const bool scalar = op >= 0x68 && (op & 2);
    Only(t, 3, op, Prefix66, T(name, scalar ? "#Vo , #Bo #Wo , #Yo " : "#Vx , #Bx #Wx , #Yx "));
  }
  // Rorx is the map 3 F2 form, and it takes an immediate rotate count.
  Only(t, 3, 0xF0, PrefixF2, T("rorx", "#Gy , #Ey , #Ib "));
  return t;
}

// EVEX-only forms: element-size variants named with "@w" escapes, integer compares that write a
// mask register (K), and the predicate compares.
TOnlyForms MakeEvexOnly() {
  TOnlyForms t;
  Only(t, 1, 0x6F, Prefix66, "vmovdqa@we #Vx , #Wx ");
  Only(t, 1, 0x6F, PrefixF3, "vmovdqu@we #Vx , #Wx ");
  Only(t, 1, 0x6F, PrefixF2, "vmovdqu@wf #Vx , #Wx ");
  Only(t, 1, 0x7F, Prefix66, "vmovdqa@we #Wx , #Vx ");
  Only(t, 1, 0x7F, PrefixF3, "vmovdqu@we #Wx , #Vx ");
  Only(t, 1, 0x7F, PrefixF2, "vmovdqu@wf #Wx , #Vx ");
  const std::pair<int, const char*> logic[] = {{0xDB, "vpand@wd"}, {0xDF, "vpandn@wd"}, {0xEB, "vpor@wd"},
                                               {0xEF, "vpxor@wd"}};
  for (const auto& [op, name] : logic) Only(t, 1, op, Prefix66, std::string(name) + " " + Packed3);
  // Comparisons write a mask register.
  const std::pair<int, const char*> compares[] = {{0x74, "vpcmpeqb"}, {0x75, "vpcmpeqw"}, {0x76, "vpcmpeqd"},
                                                  {0x64, "vpcmpgtb"}, {0x65, "vpcmpgtw"}, {0x66, "vpcmpgtd"}};
  for (const auto& [op, name] : compares) Only(t, 1, op, Prefix66, T(name, "#K  , #Bx #Wx "));
  Only(t, 2, 0x29, Prefix66, T("vpcmpeqq", "#K  , #Bx #Wx "));
  Only(t, 2, 0x37, Prefix66, T("vpcmpgtq", "#K  , #Bx #Wx "));
  // 0x26 and 0x27 hold the test pair by prefix: 66 gives vptestm and F3 gives vptestnm.
  Only(t, 2, 0x26, Prefix66, "vptestm@wb #K  , #Bx #Wx ");
  Only(t, 2, 0x26, PrefixF3, "vptestnm@wb #K  , #Bx #Wx ");
  Only(t, 2, 0x27, Prefix66, "vptestm@wd #K  , #Bx #Wx ");
  Only(t, 2, 0x27, PrefixF3, "vptestnm@wd #K  , #Bx #Wx ");
  const std::pair<int, const char*> minmax[] = {{0x39, "vpmins@wd"}, {0x3B, "vpminu@wd"}, {0x3D, "vpmaxs@wd"},
                                                {0x3F, "vpmaxu@wd"}};
  for (const auto& [op, name] : minmax) Only(t, 2, op, Prefix66, std::string(name) + " " + Packed3);
  // In map 2, 0x64 and 0x66 are blends here, not the comparisons that map 1 has at the same
  // opcodes.
  Only(t, 2, 0x64, Prefix66, "vpblendm@wd " + std::string(Packed3));
  Only(t, 2, 0x66, Prefix66, "vpblendm@wb " + std::string(Packed3));
  // Broadcast from a general register. The byte and word sources are read as Ed, and 0x7C reads
  // Ey.
  Only(t, 2, 0x7A, Prefix66, T("vpbroadcastb", "#Vx , #Ed "));
  Only(t, 2, 0x7B, Prefix66, T("vpbroadcastw", "#Vx , #Ed "));
  Only(t, 2, 0x7C, Prefix66, "vpbroadcast@wd #Vx , #Ey ");
  Only(t, 3, 0x25, Prefix66, "vpternlog@wd #Vx , #Bx #Wx , #Ib ");
  // Comparisons with a predicate byte: named by it (vpcmpltub), as assemblers write them.
  Only(t, 3, 0x1E, Prefix66, "vpcmp@qnu@wd #K  , #Bx #Wx @qp");
  Only(t, 3, 0x1F, Prefix66, "vpcmp@qn@wd #K  , #Bx #Wx @qp");
  Only(t, 3, 0x3E, Prefix66, "vpcmp@qnu@wb #K  , #Bx #Wx @qp");
  Only(t, 3, 0x3F, Prefix66, "vpcmp@qn@wb #K  , #Bx #Wx @qp");
  return t;
}

// Returns the static empty string when the key is absent or pp is outside 0-3; otherwise it
// returns the stored string, which may be empty. Callers recognise a missing form with empty().
const std::string& Find(const TOnlyForms& t, int map, int opcode, int pp) {
  static const std::string none;
  const auto it = t.find(map * 256 + opcode);
  return it == t.end() || pp < 0 || pp > 3 ? none : it->second[static_cast<std::size_t>(pp)];
}
}  // namespace

// The three maps are built once, on the first call. Returns null for a map other than 1-3, an
// opcode outside 0-255, or a row whose four forms are all empty, such as map 2 opcode 0x50. A
// non-null row may still lack forms for some prefixes.
const TPrefixedRow* PrefixedRow(int map, int opcode) {
  static const TRows map1 = MakeMap1(), map2 = MakeMap2(), map3 = MakeMap3();
  if (opcode < 0 || opcode > 255) return nullptr;
  const TRows* rows = map == 1 ? &map1 : map == 2 ? &map2 : map == 3 ? &map3 : nullptr;
  if (!rows) return nullptr;
  const TPrefixedRow& row = (*rows)[static_cast<std::size_t>(opcode)];
  for (const std::string& form : row.forms)
    if (!form.empty()) return &row;
  return nullptr;
}

// Empty when VEX has no form of its own for this map, opcode and pp.
const std::string& VexOnlyForm(int map, int opcode, int pp) {
  static const TOnlyForms table = MakeVexOnly();
  return Find(table, map, opcode, pp);
}

const std::string& EvexOnlyForm(int map, int opcode, int pp) {
  static const TOnlyForms table = MakeEvexOnly();
  return Find(table, map, opcode, pp);
}

// True when a template names a V or W operand or opens with a vector shift group (@gl, @gm, @gn),
// unless it also uses MMX operands (P, Q) or the implicit xmm0. For example, "paddb   #Vx , #Bx
// #Wx " passes, "paddb   #Pq , #Qq " fails and the legacy pblendvb fails.
bool HasVectorForm(const std::string& form) {
  const bool vector = form.find("#V") != std::string::npos || form.find("#W") != std::string::npos ||
                      form.rfind("@gl", 0) == 0 || form.rfind("@gm", 0) == 0 || form.rfind("@gn", 0) == 0;
  return vector && form.find("#P") == std::string::npos && form.find("#Q") == std::string::npos &&
         form.find("xmm0") == std::string::npos;
}

// Mod is bits 7-6 and reg is bits 5-3, so 0xFA gives mod 3 (a register operand) and reg 7. Which
// is the letter of the "@n" escape and prefix is the mandatory-prefix index. An unknown letter or
// an undefined slot gives data with an Ev operand.
std::string ModRMForm(char which, int modrm, int prefix, bool rexW, bool vex) {
  const int mod = modrm >> 6, reg = (modrm >> 3) & 7;
  const bool memory = mod != 3;
  switch (which) {
    case 'e':  // F3 0F 1E
      if (modrm == 0xFA) return "endbr64";
      if (modrm == 0xFB) return "endbr32";
      return T("nop", "#Ev ");
    // Only memory forms with reg 0-3 are prefetches; for example, modrm 0x08 (mod 0, reg 1) is
    // prefetcht0. Everything else is a nop with an operand.
    case 'p': {  // 0F 18
      static const char* const hints[] = {"prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2"};
      return memory && reg < 4 ? T(hints[reg], "#Mb ") : T("nop", "#Ev ");
    }
    // Reg 1 is prefetchw, reg 2 is prefetchwt1 and any other reg is plain prefetch.
    case 'w':  // 0F 0D
      if (!memory) return T("nop", "#Ev ");
      return T(reg == 1 ? "prefetchw" : reg == 2 ? "prefetchwt1" : "prefetch", "#Mb ");
    case 'l':  // 0F 12 without prefix
      return memory ? T("movlps", "#Vo , #Bo #Mq ") : T("movhlps", "#Vo , #Bo #Wo ");
    case 'h':  // 0F 16 without prefix
      return memory ? T("movhps", "#Vo , #Bo #Mq ") : T("movlhps", "#Vo , #Bo #Wo ");
    case 'a': {  // 0F AE
      if (memory) {
        static const char* const forms[] = {"fxsave", "fxrstor", "ldmxcsr", "stmxcsr", "xsave", "xrstor",
                                            "xsaveopt", "clflush"};
        std::string name = forms[reg];
        // With 66, the reg 6 and 7 memory forms are named clwb and clflushopt.
        if (prefix == Prefix66 && reg >= 6) name = reg == 6 ? "clwb" : "clflushopt";
        // REX.W appends "64" for reg 0, 1, 4, 5 and 6, giving fxsave64 for example. The MXCSR
        // forms and reg 7 keep their names.
        if (rexW && (reg <= 1 || reg == 4 || reg == 5 || reg == 6)) name += "64";
        // Under VEX only ldmxcsr and stmxcsr exist, as vldmxcsr and vstmxcsr; every other memory
        // form is data.
        if (vex) return reg == 2 || reg == 3 ? T("v" + name, "#Md ") : "%c #M  ";
        return T(name, reg == 2 || reg == 3 ? "#Md " : "#M  ");
      }
      if (vex) return "%c #Ev ";
      // Register forms with reg 5-7 are the fences, and reg 0-4 are data. Under VEX, every
      // register form is data.
      if (reg == 5) return "lfence";
      if (reg == 6) return "mfence";
      if (reg == 7) return "sfence";
      return "%c #Ev ";
    }
    case 'f': {  // F3 0F AE: the segment-base moves
      static const char* const forms[] = {"rdfsbase", "rdgsbase", "wrfsbase", "wrgsbase"};
      // Register operands only, with reg 0-3; memory forms and reg 4-7 are data.
      if (!memory && reg < 4) return T(forms[reg], "#Ey ");
      return "%c #Ev ";
    }
    case 'c': {  // 0F C7
      if (memory) {
        // REX.W turns cmpxchg8b into cmpxchg16b, with a 16-byte memory operand.
        if (reg == 1) return rexW ? T("cmpxchg16b", "#Mo ") : T("cmpxchg8b", "#Mq ");
        static const char* const forms[] = {nullptr, nullptr, nullptr, "xrstors", "xsavec", "xsaves", "vmptrld",
                                            "vmptrst"};
        return forms[reg] ? T(forms[reg], "#M  ") : "%c #Ev ";
      }
      if (reg == 6) return T("rdrand", "#Ev ");
      // Reg 7 is rdpid with F3 and rdseed otherwise; reg 6 is rdrand with any prefix.
      if (reg == 7) return prefix == PrefixF3 ? T("rdpid", "#Eq ") : T("rdseed", "#Ev ");
      return "%c #Ev ";
    }
    case '1': {  // 0F 01
      static const std::map<int, const char*> registers = {
          {0xC1, "vmcall"}, {0xC2, "vmlaunch"}, {0xC3, "vmresume"}, {0xC4, "vmxoff"}, {0xC8, "monitor"},
          {0xC9, "mwait"},  {0xCA, "clac"},     {0xCB, "stac"},     {0xD0, "xgetbv"}, {0xD1, "xsetbv"},
          {0xD5, "xend"},   {0xD6, "xtest"},    {0xEE, "rdpkru"},   {0xEF, "wrpkru"}, {0xF8, "swapgs"},
          {0xF9, "rdtscp"}, {0xE8, "serialize"}};
      // Memory forms by reg. Reg 5 has none and is data; smsw and lmsw take a word.
      if (memory) {
        static const char* const forms[] = {"sgdt", "sidt", "lgdt", "lidt", "smsw", nullptr, "lmsw", "invlpg"};
        return forms[reg] ? T(forms[reg], reg == 4 || reg == 6 ? "#Mw " : "#M  ") : "%c #Ev ";
      }
      // Register forms are first looked up by the whole ModRM byte, so 0F 01 F9 gives rdtscp. On a
      // miss, reg 4 or 6 gives smsw or lmsw; for example, 0xE0 gives smsw.
      if (const auto it = registers.find(modrm); it != registers.end()) return it->second;
      if (reg == 4) return T("smsw", "#Ev ");
      if (reg == 6) return T("lmsw", "#Ew ");
      return "%c #Ev ";
    }
    // Only a ModRM of exactly F8 gives xabort, and 'y' likewise gives xbegin with a near target.
    // Any other ModRM keeps the mov form of C6 or C7.
    case 'x':  // C6 /7
      return modrm == 0xF8 ? T("xabort", "#Ib ") : T("mov", "#Eb , #Ib ");
    case 'y':  // C7 /7
      return modrm == 0xF8 ? T("xbegin", "#Jvj") : T("mov", "#Ev , #Iv ");
    case 's':  // VEX 66 0F 3A 30-33: kshiftr/kshiftl, direction and size by opcode and W
      return "kshift@ks #K  , #k  , #Ib ";
    default:
      return "%c #Ev ";
  }
}

// Reg must be 0-7, because the arrays are indexed unchecked. An unknown group letter or an
// undefined slot gives data. Group n adds the byte shifts psrldq and pslldq at reg 3 and 7.
const char* VectorGroup(char group, int reg) {
  static const char* const l[8] = {"%c ", "%c ", "psrlw   ", "%c ", "psraw   ", "%c ", "psllw   ", "%c "};
  static const char* const m[8] = {"%c ", "%c ", "psrld   ", "%c ", "psrad   ", "%c ", "pslld   ", "%c "};
  static const char* const n[8] = {"%c ", "%c ", "psrlq   ", "psrldq  ", "%c ", "%c ", "psllq   ", "pslldq  "};
  static const char* const o[8] = {"%c ", "blsr    ", "blsmsk  ", "blsi    ", "%c ", "%c ", "%c ", "%c "};
  switch (group) {
    case 'l': return l[reg];
    case 'm': return m[reg];
    case 'n': return n[reg];
    case 'o': return o[reg];
    default: return "%c ";
  }
}

// The fallback for a VEX or EVEX opcode with no known form: data followed by an r/m operand. An
// immediate is added for all of map 3 and for map 1 opcodes 70-73, C2 and C4-C6; for example, map
// 1 0xC5 gives "%c #Wx , #Ib ". Map 1 0x77 has no ModRM byte, so it is plain data.
const char* UnknownVectorForm(int map, int opcode) {
  const bool imm = map == 3 || (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                                             (opcode >= 0xC4 && opcode <= 0xC6)));
  if (map == 1 && opcode == 0x77) return "%c ";
  return imm ? "%c #Wx , #Ib " : "%c #Wx ";
}

}  // namespace dz::disasm
