#include "platform/ElfSymbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace dz {

namespace {
template <typename T>
bool ReadAt(std::ifstream& f, std::uint64_t offset, T* out, std::size_t count = 1) {
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
  return static_cast<bool>(f);
}

// The functions of the first table of `type`; false when there is none, or it holds none.
bool ReadSymbols(std::ifstream& f, const std::vector<Elf64_Shdr>& sh, std::uint32_t type, std::vector<TElfSymbol>& out) {
  const Elf64_Shdr* table = nullptr;
  for (const auto& s : sh)
    if (s.sh_type == type) table = &s;
  if (!table || table->sh_link >= sh.size() || table->sh_entsize != sizeof(Elf64_Sym)) return false;
  const Elf64_Shdr& strings = sh[table->sh_link];
  std::string names(strings.sh_size, '\0');
  std::vector<Elf64_Sym> symbols(table->sh_size / sizeof(Elf64_Sym));
  if (!ReadAt(f, strings.sh_offset, names.data(), names.size()) ||
      !ReadAt(f, table->sh_offset, symbols.data(), symbols.size()))
    return false;
  const std::size_t before = out.size();
  for (const auto& s : symbols) {
    const int kind = ELF64_ST_TYPE(s.st_info);
    if ((kind != STT_FUNC && kind != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
    if (s.st_name >= names.size()) continue;
    out.push_back({std::string(names.c_str() + s.st_name), s.st_value, s.st_size, ELF64_ST_BIND(s.st_info) != STB_LOCAL});
  }
  return out.size() > before;
}

// /usr/lib/debug/.build-id/xx/yyyy.debug for the file's build-id note; empty without one.
std::string SeparateDebugFile(std::ifstream& f, const std::vector<Elf64_Shdr>& sh) {
  for (const auto& s : sh) {
    if (s.sh_type != SHT_NOTE || s.sh_size < 16 || s.sh_size > 1024) continue;
    std::string note(s.sh_size, '\0');
    if (!ReadAt(f, s.sh_offset, note.data(), note.size())) continue;
    Elf64_Nhdr nh;
    std::memcpy(&nh, note.data(), sizeof nh);
    const std::size_t descAt = sizeof nh + ((nh.n_namesz + 3) & ~3u);
    if (nh.n_type != NT_GNU_BUILD_ID || nh.n_descsz < 2 || descAt + nh.n_descsz > note.size()) continue;
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < nh.n_descsz; ++i) {
      const auto b = static_cast<unsigned char>(note[descAt + i]);
      id += hex[b >> 4];
      id += hex[b & 15];
    }
    return "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  }
  return {};
}
}  // namespace

bool ReadElfFunctions(const std::string& path, TElfFunctions& out) {
  out = TElfFunctions{};
  std::ifstream f(path, std::ios::binary);
  Elf64_Ehdr eh;
  if (!f || !ReadAt(f, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;

  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  if (eh.e_phnum && !ReadAt(f, eh.e_phoff, ph.data(), ph.size())) return false;
  std::uint64_t lowest = ~std::uint64_t(0);
  for (const auto& p : ph) {
    if (p.p_type == PT_LOAD && p.p_vaddr < lowest) lowest = p.p_vaddr;
  }
  out.linkBase = lowest == ~std::uint64_t(0) ? 0 : lowest & ~std::uint64_t(0xFFF);

  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (eh.e_shnum == 0 || !ReadAt(f, eh.e_shoff, sh.data(), sh.size())) return true;  // no sections: no symbols
  if (ReadSymbols(f, sh, SHT_SYMTAB, out.symbols)) return true;
  // A stripped system library: the full table often lies in its separate debug file.
  if (const std::string debug = SeparateDebugFile(f, sh); !debug.empty()) {
    std::ifstream d(debug, std::ios::binary);
    Elf64_Ehdr deh;
    std::vector<Elf64_Shdr> dsh;
    if (d && ReadAt(d, 0, &deh) && std::memcmp(deh.e_ident, ELFMAG, SELFMAG) == 0 && deh.e_shnum) {
      dsh.resize(deh.e_shnum);
      if (ReadAt(d, deh.e_shoff, dsh.data(), dsh.size()) && ReadSymbols(d, dsh, SHT_SYMTAB, out.symbols)) return true;
    }
  }
  ReadSymbols(f, sh, SHT_DYNSYM, out.symbols);
  return true;
}

bool ReadElfSection(const std::string& path, const char* name, std::string* contents) {
  std::ifstream f(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  f.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (sh.empty() || !f.read(reinterpret_cast<char*>(sh.data()), static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr))) ||
      eh.e_shstrndx >= sh.size())
    return false;
  std::string names(sh[eh.e_shstrndx].sh_size, '\0');
  f.seekg(static_cast<std::streamoff>(sh[eh.e_shstrndx].sh_offset));
  if (!f.read(names.data(), static_cast<std::streamsize>(names.size()))) return false;
  for (const auto& s : sh) {
    if (s.sh_name >= names.size() || std::strcmp(names.c_str() + s.sh_name, name) != 0) continue;
    if (!contents) return true;
    contents->assign(s.sh_size, '\0');
    f.seekg(static_cast<std::streamoff>(s.sh_offset));
    return static_cast<bool>(f.read(contents->data(), static_cast<std::streamsize>(s.sh_size)));
  }
  return false;
}

}  // namespace dz
