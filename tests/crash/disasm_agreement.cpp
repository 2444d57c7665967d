// dzdisasm_agreement: how well the disassembler finds the instructions of real x86-64
// code. For each ELF file it sweeps the executable sections from their starts, as
// objdump does, and compares the instruction starts (and, where both start an
// instruction of the same length, the mnemonics) with objdump's listing.
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ObjdumpListing.h"
#include "x86/DisAsm.h"
#include "x86/InstructionLength.h"

using namespace dz;
using namespace dz::objdump;

namespace {
// This text is printed for --help and after every usage or input error.
const char* const Usage =
    "usage: dzdisasm_agreement [--floor PERCENT] [--mnemonic-floor PERCENT] [--show N] [--lengths] ELF-FILE...\n"
    "  compares the disassembler's instruction starts in the executable sections of each\n"
    "  64-bit ELF file with those of objdump -d; the agreement is the share of starts both\n"
    "  find among the starts either finds. --floor fails (exit 1) below that agreement,\n"
    "  --mnemonic-floor below that share of equal mnemonics, --show lists N differences;\n"
    "  --lengths measures the instruction-length decoder of the hooking layer instead.\n";

// Returns exit status 2, which keeps bad arguments and unreadable files apart from status 1, a
// file below a floor.
int Fail(const std::string& message) {
  std::fprintf(stderr, "dzdisasm_agreement: %s\n%s", message.c_str(), Usage);
  return 2;
}

// One executable section: its name, its address, and its raw bytes copied from the file.
struct TSection {
  std::string name;
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The executable sections with contents; false when the file is no 64-bit ELF file.
bool ReadCodeSections(const std::string& path, std::vector<TSection>& out, std::string& error) {
  // The whole file is read into memory, and every later offset is checked against its size.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  // The ELF magic and the 64-bit class are checked before the header is copied out of the file.
  if (file.size() < sizeof eh || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    error = path + " is not a 64-bit ELF file";
    return false;
  }
  std::memcpy(&eh, file.data(), sizeof eh);
  const std::uint64_t table = eh.e_shoff, count = eh.e_shnum;
  // The section table (count × sizeof(Elf64_Shdr) bytes at e_shoff) must fit in the file, and the
  // section-name table index must be within it.
  if (count == 0 || table + count * sizeof(Elf64_Shdr) > file.size() || eh.e_shstrndx >= count) {
    error = path + " has no section table";
    return false;
  }
  std::vector<Elf64_Shdr> sh(count);
  std::memcpy(sh.data(), file.data() + table, count * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  for (const Elf64_Shdr& s : sh) {
    // Keeps only non-empty sections that hold file bytes and are marked executable, so SHT_NOBITS
    // sections are skipped.
    if (s.sh_type != SHT_PROGBITS || !(s.sh_flags & SHF_EXECINSTR) || s.sh_size == 0) continue;
    // A section whose bytes or name lie outside the file is skipped rather than failing the whole
    // file. The name is read up to its NUL, and std::string's trailing zero stops it at the end of
    // the file.
    if (s.sh_offset + s.sh_size > file.size() || names.sh_offset + s.sh_name >= file.size()) continue;
    TSection section;
    section.name = file.c_str() + names.sh_offset + s.sh_name;
    section.address = s.sh_addr;
    section.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(s.sh_offset),
                         file.begin() + static_cast<std::ptrdiff_t>(s.sh_offset + s.sh_size));
    out.push_back(std::move(section));
  }
  if (out.empty()) error = path + " has no code";
  return !out.empty();
}

// objdump's instruction at one address: its length in bytes and its text.
struct TStart {
  int length = 0;
  std::string text;
};

// objdump's instruction starts in the named sections.
bool ObjdumpStarts(const std::string& path, std::unordered_map<std::uint64_t, TStart>& starts, std::string& error) {
  // -z lists runs of zero bytes as instructions instead of skipping them, -w with --insn-width=16
  // keeps each instruction on one line, and -M intel selects Intel syntax.
  const std::string command = "objdump -d -z -w --insn-width=16 -M intel " + ShellQuoted(path) + " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) {
    error = "cannot run objdump";
    return false;
  }
  std::string line;
  TObjdumpLine l;
  while (ReadLine(p, line))
    if (ParseObjdumpLine(line, l)) starts[l.address] = {l.length, l.text};
  const int status = pclose(p);
  // A nonzero exit status or an empty listing both count as failure.
  if (status != 0 || starts.empty()) {
    error = "objdump could not list " + path;
    return false;
  }
  return true;
}

// Totals for one file, summed over all its code sections. theirs and ours count starts, shared
// counts offsets where both start, sameLength counts shared starts of equal length, and
// sameMnemonic counts those whose mnemonics also match.
struct TTally {
  std::size_t theirs = 0, ours = 0, shared = 0, sameLength = 0, sameMnemonic = 0;
  std::map<std::string, std::size_t> mnemonicDifferences;  // "objdump -> ours"
  std::vector<std::string> shown;
};

std::string HexBytes(const std::uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    // "%02x " writes three characters plus the NUL, which exactly fills b.
    std::snprintf(b, sizeof b, "%02x ", p[i]);
    s += b;
  }
  return s;
}

// One instruction by the length decoder alone: "length N", or data for one byte.
std::string LengthOnly(const std::uint8_t* code, std::size_t available, int& size) {
  TInstruction ins;
  // An undecodable byte counts as a one-byte instruction, so the sweep picks up again at the next
  // byte.
  if (!DecodeInstruction(code, available, TCodeMode::Bits64, ins)) {
    size = 1;
    return "(undecodable)";
  }
  size = ins.length;
  return "length " + std::to_string(ins.length);
}

