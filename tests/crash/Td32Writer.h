/*
 * Builds TD32 debug data: the signature "FB09", the offset of the directory, one subsection per
 * module, then one each for symbols, sources and names, the directory, and a trailer made of the
 * signature and a length. Each subsection body is built as its own string, then appended through
 * Build's add lambda, which records its offset and size for the directory. Names are referred to
 * everywhere by a 1-based index into names. Build also fills at with offsets from the start of the
 * data, so at is only meaningful after Build has run.
 */
#pragma once
// Builds TD32 debug data byte by byte for tests, in the layout the TD32 parser reads,
// and remembers where its fields lie so that tests can damage them.
#include <cstdint>
#include <string>
#include <vector>

#include "DebugInfoTestFiles.h"

namespace dztest {

struct TTd32Segment {
  std::uint32_t start, size;
};
struct TTd32Module {
  // A 1-based index into names, as are the name fields of the other structs.
  std::uint32_t name;
  std::vector<TTd32Segment> segments;
};
struct TTd32Proc {
  std::uint16_t kind;  // 0x0204 local, 0x0205 global
  std::uint32_t name, offset, size;
};
struct TTd32LineTable {
  // The address range the table covers. Each entry pairs a code offset with its source line.
  std::uint32_t start, end;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;  // offset, line
};
struct TTd32File {
  std::uint32_t name;
  std::vector<TTd32LineTable> tables;
};

// Where the fields of the built data lie (offsets from its start).
struct TTd32Fields {
  // With several modules, moduleSub holds the last module's subsection, because each add
  // overwrites it.
  std::size_t directory = 0, moduleSub = 0, symbolsSub = 0, firstProc = 0, sourceSub = 0, firstLineTable = 0,
              namesSub = 0, trailer = 0;
};

class TTd32Writer {
 public:
  std::vector<std::string> names;  // name index i + 1
  std::vector<TTd32Module> modules;
  std::vector<TTd32Proc> procedures;
  std::vector<TTd32File> files;
  TTd32Fields at;

  std::string Build() {
    std::string d = "FB09";
    // A placeholder at offset 4, right after the signature. SetU32 fills it once the directory's
    // place is known.
    PutU32(d, 0);  // the directory's offset, set below
    struct Entry {
      std::uint16_t type;
      std::uint32_t offset, size;
    };
    std::vector<Entry> entries;
    auto add = [&](std::uint16_t type, const std::string& body, std::size_t& where) {
      where = d.size();
      entries.push_back({type, static_cast<std::uint32_t>(d.size()), static_cast<std::uint32_t>(body.size())});
      d += body;
    };
    for (const TTd32Module& m : modules) add(0x0120, Module(m), at.moduleSub);
    std::size_t firstProc = 0;
    const std::string symbols = Symbols(firstProc);
    add(0x0125, symbols, at.symbolsSub);
    // Symbols reports firstProc relative to its own body. Adding the body's offset makes it
    // relative to the whole data.
    at.firstProc = at.symbolsSub + firstProc;
    std::size_t firstTable = 0;
    const std::string sources = Sources(firstTable);
    add(0x0127, sources, at.sourceSub);
    at.firstLineTable = at.sourceSub + firstTable;
    add(0x0130, Names(), at.namesSub);
    at.directory = d.size();
    SetU32(d, 4, static_cast<std::uint32_t>(d.size()));
    // 16 is the size of the header written here (2+2+4+4+4) and 12 is the size of each entry below
    // (2+2+4+4).
    PutU16(d, 16);
    PutU16(d, 12);
    PutU32(d, static_cast<std::uint32_t>(entries.size()));
    PutU32(d, 0);
    PutU32(d, 0);
    for (const Entry& e : entries) {
      PutU16(d, e.type);
      PutU16(d, 1);
      PutU32(d, e.offset);
      PutU32(d, e.size);
    }
    at.trailer = d.size();
    d += "FB09";
    // The value counts its own 4 bytes, so it equals the final size of the data. If d holds 100
    // bytes at this point, it writes 104.
    PutU32(d, static_cast<std::uint32_t>(d.size() + 4));
    return d;
  }

 private:
  // A fixed 28-byte header (2+2+2+2+4+4+12) is followed by 12 bytes per segment.
  static std::string Module(const TTd32Module& m) {
    std::string b;
    PutU16(b, 0);
    PutU16(b, 0);
    PutU16(b, static_cast<std::uint32_t>(m.segments.size()));
    PutU16(b, 0x5643);  // style "CV"
    PutU32(b, m.name);
    PutU32(b, 0);
    b.append(12, '\0');
    for (const TTd32Segment& s : m.segments) {
      PutU16(b, 1);
      PutU16(b, 0);
      PutU32(b, s.start);
      PutU32(b, s.size);
    }
    return b;
  }

  static void Record(std::string& b, std::uint16_t kind, const std::string& body) {
    // The length counts the kind field and the body but not itself, so an empty end record has
    // length 2.
    PutU16(b, static_cast<std::uint32_t>(body.size() + 2));
    PutU16(b, kind);
    b += body;
  }

