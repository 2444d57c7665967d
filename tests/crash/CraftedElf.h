#pragma once
// Damaged and hostile ELF files for the tests of the readers that take every module as
// it comes: a builder of small ELF files with named sections whose header fields can be
// set to anything, the reporter's data block around given options and debug streams,
// zlib streams that inflate to far more than they weigh, and deterministic mutations of
// a real program that carries the reporter's data.
#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace crafted {

inline void Put(std::string& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b += static_cast<char>(v >> (8 * i));
}
inline void Set(std::string& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width && at + i < b.size(); ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline std::uint64_t Get(const std::string& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width && at + i < b.size(); ++i) v |= std::uint64_t(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
  return v;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One section of a crafted file; a set `offset` or `size` replaces what the layout gives.
struct TSection {
  std::string name;
  std::uint32_t type = SHT_PROGBITS;
  std::string bytes;
  std::uint32_t link = 0;
  std::uint64_t entsize = 0;
  std::uint64_t offset = ~std::uint64_t(0), size = ~std::uint64_t(0);
  bool setOffset = false, setSize = false;
};

inline TSection Section(const std::string& name, const std::string& bytes, std::uint32_t type = SHT_PROGBITS) {
  TSection s;
  s.name = name;
  s.bytes = bytes;
  s.type = type;
  return s;
}
inline TSection WithSize(TSection s, std::uint64_t size) { return s.size = size, s.setSize = true, s; }
inline TSection WithOffset(TSection s, std::uint64_t offset) { return s.offset = offset, s.setOffset = true, s; }

// An x86-64 ELF file: header, the sections' bytes, the name table, then the section
// headers (index 0 the null section, the name table last).
inline std::string BuildElf(const std::vector<TSection>& sections) {
  std::string names(1, '\0'), data;
  std::vector<Elf64_Shdr> headers(1);
  const std::size_t dataStart = sizeof(Elf64_Ehdr);
  for (const TSection& s : sections) {
    Elf64_Shdr h{};
    h.sh_name = static_cast<std::uint32_t>(names.size());
    names += s.name + '\0';
    h.sh_type = s.type;
    h.sh_offset = s.setOffset ? s.offset : dataStart + data.size();
    h.sh_size = s.setSize ? s.size : s.bytes.size();
    h.sh_link = s.link;
    h.sh_entsize = s.entsize;
    data += s.bytes;
    headers.push_back(h);
  }
  Elf64_Shdr strings{};
  strings.sh_name = static_cast<std::uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  strings.sh_type = SHT_STRTAB;
  strings.sh_offset = dataStart + data.size();
  strings.sh_size = names.size();
  headers.push_back(strings);
  data += names;
  while (data.size() % 8) data += '\0';
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shoff = dataStart + data.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = static_cast<std::uint16_t>(headers.size());
  eh.e_shstrndx = static_cast<std::uint16_t>(headers.size() - 1);
  std::string file(reinterpret_cast<const char*>(&eh), sizeof eh);
  file += data;
  file.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(Elf64_Shdr));
  return file;
}

inline std::string Deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A valid zlib stream of `mebibytes` MiB of zeros, made without deflating them all: after
// a full flush deflate starts afresh, so the compressed block of one MiB is repeated.
inline std::string ZeroBomb(unsigned mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  deflateInit(&z, 9);
  std::string out(1 << 16, '\0');
  const auto chunk = [&]() {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    return out.substr(0, out.size() - z.avail_out);
  };
  std::string stream = chunk();  // the zlib header and the first MiB
  const std::string block = chunk();
  deflateEnd(&z);
  for (unsigned i = 1; i < mebibytes; ++i) stream += block;
  stream += std::string("\x03\x00", 2);  // a last, empty block of fixed codes
  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), 1 << 20);
  uLong sum = one;
  for (unsigned i = 1; i < mebibytes; ++i) sum = adler32_combine(sum, one, 1 << 20);
  for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>(sum >> shift);
  return stream;
}

// The reporter's data block (version 6101) around a compressed options stream and
// compressed debug data, with `symbolBytes` as the length of its table of routines.
inline std::string ModuleData(const std::string& optionsZ, const std::string& debugZ, std::uint32_t symbolBytes = 0) {
  std::string d;
  Put(d, 0x100FAB10, 4);
  Put(d, 6101, 2);
  Put(d, 0, 8);
  Put(d, 0, 2);
  Put(d, symbolBytes, 4);
  Put(d, optionsZ.size(), 4);
  d += optionsZ;
  Put(d, 0, 4);  // check block
  return d + debugZ;
}

struct THostile {
  std::string name;
  std::string bytes;
};