void Sweep(const TSection& s, const std::unordered_map<std::uint64_t, TStart>& theirs, std::size_t show, bool lengths,
           TTally& t) {
  TDisAsm d;
  d.Mode64 = true;
  std::vector<bool> ourStart(s.bytes.size(), false);
  std::vector<std::string> ourText(s.bytes.size());
  std::vector<int> ourLength(s.bytes.size(), 0);
  // The first pass is a linear sweep from the section start. A size below 1 is raised to 1, so the
  // loop always moves forward.
  for (std::size_t at = 0; at < s.bytes.size();) {
    int size = 0;
    const std::uint64_t address = s.address + at;
    std::string text = lengths ? LengthOnly(s.bytes.data() + at, s.bytes.size() - at, size)
                               : d.Disassemble(s.bytes.data() + at, s.bytes.size() - at, address, size);
    if (size < 1) size = 1;
    ourStart[at] = true;
    ourLength[at] = size;
    ourText[at] = std::move(text);
    at += static_cast<std::size_t>(size);
  }
  // The second pass visits every byte offset and compares the two sets of starts there.
  for (std::size_t at = 0; at < s.bytes.size(); ++at) {
    const auto it = theirs.find(s.address + at);
    const bool their = it != theirs.end();
    t.theirs += their;
    t.ours += ourStart[at];
    if (their && ourStart[at]) {
      ++t.shared;
      if (it->second.length == ourLength[at]) {
        ++t.sameLength;
        const std::string a = CanonicalMnemonic(it->second.text), b = CanonicalMnemonic(ourText[at]);
        // With --lengths, mnemonics are not compared: every same-length start counts as a same
        // mnemonic, so that share is 100%.
        if (a == b || lengths) {
          ++t.sameMnemonic;
          continue;
        }
        ++t.mnemonicDifferences[a + " -> " + b];
      }
    }
    // Offsets where the two agree are skipped: either neither starts an instruction there, or both
    // start one of the same length.
    if (their == ourStart[at] && (!their || it->second.length == ourLength[at])) continue;
    // Only objdump's starts are shown, the ones missing from ours or with a different length.
    // Starts found only by us are counted but never listed.
    if (t.shown.size() >= show || !their) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%s+%zx  ", s.name.c_str(), at);
    // The bytes shown are cut off at the end of the section.
    const int n = std::min<int>(it->second.length, static_cast<int>(s.bytes.size() - at));
    t.shown.push_back(std::string(line) + HexBytes(s.bytes.data() + at, n) + "| objdump: " + it->second.text +
                      " | ours: " + (ourStart[at] ? ourText[at] : std::string("(inside another instruction)")));
  }
}

// An empty whole gives 100%, so a file with no same-length starts never falls below
// --mnemonic-floor.
double Percent(std::size_t part, std::size_t whole) { return whole ? 100.0 * double(part) / double(whole) : 100.0; }
}  // namespace

int main(int argc, char** argv) {
  double floor = 0, mnemonicFloor = 0;
  std::size_t show = 0;
  bool lengths = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // All three values go through strtod, and --show is truncated, so "--show 2.7" shows 2.
    // Trailing characters such as "5x" are rejected.
    if ((a == "--floor" || a == "--mnemonic-floor" || a == "--show") && i + 1 < argc) {
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      if (*end || v < 0) return Fail("bad number for " + a + ": " + argv[i]);
      if (a == "--floor") floor = v;
      else if (a == "--mnemonic-floor") mnemonicFloor = v;
      else show = static_cast<std::size_t>(v);
    } else if (a == "--lengths") {
      lengths = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Fail("no ELF file given");
  bool below = false;
  for (const std::string& file : files) {
    std::vector<TSection> sections;
    std::unordered_map<std::uint64_t, TStart> theirs;
    std::string error;
    // Any unreadable file ends the whole run with status 2, even after earlier files were already
    // reported.
    if (!ReadCodeSections(file, sections, error) || !ObjdumpStarts(file, theirs, error)) return Fail(error);
    TTally t;
    for (const TSection& s : sections) Sweep(s, theirs, show, lengths, t);
    // Agreement is shared over the union of starts. For example, with objdump 100, ours 98 and
    // both 95, the union is 103 and agreement is 92.233%.
    const std::size_t either = t.theirs + t.ours - t.shared;
    const double agreement = Percent(t.shared, either), mnemonics = Percent(t.sameMnemonic, t.sameLength);
    std::printf("%s: objdump %zu starts, disassembler %zu, both %zu: agreement %.3f%%; same length %zu, "
                "same mnemonic %.3f%%\n",
                file.c_str(), t.theirs, t.ours, t.shared, agreement, t.sameLength, mnemonics);
    for (const std::string& line : t.shown) std::printf("  %s\n", line.c_str());
    if (show) {
      // Differences are sorted by count, largest first, with equal counts ordered by their text in
      // reverse. The top N are printed.
      std::vector<std::pair<std::size_t, std::string>> worst;
      for (const auto& [pair, n] : t.mnemonicDifferences) worst.emplace_back(n, pair);
      std::sort(worst.rbegin(), worst.rend());
      for (std::size_t i = 0; i < worst.size() && i < show; ++i)
        std::printf("  mnemonic %s: %zu\n", worst[i].second.c_str(), worst[i].first);
    }
    if (agreement < floor || mnemonics < mnemonicFloor) {
      std::printf("%s: below the floor (agreement %.3f%%, mnemonics %.3f%%)\n", file.c_str(), floor, mnemonicFloor);
      below = true;
    }
  }
  // Every file is reported before exiting. The status is 1 if any file fell below a floor.
  return below ? 1 : 0;
}