  std::string Symbols(std::size_t& firstProc) const {
    std::string b;
    PutU32(b, 1);  // signature
    std::string data;  // a public: offset, segment, reserved, type, name
    PutU32(data, 0x2000);
    PutU16(data, 2);
    PutU16(data, 0);
    PutU32(data, 0);
    PutU32(data, 1);
    Record(b, 0x0203, data);
    Record(b, 0x0003, std::string(12, '\0'));  // constant
    Record(b, 0x0004, std::string(10, '\0'));  // user type
    Record(b, 0x0009, std::string(8, '\0'));   // object name
    // Records of other kinds come before the procedures and follow them too.
    Record(b, 0x0006, "");                     // an end record: nothing to keep
    firstProc = b.size();
    for (const TTd32Proc& p : procedures) {
      std::string body;
      for (int i = 0; i < 3; ++i) PutU32(body, 0);  // parent, end, next
      // Each procedure body is 42 bytes: three links, then size, debug start and end, offset, a
      // 16-bit 1, type, name and browser offset.
      PutU32(body, p.size);
      PutU32(body, 0);  // debug start, end
      PutU32(body, p.size);
      PutU32(body, p.offset);
      PutU16(body, 1);
      PutU32(body, 0);  // type
      PutU32(body, p.name);
      PutU32(body, 0);  // browser offset
      Record(b, p.kind, body);
    }
    Record(b, 0x0208, std::string(28, '\0'));  // with
    Record(b, 0x0209, std::string(11, '\0'));  // label
    Record(b, 0x020B, std::string(16, '\0'));  // virtual-table path
    return b;
  }

  std::string Sources(std::size_t& firstTable) const {
    std::string b;
    PutU16(b, static_cast<std::uint32_t>(files.size()));
    PutU16(b, 0);
    // The per-file offsets are written as zeros first and filled in as each file's block is
    // appended. They are relative to the start of this body.
    const std::size_t offsets = b.size();
    for (std::size_t i = 0; i < files.size(); ++i) PutU32(b, 0);
    firstTable = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      const TTd32File& file = files[f];
      SetU32(b, offsets + 4 * f, static_cast<std::uint32_t>(b.size()));
      PutU16(b, static_cast<std::uint32_t>(file.tables.size()));
      PutU32(b, file.name);
      const std::size_t tableOffsets = b.size();
      for (std::size_t t = 0; t < file.tables.size(); ++t) PutU32(b, 0);
      for (const TTd32LineTable& t : file.tables) {
        PutU32(b, t.start);
        PutU32(b, t.end);
      }
      for (std::size_t t = 0; t < file.tables.size(); ++t) {
        SetU32(b, tableOffsets + 4 * t, static_cast<std::uint32_t>(b.size()));
        // The header takes at least 4 bytes, so a real table offset is never 0 and zero can mean
        // not yet set.
        if (!firstTable) firstTable = b.size();
        PutU16(b, 1);
        PutU16(b, static_cast<std::uint32_t>(file.tables[t].entries.size()));
        for (const auto& e : file.tables[t].entries) PutU32(b, e.first);
        // All the offsets of a table come first, then all its lines.
        for (const auto& e : file.tables[t].entries) PutU16(b, e.second);
      }
    }
    return b;
  }

  std::string Names() const {
    std::string b;
    PutU32(b, static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) {
      // Each name is written as a length byte, its bytes and a closing NUL, after a 32-bit count
      // of names.
      PutU8(b, static_cast<std::uint32_t>(n.size()));
      b += n;
      b += '\0';
    }
    return b;
  }
};

inline TTd32Writer SampleTd32() {
  TTd32Writer w;
  w.names = {"Unit1", "@Unit1@TForm1@Button1Click$qqrp14System@TObject", "Unit1.pas", "System",
             "@System@Halt0$qqrv", "System.pas", "@Unit1@TForm1@@Create$qqrv"};
  // Names are indexed from 1: name 4 is "System", at 0 to 0x1000, and name 1 is "Unit1", at 0x1000
  // for 0x800 bytes.
  w.modules = {{4, {{0x0, 0x1000}}}, {1, {{0x1000, 0x800}}}};
  // Halt0 (name 5) is global at 0x10, Button1Click (name 2) is local at 0x1100, and Create (name
  // 7) is global at 0x1200.
  w.procedures = {{0x0205, 5, 0x10, 0x40}, {0x0204, 2, 0x1100, 0x80}, {0x0205, 7, 0x1200, 0x20}};
  w.files = {{6, {{0x0, 0x1000, {{0x10, 100}, {0x20, 101}, {0x30, 102}}}}},
             {3, {{0x1000, 0x1800, {{0x1100, 30}, {0x1110, 31}, {0x1130, 33}, {0x1200, 50}}}}}};
  return w;
}

// Builds the sample only for its offsets and discards the bytes.
inline TTd32Fields SampleTd32Fields() {
  TTd32Writer w = SampleTd32();
  w.Build();
  return w.at;
}

}  // namespace dztest
