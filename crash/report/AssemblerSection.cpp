/*
 * Builds the disassembly section of a report. A window of readable bytes around the failure
 * address is copied from the snapshot's memory, and a start is found from which decoding lands
 * exactly on the failure. Instructions are listed from there with routine headers, symbol comments
 * from the disassembler's hooks and a marker at the failure. The listing stops ten instructions
 * after the failure, or earlier at a byte in 0xC2 to 0xCB, and comments are aligned in one column.
 * AssemblerHeading sizes the dashed rule under the caption to the listing's longest line.
 */
#include "report/AssemblerSection.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "x86/DisAsm.h"
#include "x86/CodeMemory.h"
#include "x86/PltNames.h"
#include "report/LogItem.h"
#include "platform/Modules.h"
#include "report/ReportFormats.h"

namespace dz {

namespace {
constexpr std::uintptr_t Reach = 70;      // bytes looked at on either side of the failure
constexpr int MaxBefore = 10;             // instructions shown before the failure
constexpr int MaxAfter = 10;              // and after it
// The longest x86 instruction length. Reading this many bytes beyond failure + Reach lets an
// instruction that starts near the end decode whole.
constexpr std::size_t MaxInstruction = 15;

// The bytes of [first, last + 15] that can be read, stopping at the first that cannot.
struct TCodeWindow {
  std::uintptr_t first = 0;
  std::vector<std::uint8_t> bytes;
  // Unsigned subtraction makes this one test cover both ends of the window.
  bool Has(std::uintptr_t a) const { return a >= first && a - first < bytes.size(); }
  const std::uint8_t* At(std::uintptr_t a) const { return bytes.data() + (a - first); }
  std::size_t Available(std::uintptr_t a) const { return bytes.size() - (a - first); }
};

bool ReadableByte(const TMemoryAccess& m, std::uintptr_t a) {
  std::uint8_t b;
  return m.Read(a, &b, 1);
}

struct TLocation {
  std::string text;  // unit without extension, class and procedure joined by "."
  std::string line;  // "Line=n - Offset=n"
  std::uint32_t routineLine = 0;
  std::uint32_t sourceLine = 0;
};

bool Locate(const TReportSnapshot& s, std::uintptr_t address, TLocation& location) {
  TStackEntry e;
  // Fails without a locator, for an unknown address, or for an address with no routine name.
  if (!s.Locate || !s.Locate(address, e) || e.RoutineText.empty()) return false;
  std::string unit = e.UnitText;
  const std::size_t dot = unit.rfind('.');
  // The unit's extension is removed unless its only dot starts the name: "Unit.cpp" becomes
  // "Unit".
  if (dot != std::string::npos && dot > 0) unit.erase(dot);
  location.text.clear();
  for (const std::string* part : {&unit, &e.ClassText, &e.RoutineText})
    if (!part->empty()) location.text += (location.text.empty() ? "" : ".") + *part;
  location.line = "Line=" + std::to_string(e.SourceLine) + " - Offset=" + std::to_string(e.RoutineLine);
  location.routineLine = e.RoutineLine;
  location.sourceLine = e.SourceLine;
  return true;
}

// A stub name with its C++ symbol in source form: "std::runtime_error::runtime_error(char const*)@plt".
std::string ReadableStub(const std::string& stub) {
  const std::size_t at = stub.rfind('@');
  // Only mangled C++ names with an "@" suffix are demangled. The suffix is put back after the
  // source form, and a failed demangling keeps the stub as it was.
  if (stub.rfind("_Z", 0) != 0 || at == std::string::npos) return stub;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(stub.substr(0, at).c_str(), nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && plain ? plain.get() + stub.substr(at) : stub;
}

// The symbol of an address operand: its location, the linkage stub there (calls into
// other modules, "__cxa_throw@plt", named from the module's file when the memory is
// this process's own), or the class of the object there.
std::string Symbol(const TReportSnapshot& s, TLoadedStubNames* stubs, std::uintptr_t address) {
  TLocation l;
  // A located address takes precedence over stubs; the source line is added only when the routine
  // line is above 1.
  if (Locate(s, address, l)) return l.routineLine > 1 ? l.text + " (Line=" + std::to_string(l.sourceLine) + ")" : l.text;
  if (stubs) {
    if (const std::string stub = stubs->NameAt(address); !stub.empty()) return ReadableStub(stub);
  }
  // Without a location or stub, falls back to the class of the object at that address, if the
  // snapshot can tell it.
  return s.ObjectClass ? s.ObjectClass(address) : std::string();
}

// Up to 32 characters of memory at a numeric operand, as a comment.
std::string StringAt(const TReportSnapshot& s, std::uintptr_t address) {
  // Addresses below 0x10000 and unreadable ones get no comment, so small constants are not read as
  // strings.
  if (!s.Memory || address < 0x10000 || !ReadableByte(*s.Memory, address)) return {};
  std::string text;
  bool ended = false;
  for (std::size_t i = 0; i < 32; ++i) {
    std::uint8_t c;
    if (!s.Memory->Read(address + i, &c, 1)) break;
    if (c == 0) {
      ended = true;
      break;
    }
    // Control bytes are shown as '.'. A missing terminator within 32 bytes, or a read that fails
    // on the way, ends the text with "...".
    text += c < 32 ? '.' : static_cast<char>(c);
  }
  return "  ; '" + text + "'" + (ended ? "" : "...");
}

void InstallHooks(TDisAsm& d, const TReportSnapshot& s, TLoadedStubNames* stubs) {
  const auto target = [&s, stubs](std::uintptr_t, std::uintptr_t, std::uintptr_t address, std::string& text) {
    // Call and jump targets are written through HexText at width 8, followed by the symbol in
    // parentheses when one is found.
    text = HexText(address, 8);
    const std::string symbol = Symbol(s, stubs, address);
    if (!symbol.empty()) text += " (" + symbol + ")";
  };
  d.OnCallTarget = target;
  d.OnJumpTarget = target;
  d.OnAddressValue = [&s](std::uintptr_t, std::uintptr_t, std::uint64_t value, std::string& text) {
    // Address operands get no stub lookup, only a location or an object class.
    const std::string symbol = Symbol(s, nullptr, static_cast<std::uintptr_t>(value));
    if (!symbol.empty()) text += " (" + symbol + ")";
  };
  d.OnImmediate = [&s](std::uintptr_t, std::uintptr_t, int, std::string& text, bool) {
    // Only immediates written as '$' plus hex are checked; a parse that stops early leaves the
    // text unchanged.
    if (text.size() < 2 || text[0] != '$') return;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str() + 1, &end, 16);
    if (end && *end == 0) text += StringAt(s, static_cast<std::uintptr_t>(value));
  };
}

int InstructionSize(TDisAsm& d, const TCodeWindow& w, std::uintptr_t a) {
  int size = 0;
  d.Disassemble(w.At(a), w.Available(a), a, size);
  // An undecodable byte counts as one byte, so the walks always move forward.
  return size > 0 ? size : 1;
}

// The first start from which whole instructions land exactly on the failure address,
// moved on so that at most MaxBefore instructions precede it.
std::uintptr_t AlignedStart(TDisAsm& d, const TCodeWindow& w, std::uintptr_t failure) {
  // Each start from the window's beginning is tried in turn. The walk stops at or past the
  // failure, and only an exact landing counts.
  for (std::uintptr_t start = w.first; start < failure; ++start) {
    std::vector<std::uintptr_t> chain;
    std::uintptr_t a = start;
    while (a < failure) {
      chain.push_back(a);
      a += static_cast<std::uintptr_t>(InstructionSize(d, w, a));
    }
    if (a != failure) continue;
    // Keeps only the last MaxBefore instructions: a chain of 14 skips 4 and starts at the fifth.
    const std::size_t skip = chain.size() > MaxBefore ? chain.size() - MaxBefore : 0;
    return chain[skip];
  }
  // When no start lands on the failure, the listing begins at the failure itself.
  return failure;
}

void AlignComments(std::vector<std::string>& lines) {
  std::size_t w = 0;
  for (const std::string& line : lines) {
    // Header lines begin with ';' and do not set the width.
    if (!line.empty() && line[0] == ';') continue;
    w = std::max(w, TrimText(line.substr(0, line.find(';'))).size());
  }
  // The comment column is the longest code part plus two spaces. Only comments past column 2 that
  // sit left of that column are moved right.
  w += 2;
  for (std::string& line : lines) {
    const std::size_t p = line.find(';');
    if (p != std::string::npos && p > 2 && p < w) line.insert(p, w - p, ' ');
  }
}
}  // namespace

std::string AssemblerListing(const TReportSnapshot& s) {
  const std::uintptr_t failure = s.FailureAddress;
  if (!s.Memory || failure == 0) return {};
  TCodeWindow w;
  // For example, a failure at 0x401000 reads from 0x400FBA, moved up past unreadable bytes, to at
  // most 0x401055, stopping at the first unreadable byte.
  w.first = failure > Reach ? failure - Reach : 0;
  while (w.first < failure && !ReadableByte(*s.Memory, w.first)) ++w.first;
  for (std::uintptr_t a = w.first; a <= failure + Reach + MaxInstruction; ++a) {
    std::uint8_t b;
    if (!s.Memory->Read(a, &b, 1)) break;
    w.bytes.push_back(b);
  }
  // Without a readable byte at the failure itself, there is no listing.
  if (!w.Has(failure)) return {};
  const std::uintptr_t last = std::min<std::uintptr_t>(failure + Reach, w.first + w.bytes.size() - 1);

  TDisAsm d;
  // Decodes as 64-bit code unless a saved context says the thread ran 32-bit.
  d.Mode64 = !(s.Context.Present && !s.Context.Bits64);
  TLoadedStubNames stubs;
  // Linkage stub names are looked up only when the memory is this process's own.
  InstallHooks(d, s, dynamic_cast<const TLiveMemory*>(s.Memory) ? &stubs : nullptr);
  std::vector<std::string> lines;
  std::size_t keepFrom = 0;
  TLocation previous;
  int after = 0;
  for (std::uintptr_t a = AlignedStart(d, w, failure); a <= last && w.Has(a);) {
    std::string header;
    TLocation here;
    if (Locate(s, a, here)) {
      // A new routine gets a header with its name; a new line within the same routine adds only
      // the line part.
      if (here.text != previous.text) {
        header = here.text + " ";
        // Lines before the last routine change at or before the failure are dropped afterwards, so
        // the listing opens with the failing routine's header.
        if (a <= failure) keepFrom = lines.size();
      }
      if (here.line != previous.line) header += "(" + here.line + ")";
      previous = here;
    }
    if (!header.empty()) {
      if (!lines.empty()) lines.push_back(";");
      lines.push_back("; " + header);
      lines.push_back("; " + std::string(header.size(), '-'));
    }
    int size = 0;
    std::string line = HexText(a, 8) + "  " + d.Disassemble(w.At(a), w.Available(a), a, size);
    if (size <= 0) size = 1;
    // The marker joins an existing comment or starts a new one.
    if (a == failure) line += (line.find("  ; ") == std::string::npos ? "  ; " : " ") + std::string("<-- EXCEPTION");
    lines.push_back(line);
    const std::uint8_t first = *w.At(a);
    // Counts instructions after the failure: the tenth one, or one whose first byte is in 0xC2 to
    // 0xCB, is the last shown.
    if (a > failure && (++after >= MaxAfter || (first >= 0xC2 && first <= 0xCB))) break;
    a += static_cast<std::uintptr_t>(size);
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(keepFrom));
  // A separator left at the top by the cut is removed.
  if (!lines.empty() && lines.front() == ";") lines.erase(lines.begin());
  AlignComments(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string AssemblerHeading(const std::string& caption, const std::string& listing) {
  // The rule is at least one character longer than the caption, which covers the colon.
  std::size_t longest = caption.size() + 1;
  for (const std::string& line : SplitLines(listing)) longest = std::max(longest, line.size());
  return caption + ":\r\n" + std::string(longest, '-');
}

}  // namespace dz