// Files whose fields ask the reader for far more than they hold.
inline std::vector<THostile> HostileFiles() {
  const std::string options = Deflated(std::string(64, '\0'));
  std::vector<THostile> files = {
      {"a string table of 1 GiB", BuildElf({})},
      {"a section of 1 TiB", BuildElf({WithSize(Section(".dzdata", "x"), std::uint64_t(1) << 40)})},
      {"a section whose end wraps around", BuildElf({WithSize(WithOffset(Section(".dzdata", "x"), ~std::uint64_t(0) - 15), 32)})},
      {"options that inflate to 1 GiB", BuildElf({Section(".dzdata", ModuleData(ZeroBomb(1024), ""))})},
      {"debug data that inflates to 1 GiB", BuildElf({Section(".dzdata", ModuleData(options, ZeroBomb(1024)))})},
      {"a table of routines of 4 GiB", BuildElf({Section(".dzdata", ModuleData(options, "", 0xFFFFFFFF))})},
      {"a symbol table of 1 TiB", [] {
         TSection table = WithSize(Section(".symtab", std::string(24, '\0'), SHT_SYMTAB), std::uint64_t(1) << 40);
         table.link = 2;
         table.entsize = 24;
         return BuildElf({table, WithSize(Section(".strtab", "\0", SHT_STRTAB), std::uint64_t(1) << 30)});
       }()},
      {"a build-id note with a name of 4 GiB", [] {
         std::string note;
         Put(note, 0xFFFFFFFE, 4);
         Put(note, 20, 4);
         Put(note, NT_GNU_BUILD_ID, 4);
         note += std::string("GNU\0", 4) + std::string(20, '\x11');
         return BuildElf({Section(".note.gnu.build-id", note, SHT_NOTE)});
       }()},
  };
  // The name table's size set to 1 GiB in the header of the first file.
  std::string& first = files[0].bytes;
  const std::uint64_t shoff = Get(first, 40, 8), strndx = Get(first, 62, 2);
  Set(first, shoff + strndx * 64 + 32, std::uint64_t(1) << 30, 8);
  // Section and program header tables that pass the end of the file.
  std::string tables = BuildElf({Section(".dzdata", "x")});
  Set(tables, 56, 0xFFFF, 2);  // e_phnum
  Set(tables, 32, 64, 8);      // e_phoff
  Set(tables, 54, 56, 2);      // e_phentsize
  Set(tables, 60, 0xFFFF, 2);  // e_shnum
  files.push_back({"header tables past the end of the file", tables});
  return files;
}

// ---- Mutations of a real program ------------------------------------------------------

// A deterministic generator (the same cases on every machine and library).
class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }

 private:
  std::uint64_t state_;
};

struct TMutant {
  std::string bytes;
  std::string what;  // the mutations applied, for a failure message
};

