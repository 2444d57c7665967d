/*
 * Builds an in-memory JDBG image from the public lists, so debug-info readers can be tested on
 * known data. Build clears the name state, reserves a 36-byte header, writes the units, sources,
 * procedures and lines as differences from the previous entry, each list ended by 0x7FFFFFFF. It
 * then appends the names area that Name filled while the lists were written, pads to four bytes
 * and fills the header offsets. A repeated name is stored once and reused through `valueOf_`.
 */
#pragma once
// Writes JEDI binary debug data (version 1) for tests: header, the four lists as
// differences in 7-bit groups, and a names area using all three name forms.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DebugInfoTestFiles.h"

namespace dztest {

struct TJdbgEntry {
  std::uint32_t address;
  std::string name;
  std::string second;  // procedures only
};
struct TJdbgLine {
  std::uint32_t address, line;
};

class TJdbgWriter {
 public:
  // Addresses and lines should ascend in each list. The differences are unsigned 32-bit, so a
  // smaller value wraps around to a very large number.
  std::vector<TJdbgEntry> units, sources, procedures;
  std::vector<TJdbgLine> lines;

  static constexpr std::size_t HeaderSize = 36;

  std::string Build(bool checksum) {
    names_.clear();
    valueOf_.clear();
    // The magic comes first, then version byte 1 at offset 4, then zeros up to the header size.
    std::string data = "JDBG";
    data += '\x01';
    data.resize(HeaderSize, '\0');
    std::string lists;
    // Every offset counts from the start of the image, so the first list begins right after the
    // header.
    const std::uint32_t unitsAt = HeaderSize;
    Entries(lists, units, false);
    const std::uint32_t sourcesAt = HeaderSize + static_cast<std::uint32_t>(lists.size());
    Entries(lists, sources, false);
    const std::uint32_t proceduresAt = HeaderSize + static_cast<std::uint32_t>(lists.size());
    Entries(lists, procedures, true);
    const std::uint32_t linesAt = HeaderSize + static_cast<std::uint32_t>(lists.size());
    std::uint32_t address = 0, line = 0;
    for (const TJdbgLine& l : lines) {
      Number(lists, l.address - address);
      Number(lists, l.line - line);
      address = l.address;
      line = l.line;
    }
    // The same end marker closes each list.
    Number(lists, 0x7FFFFFFF);
    const std::uint32_t namesAt = HeaderSize + static_cast<std::uint32_t>(lists.size());
    data += lists + names_;
    while (data.size() % 4) data += '\0';
    SetU32(data, 5, unitsAt);
    SetU32(data, 9, sourcesAt);
    SetU32(data, 13, proceduresAt);
    SetU32(data, 17, linesAt);
    SetU32(data, 21, namesAt);
    if (checksum) {
      // Byte 33 is set before summing so the flag is part of the sum. The checksum field at 29 is
      // still zero while WordSum runs.
      data[33] = 1;
      SetU32(data, 29, WordSum(data));  // the sum with the checksum field still 0
    }
    return data;
  }

  // Adds little-endian 32-bit words, wrapping modulo 2^32. A trailing partial word would be
  // ignored.
  static std::uint32_t WordSum(const std::string& data) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= std::uint32_t(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
      sum += word;
    }
    return sum;
  }

