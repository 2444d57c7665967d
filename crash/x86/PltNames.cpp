/*
 * Names the procedure-linkage stubs of a 64-bit ELF file by reading the file through pread in
 * bounded pieces rather than mapping it whole. Load checks the header and section names, SlotNames
 * maps each global-offset-table slot filled by a jump-slot or global-data relocation to its symbol
 * name, and NameStubs decodes the stub sections, keeping every jmp [rip+disp32] whose slot has a
 * name. TPltNames builds that map once per file. TLoadedStubNames maps a runtime address to its
 * module, loads that module's names on first use and keeps them, and converts the address to a
 * link-time address before the lookup.
 */
#include "x86/PltNames.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/Modules.h"

#include "x86/CodeMemory.h"
#include "x86/InstructionLength.h"

namespace dz {

namespace {
// The parts of an ELF file the stub names need, read piece by piece: the report may be
// made from a small reserve of memory, which a whole program file would exhaust.
constexpr std::uint64_t MostSectionBytes = 16u << 20;

// Owns the open descriptor, so every early return from Load still closes it when the object is
// destroyed; copies are deleted so the descriptor is closed once.
struct TElfFile {
  int fd = -1;
  std::uint64_t size = 0;
  Elf64_Ehdr header{};
  std::vector<Elf64_Shdr> sections;
  std::string names;

