#include "platform/ElfSymbols.h"

#include <elf.h>

#include <cstring>

#include "platform/ElfFile.h"
#include "platform/Text.h"

namespace dz {

namespace {
// The functions of the last table of `type`; false when there is none, or it holds none.
// Its size and its strings are taken only as far as they lie inside the file.
bool ReadSymbols(const TElfFile& f, const std::vector<Elf64_Shdr>& sh, std::uint32_t type, std::vector<TElfSymbol>& out) {
  const Elf64_Shdr* table = nullptr;
  for (const auto& s : sh)
    if (s.sh_type == type) table = &s;
  if (!table || table->sh_link >= sh.size() || table->sh_entsize != sizeof(Elf64_Sym)) return false;
  std::string names, bytes;
  const std::uint64_t count = table->sh_size / sizeof(Elf64_Sym);
  if (!f.SectionBytes(sh[table->sh_link], names) || !f.Read(table->sh_offset, count * sizeof(Elf64_Sym), bytes))
    return false;
  const std::size_t before = out.size();
  for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= bytes.size(); at += sizeof(Elf64_Sym)) {
    Elf64_Sym s;
    std::memcpy(&s, bytes.data() + at, sizeof s);
    const int kind = ELF64_ST_TYPE(s.st_info);
    if ((kind != STT_FUNC && kind != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
    if (s.st_name >= names.size()) continue;
    // c_str(): a table whose last name lacks its zero still ends in one.
    out.push_back({std::string(names.c_str() + s.st_name), s.st_value, s.st_size, ELF64_ST_BIND(s.st_info) != STB_LOCAL});
  }
  return out.size() > before;
}

// /usr/lib/debug/.build-id/xx/yyyy.debug for the file's build-id note; empty without one.
std::string SeparateDebugFile(const TElfFile& f, const std::vector<Elf64_Shdr>& sh) {
  for (const auto& s : sh) {
    if (s.sh_type != SHT_NOTE || s.sh_size < 16 || s.sh_size > 1024) continue;
    std::string note;
    if (!f.SectionBytes(s, note)) continue;
    const std::string_view raw = GnuBuildIdNote(note, 2, 64);
    if (raw.empty()) continue;
    const std::string id = HexBytes(raw);
    return "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  }
  return {};
}

// The symbol table of the separate debug file that holds a stripped file's full table.
bool ReadSeparateSymbols(const TElfFile& f, const std::vector<Elf64_Shdr>& sh, std::vector<TElfSymbol>& out) {
  const std::string debug = SeparateDebugFile(f, sh);
  TElfFile d;
  return !debug.empty() && d.Open(debug) && ReadSymbols(d, d.Sections(), SHT_SYMTAB, out);
}
}  // namespace

bool ReadElfFunctions(const std::string& path, TElfFunctions& out) {
  out = TElfFunctions{};
  TElfFile f;
  if (!f.Open(path)) return false;
  std::uint64_t lowest = ~std::uint64_t(0);
  for (const auto& p : f.Segments())
    if (p.p_type == PT_LOAD && p.p_vaddr < lowest) lowest = p.p_vaddr;
  out.linkBase = lowest == ~std::uint64_t(0) ? 0 : lowest & ~std::uint64_t(0xFFF);

  const std::vector<Elf64_Shdr> sh = f.Sections();
  if (sh.empty()) return true;  // no sections: no symbols
  if (ReadSymbols(f, sh, SHT_SYMTAB, out.symbols)) return true;
  // A stripped system library: the full table often lies in its separate debug file.
  if (ReadSeparateSymbols(f, sh, out.symbols)) return true;
  ReadSymbols(f, sh, SHT_DYNSYM, out.symbols);
  return true;
}

namespace {
// The header of the section `name` in an open file; false when it has none.
bool SectionNamed(const TElfFile& f, const std::vector<Elf64_Shdr>& sh, const char* name, Elf64_Shdr& found) {
  const std::string names = f.SectionNames(sh);
  for (const auto& s : sh)
    if (s.sh_name < names.size() && std::strcmp(names.c_str() + s.sh_name, name) == 0) {
      found = s;
      return true;
    }
  return false;
}
}  // namespace

bool ReadElfSection(const std::string& path, const char* name, std::string* contents) {
  TElfFile f;
  Elf64_Shdr s{};
  if (!f.Open(path) || !SectionNamed(f, f.Sections(), name, s)) return false;
  // A section that passes the end of the file is damaged: not there.
  if (!contents) return s.sh_type == SHT_NOBITS || TElfFile::Within(s.sh_offset, s.sh_size, f.Size());
  return f.SectionBytes(s, *contents);
}

bool FindElfSection(const std::string& path, const char* name, std::uint64_t& offset, std::uint64_t& size) {
  TElfFile f;
  Elf64_Shdr s{};
  if (!f.Open(path) || !SectionNamed(f, f.Sections(), name, s)) return false;
  if (s.sh_type == SHT_NOBITS || !TElfFile::Within(s.sh_offset, s.sh_size, f.Size())) return false;
  offset = s.sh_offset;
  size = s.sh_size;
  return true;
}

}  // namespace dz
