/*
 * Parses the text of an objdump disassembly and reduces the text of each instruction to one
 * mnemonic that can be compared. ReadLine yields whole lines, and ParseSectionLine and
 * ParseObjdumpLine sort out section headers and instruction lines. CanonicalMnemonic takes the
 * text after the bytes, skips prefixes, drops the size letter of string operations, folds
 * comparison predicates into their base instruction and maps synonyms to one spelling. ShellQuoted
 * builds arguments for a shell command. The only state the functions share is their constant
 * tables local to each function.
 */
#include "ObjdumpListing.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace dz::objdump {

// A worked case: for "  401000:\t55 \tpush   rbp" the code skips two spaces, reads 401000,
// requires ':' and then a tab, counts "55 " as one byte, skips the tab, and gives address
// 0x401000, length 1 and text "push   rbp".
bool ParseObjdumpLine(const std::string& line, TObjdumpLine& out) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
  // Fewer than two characters after the digits, or no ":\t", rejects the line before anything is
  // written to out.
  if (i == digits || i + 1 >= line.size() || line[i] != ':' || line[i + 1] != '\t') return false;
  out.address = std::stoull(line.substr(digits, i - digits), nullptr, 16);
  i += 2;
  out.length = 0;
  while (i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
         std::isxdigit(static_cast<unsigned char>(line[i + 1])) && line[i + 2] == ' ') {
    ++out.length;
    i += 3;
  }
  // A line with an address but no byte pairs returns false, yet out.address has already been
  // overwritten.
  if (out.length == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  out.text = line.substr(i);
  return true;
}

bool ParseSectionLine(const std::string& line, std::string& name) {
  static const std::string lead = "Disassembly of section ";
  // rfind(lead, 0) is a prefix test. The name is what lies between the lead and the final colon,
  // so "Disassembly of section .text:" gives ".text".
  if (line.rfind(lead, 0) != 0 || line.empty() || line.back() != ':') return false;
  name = line.substr(lead.size(), line.size() - lead.size() - 1);
  return true;
}

// Returns the first word that is not a prefix, after its transformations. If the text is blank or
// holds only prefixes, the result is empty.
std::string CanonicalMnemonic(const std::string& text) {
  static const std::set<std::string> prefixes = {
      "lock", "rep", "repz", "repe", "repnz", "repne", "bnd", "notrack", "data16", "data32", "addr32",
      "cs", "ds", "es", "ss", "fs", "gs", "xacquire", "xrelease"};
  static const std::map<std::string, std::string> synonyms = {
      {"je", "jz"}, {"jne", "jnz"}, {"jae", "jnb"}, {"jnae", "jb"}, {"jc", "jb"}, {"jnc", "jnb"}, {"ja", "jnbe"},
      {"jna", "jbe"}, {"jge", "jnl"}, {"jnge", "jl"}, {"jg", "jnle"}, {"jng", "jle"}, {"jpe", "jp"},
      {"jpo", "jnp"}, {"sete", "setz"}, {"setne", "setnz"}, {"setae", "setnb"}, {"setnae", "setb"},
      {"setc", "setb"}, {"seta", "setnbe"}, {"setna", "setbe"}, {"setge", "setnl"}, {"setg", "setnle"},
      {"setng", "setle"}, {"setnge", "setl"}, {"cmove", "cmovz"}, {"cmovne", "cmovnz"}, {"cmovae", "cmovnb"},
      {"cmovnae", "cmovb"}, {"cmova", "cmovnbe"}, {"cmovna", "cmovbe"}, {"cmovge", "cmovnl"},
      {"cmovg", "cmovnle"}, {"cmovng", "cmovle"}, {"cmovnge", "cmovl"}, {"sal", "shl"}, {"xlatb", "xlat"},
      {"fwait", "wait"}, {"movabs", "mov"}, {"loopnz", "loopne"}, {"loopz", "loope"},
      {"int3", "int"}, {"pushfq", "pushf"}, {"popfq", "popf"}, {"iretq", "iret"}, {"iretd", "iret"}};
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any word starting with "rex" is skipped as a prefix, which covers the forms with a suffix as
    // well as the bare one.
    if (prefixes.count(word) || word.rfind("rex", 0) == 0) continue;
    // The string operations carry their size in the operands on one side, the name on the other.
    static const std::set<std::string> strings = {"movs", "stos", "lods", "scas", "cmps", "ins", "outs"};
    // The test looks at the whole text, not the word. So "movsd xmm0,..." keeps its 'd', while the
    // string form "movsd" becomes "movs".
    const bool vector = text.find("xmm") != std::string::npos || text.find("XMM") != std::string::npos;
    // The word must be longer than 3 characters and, without its last letter, be one of the string
    // names: "stosq" becomes "stos" and "insb" becomes "ins".
    if (word.size() > 3 && strings.count(word.substr(0, word.size() - 1)) && !vector &&
        std::string("bwdq").find(word.back()) != std::string::npos)
      word.pop_back();
    // Comparisons with their predicate in the name (cmpltps, vpcmpnequb) are the base instruction.
    for (const char* base : {"vpcmp", "vcmp", "cmp"}) {
      const std::string b = base;
      if (word.rfind(b, 0) != 0) continue;
      const std::string rest = word.substr(b.size());
      for (const char* pred : {"eq_uq", "eq_os", "eq_us", "neq_oq", "neq_os", "neq_us", "nlt_uq", "nle_uq",
                               "ord_s", "unord_s", "false_os", "true_us", "lt_oq", "le_oq", "gt_oq", "ge_oq",
                               "unord", "neq", "nlt", "nle", "ord", "eq", "lt", "le", "false", "true", "nge",
                               "ngt", "ge", "gt"}) {
        const std::string p = pred;
        // When the word holds only the predicate, the tail is empty. An empty tail is not a kind,
        // so nothing folds.
        const std::string tail = rest.size() > p.size() ? rest.substr(p.size()) : "";
        static const std::set<std::string> kinds = {"ps", "pd", "ss", "sd", "b", "w", "d", "q", "ub", "uw", "ud", "uq"};
        // vpcmpeqb and pcmpeqb are instructions of their own; only the predicate forms fold.
        if (rest.rfind(p, 0) == 0 && kinds.count(tail) && !(b == "vpcmp" && p == "eq" && tail.size() == 1) &&
            !(b == "cmp" && tail.size() == 1)) {
          word = b + tail;
          break;
        }
      }
      break;
    }
    auto it = synonyms.find(word);
    // The synonyms apply after folding. Operands affect the result only through the xmm check.
    return it == synonyms.end() ? word : it->second;
  }
  return {};
}

// Reads in chunks of 4096 bytes until a newline, so longer lines are joined. Only '\n' is removed
// and a '\r' stays. A last line without a newline still returns true, and false means nothing was
// read.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, f)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  return !line.empty();
}

std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace dz::objdump