// The base program's section table, to aim mutations at its fields.
struct TLayout {
  std::uint64_t shoff = 0, phoff = 0;
  unsigned shnum = 0, phnum = 0;
  std::vector<std::string> names;
  std::vector<std::uint64_t> offsets, sizes;
  int Index(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
};

inline TLayout LayoutOf(const std::string& file) {
  TLayout l;
  l.phoff = Get(file, 32, 8);
  l.shoff = Get(file, 40, 8);
  l.phnum = static_cast<unsigned>(Get(file, 56, 2));
  l.shnum = static_cast<unsigned>(Get(file, 60, 2));
  const std::size_t strndx = Get(file, 62, 2);
  const std::uint64_t namesAt = Get(file, l.shoff + strndx * 64 + 24, 8);
  for (unsigned i = 0; i < l.shnum; ++i) {
    const std::size_t at = l.shoff + i * 64;
    l.names.push_back(file.c_str() + namesAt + Get(file, at, 4));
    l.offsets.push_back(Get(file, at + 24, 8));
    l.sizes.push_back(Get(file, at + 32, 8));
  }
  return l;
}

inline std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// A value that tends to find unchecked arithmetic.
inline std::uint64_t Interesting(TRandom& r, std::uint64_t original, std::uint64_t fileSize) {
  const std::uint64_t values[] = {0, 1, 7, 0x40, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF,
                                  std::uint64_t(1) << 30, std::uint64_t(1) << 40, ~std::uint64_t(0),
                                  ~std::uint64_t(0) - 63, std::uint64_t(1) << 63, fileSize, fileSize - 1,
                                  fileSize + 1, fileSize / 2, original + 1, original - 1, original * 2,
                                  original + fileSize, r.Next(), r.Below(fileSize * 2)};
  return values[r.Below(sizeof values / sizeof values[0])];
}

// One mutation of `m`, described in its `what`.
inline void MutateOnce(TMutant& m, const TLayout& l, TRandom& r) {
  std::string& b = m.bytes;
  const std::uint64_t size = b.size();
  struct TField {
    const char* name;
    int at, width;
  };
  static const TField header[] = {{"e_phoff", 32, 8},     {"e_shoff", 40, 8}, {"e_phentsize", 54, 2},
                                  {"e_phnum", 56, 2},     {"e_shentsize", 58, 2}, {"e_shnum", 60, 2},
                                  {"e_shstrndx", 62, 2},  {"EI_CLASS", 4, 1},  {"EI_DATA", 5, 1}};
  static const TField section[] = {{"sh_name", 0, 4},   {"sh_type", 4, 4}, {"sh_offset", 24, 8},
                                   {"sh_size", 32, 8},  {"sh_link", 40, 4}, {"sh_entsize", 56, 8}};
  static const TField segment[] = {{"p_type", 0, 4}, {"p_offset", 8, 8}, {"p_vaddr", 16, 8}, {"p_filesz", 32, 8}};
  static const char* const aimed[] = {".dzdata", ".dzlimits", ".dzversion", ".shstrtab", ".symtab", ".strtab",
                                      ".dynsym", ".dynstr", ".note.gnu.build-id", ".gnu_debuglink",
                                      ".debug_info", ".debug_line", ".debug_abbrev", ".debug_str", ".text"};
  const int dz = l.Index(".dzdata");
  switch (r.Below(7)) {
    case 0: {  // a field of the ELF header
      const TField& f = header[r.Below(std::size(header))];
      const std::uint64_t v = Interesting(r, Get(b, f.at, f.width), size);
      Set(b, f.at, v, f.width);
      m.what += std::string(" ") + f.name + "=" + Hex(Get(b, f.at, f.width));
      break;
    }
    case 1:
    case 2: {  // a field of a section header, most often of a section the readers look at
      int index = static_cast<int>(r.Below(l.shnum));
      if (r.Below(3) != 0) index = std::max(0, l.Index(aimed[r.Below(std::size(aimed))]));
      const TField& f = section[r.Below(std::size(section))];
      const std::size_t at = l.shoff + std::size_t(index) * 64 + f.at;
      Set(b, at, Interesting(r, Get(b, at, f.width), size), f.width);
      m.what += " section " + std::to_string(index) + " (" + l.names[index] + ") " + f.name + "=" + Hex(Get(b, at, f.width));
      break;
    }
    case 3: {  // a field of a program header
      if (l.phnum == 0) break;
      const unsigned index = static_cast<unsigned>(r.Below(l.phnum));
      const TField& f = segment[r.Below(std::size(segment))];
      const std::size_t at = l.phoff + std::size_t(index) * 56 + f.at;
      Set(b, at, Interesting(r, Get(b, at, f.width), size), f.width);
      m.what += " segment " + std::to_string(index) + " " + f.name + "=" + Hex(Get(b, at, f.width));
      break;
    }
    case 4:
    case 5: {  // bytes of the reporter's data: its header fields, or anywhere in it
      if (dz < 0 || l.sizes[dz] < 32) break;
      const std::uint64_t start = l.offsets[dz];
      if (r.Below(2) == 0) {
        static const TField fields[] = {{"version", 4, 2}, {"symbol table length", 16, 4}, {"options length", 20, 4}};
        const TField& f = fields[r.Below(std::size(fields))];
        Set(b, start + f.at, Interesting(r, Get(b, start + f.at, f.width), l.sizes[dz]), f.width);
        m.what += std::string(" .dzdata ") + f.name + "=" + Hex(Get(b, start + f.at, f.width));
      } else {
        for (std::uint64_t n = 1 + r.Below(4); n-- > 0;) {
          const std::uint64_t at = start + r.Below(l.sizes[dz]);
          const char flip = static_cast<char>(1 + r.Below(255));
          if (at < b.size()) b[at] ^= flip;
          m.what += " .dzdata byte " + std::to_string(at - start) + "^=" + Hex(static_cast<std::uint8_t>(flip));
        }
      }
      break;
    }
    default: {  // the file cut short
      const std::uint64_t keep = r.Below(size);
      b.resize(keep);
      m.what += " cut to " + std::to_string(keep) + " bytes";
      break;
    }
  }
}

// Case `index` of the series `seed`: one to three mutations of `base`.
inline TMutant Mutate(const std::string& base, const TLayout& l, std::uint64_t seed, std::uint64_t index) {
  TRandom r(seed * 1000003 + index);
  TMutant m{base, "seed " + std::to_string(seed) + " case " + std::to_string(index) + ":"};
  for (std::uint64_t n = 1 + r.Below(3); n-- > 0;) MutateOnce(m, l, r);
  return m;
}

}  // namespace crafted