  // Writes 7 bits at a time, lowest first, with the high bit set while more follow. For example,
  // 300 becomes 0xAC 0x02, and 0x7FFFFFFF takes five bytes ending in 0x07.
  static void Number(std::string& out, std::uint32_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      out += static_cast<char>(b);
    } while (v);
  }

 private:
  // Writes each entry's address difference and name-value difference, plus the second name's
  // difference for procedures, then the end marker.
  void Entries(std::string& out, const std::vector<TJdbgEntry>& list, bool second) {
    std::uint32_t address = 0, name = 0, other = 0;
    for (const TJdbgEntry& e : list) {
      const std::uint32_t n = Name(e.name), s = Name(e.second);
      Number(out, e.address - address);
      Number(out, n - name);
      if (second) Number(out, s - other);
      address = e.address;
      name = n;
      other = s;
    }
    Number(out, 0x7FFFFFFF);
  }

  // Maps a character to a 6-bit code: digits to 1–10, A–Z to 11–36, a–z to 37–62 and '_' to 63.
  // Code 0 ends a name, and -1 means the character cannot be packed.
  static int Code(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 11;
    if (c >= 'a' && c <= 'z') return c - 'a' + 37;
    if (c == '_') return 63;
    return -1;
  }
  static bool Packable(const std::string& s) {
    // The first code must be at least 3. That code fills the low six bits of the first packed
    // byte, so the byte can never equal the markers 1 or 2 that begin the other name forms.
    if (s.empty() || s.size() > 255 || Code(s[0]) <= 2) return false;
    for (char c : s)
      if (Code(c) < 0) return false;
    return true;
  }
  // Packs four codes into three bytes after a terminating zero code, padded to a multiple of four.
  // For example, "Halt" gives 18, 37, 48, 56, 0, 0, 0, 0, which is six bytes.
  static void Packed(std::string& out, const std::string& s) {
    std::vector<int> codes;
    for (char c : s) codes.push_back(Code(c));
    codes.push_back(0);
    while (codes.size() % 4) codes.push_back(0);
    for (std::size_t i = 0; i < codes.size(); i += 4) {
      out += static_cast<char>(codes[i] | (codes[i + 1] << 6));
      out += static_cast<char>((codes[i + 1] >> 2) | (codes[i + 2] << 4));
      out += static_cast<char>((codes[i + 2] >> 4) | (codes[i + 3] << 2));
    }
  }

  // The name's value (1 + its offset in the names area); 0 for no name.
  std::uint32_t Name(const std::string& s) {
    if (s.empty()) return 0;
    if (auto it = valueOf_.find(s); it != valueOf_.end()) return it->second;
    // A value is one more than the name's offset in the names area, so 0 can stand for no name.
    const auto value = static_cast<std::uint32_t>(names_.size() + 1);
    if (Packable(s)) {
      Packed(names_, s);
    } else if (s[0] == '@' && Packable(s.substr(1))) {
      // An '@' name like "@InitExe" is stored as marker 2 followed by the rest, packed.
      names_ += '\x02';
      Packed(names_, s.substr(1));
    } else {
      names_ += '\x01';
      // Any other name, such as one with '.', ':' or '\', gets marker 1. Its bytes are XORed with
      // 0xAA and it ends with a zero. A byte already 0xAA is kept, since XOR would turn it into
      // that terminating zero.
      for (char c : s) names_ += static_cast<char>(static_cast<std::uint8_t>(c) == 0xAA ? c : c ^ 0xAA);
      names_ += '\0';
    }
    valueOf_[s] = value;
    return value;
  }

  std::string names_;
  std::map<std::string, std::uint32_t> valueOf_;
};

// The sample uses all three name forms: packed ("TObject", "Halt"), '@'-marked ("@InitExe") and
// marker 1 ("System.pas", "C:\src\Unit1.pas"). Units, sources and procedures each ascend in
// address, and so do the lines.
inline TJdbgWriter SampleJdbg() {
  TJdbgWriter w;
  w.units = {{0, "System", ""}, {0x1000, "Unit1", ""}};
  w.sources = {{0, "System.pas", ""}, {0x1000, "C:\\src\\Unit1.pas", ""}};
  w.procedures = {{0x10, "TObject", "Create"}, {0x80, "Halt", ""}, {0x1100, "TForm1", "Button1Click"},
                  {0x1200, "@InitExe", ""}};
  w.lines = {{0x10, 100}, {0x20, 101}, {0x80, 200}, {0x90, 201}, {0x1100, 30}, {0x1130, 33}, {0x1200, 50}};
  return w;
}

}  // namespace dztest