  TElfFile() = default;
  TElfFile(const TElfFile&) = delete;
  TElfFile& operator=(const TElfFile&) = delete;
  ~TElfFile() {
    if (fd >= 0) close(fd);
  }
  bool Read(std::uint64_t offset, std::size_t count, void* to) const {
    // The range check is written as count > size - offset so that offset + count can never wrap
    // around.
    if (offset > size || count > size - offset) return false;
    auto* bytes = static_cast<char*>(to);
    // pread may return fewer bytes than asked, so the loop continues until all are read; zero (end
    // of file) or an error fails the whole read.
    while (count > 0) {
      const ssize_t n = pread(fd, bytes, count, static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes += n, offset += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // strcmp cannot run past the table because Load requires the names to end in a NUL and every
  // sh_name to be inside them; the first section with a matching name wins.
  const Elf64_Shdr* Section(const char* name) const {
    for (const Elf64_Shdr& s : sections)
      if (std::strcmp(names.c_str() + s.sh_name, name) == 0) return &s;
    return nullptr;
  }
  // The contents of a section, empty when it lies outside the file or is too large.
  std::string Contents(const Elf64_Shdr* s) const {
    // A NOBITS section has no bytes in the file, and the size cap keeps one large section from
    // exhausting the reserve.
    if (!s || s->sh_type == SHT_NOBITS || s->sh_size > MostSectionBytes) return {};
    std::string bytes(static_cast<std::size_t>(s->sh_size), '\0');
    return Read(s->sh_offset, bytes.size(), bytes.data()) ? bytes : std::string();
  }
};

bool Load(const std::string& path, TElfFile& f) {
  f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (f.fd < 0 || fstat(f.fd, &st) != 0) return false;
  f.size = static_cast<std::uint64_t>(st.st_size);
  Elf64_Ehdr& eh = f.header;
  if (!f.Read(0, sizeof eh, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  // The header array is read as Elf64_Shdr records, so a different entry size is refused; the
  // name-table index must name an existing section.
  if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
  f.sections.resize(eh.e_shnum);
  // e_shnum is 16 bits, so this read is bounded by 65535 headers.
  if (!f.Read(eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr), f.sections.data())) return false;
  f.names = f.Contents(&f.sections[eh.e_shstrndx]);
  if (f.names.empty() || f.names.back() != '\0') return false;
  for (const Elf64_Shdr& s : f.sections)
    if (s.sh_name >= f.names.size()) return false;
  return true;
}

// Rounds down to a 4 KiB page by clearing the low 12 bits; for example, a lowest PT_LOAD at
// 0x400040 gives 0x400000. No loadable segment gives 0, and an unreadable program header ends the
// scan with what was found so far.
std::uint64_t LowestLoad(const TElfFile& f) {
  const Elf64_Ehdr& eh = f.header;
  std::uint64_t lowest = ~std::uint64_t(0);
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (!f.Read(eh.e_phoff + i * sizeof(Elf64_Phdr), sizeof ph, &ph)) break;
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
  }
  return lowest == ~std::uint64_t(0) ? 0 : lowest & ~std::uint64_t(0xFFF);
}

// The symbol names of the GOT slots that the dynamic relocations of a table fill.
void SlotNames(const TElfFile& f, const char* table, std::map<std::uint64_t, std::string>& slots) {
  const Elf64_Shdr* rela = f.Section(table);
  if (!rela || rela->sh_entsize != sizeof(Elf64_Rela) || rela->sh_link >= f.sections.size()) return;
  const Elf64_Shdr& symtab = f.sections[rela->sh_link];
  if (symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= f.sections.size()) return;
  const std::string relocations = f.Contents(rela), symbols = f.Contents(&symtab),
                    strings = f.Contents(&f.sections[symtab.sh_link]);
  for (std::size_t at = 0; at + sizeof(Elf64_Rela) <= relocations.size(); at += sizeof(Elf64_Rela)) {
    Elf64_Rela r;
    std::memcpy(&r, relocations.data() + at, sizeof r);
    const auto type = ELF64_R_TYPE(r.r_info);
    const std::uint64_t index = ELF64_R_SYM(r.r_info);
    // Symbol index 0 is the null symbol, and an index whose record would end past the table is
    // skipped.
    if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) || index == 0 ||
        (index + 1) * sizeof(Elf64_Sym) > symbols.size())
      continue;
    Elf64_Sym s;
    std::memcpy(&s, symbols.data() + index * sizeof(Elf64_Sym), sizeof s);
    if (s.st_name >= strings.size()) continue;
    // strnlen keeps the name inside the string table even when the final NUL is missing.
    const std::string name(strings.data() + s.st_name, strnlen(strings.data() + s.st_name, strings.size() - s.st_name));
    // emplace never replaces an existing entry, so a slot named by .rela.plt, which is read first,
    // keeps that name.
    if (!name.empty()) slots.emplace(r.r_offset, name);
  }
}

// Every jmp [rip+disp32] of a stub section, named by the slot it reads. A stub starts at
// the jump, or at the endbr64 right before it.
void NameStubs(const TElfFile& f, const char* section, const std::map<std::uint64_t, std::string>& slots,
               std::map<std::uint64_t, std::string>& names) {
  const Elf64_Shdr* s = f.Section(section);
  // A missing section gives empty contents, so the loop never runs and s is never dereferenced.
  const std::string code = f.Contents(s);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
  static const std::uint8_t endbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
  for (std::size_t at = 0; at < code.size();) {
    TInstruction ins;
    if (!DecodeInstruction(bytes + at, code.size() - at, TCodeMode::Bits64, ins)) {
      // Bytes that do not decode are skipped one at a time so the scan can resynchronise on the
      // next stub.
      ++at;
      continue;
    }
    if (ins.map == 0 && ins.opcode == 0xFF && ins.modrm == 0x25 && ins.dispOffset > 0) {
      // The slot is the address after the jump plus the signed displacement; for example, sh_addr
      // 0x1020, at 0x10, length 6 and disp 0x2FE2 give 0x1020 + 0x10 + 6 + 0x2FE2 = 0x4018.
      const std::uint64_t slot = s->sh_addr + at + static_cast<std::uint64_t>(ins.length) +
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(Rel32(bytes + at + ins.dispOffset)));
      const auto it = slots.find(slot);
      const bool marked = at >= 4 && std::memcmp(bytes + at - 4, endbr64, 4) == 0;
      // A stub marked with endbr64 is keyed at the marker, four bytes before the jump, because
      // that is where calls enter.
      if (it != slots.end()) names[s->sh_addr + at - (marked ? 4 : 0)] = it->second + "@plt";
    }
    at += static_cast<std::size_t>(ins.length);
  }
}
}  // namespace

TPltNames::TPltNames(const std::string& path) {
  TElfFile f;
  // A file that fails to load leaves no names and a link base of 0.
  if (!Load(path, f)) return;
  linkBase_ = LowestLoad(f);
  std::map<std::uint64_t, std::string> slots;
  SlotNames(f, ".rela.plt", slots);
  SlotNames(f, ".rela.dyn", slots);
  // All three stub sections are scanned with the same slot map; a section that is absent
  // contributes nothing.
  for (const char* section : {".plt", ".plt.sec", ".plt.got"}) NameStubs(f, section, slots, names_);
}

std::string TPltNames::NameAt(std::uint64_t linkAddress) const {
  const auto it = names_.find(linkAddress);
  return it == names_.end() ? std::string() : it->second;
}

std::string TLoadedStubNames::NameAt(std::uintptr_t address) {
  const TModuleHandle base = ModuleOfAddress(reinterpret_cast<const void*>(address));
  // An address outside any known module has no name.
  if (!base) return {};
  auto& names = modules_[base];
  // The entry is created even when the file has no stubs, so each module's file is read only once.
  if (!names) names = std::make_unique<TPltNames>(ModuleFileName(base));
  if (names->Count() == 0) return {};
  // Runtime minus module base plus link base gives the link address; for example, base
  // 0x7F0000000000, address base + 0x1030 and link base 0 look up 0x1030.
  return names->NameAt(address - base + names->LinkBase());
}

}  // namespace dz
