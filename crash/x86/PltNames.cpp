#include "x86/PltNames.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/Modules.h"

#include "x86/CodeMemory.h"
#include "x86/InstructionLength.h"

namespace dz {

namespace {
struct TElfFile {
  std::string bytes;
  std::vector<Elf64_Shdr> sections;
  const char* names = nullptr;

  const Elf64_Shdr* Section(const char* name) const {
    for (const Elf64_Shdr& s : sections)
      if (std::strcmp(names + s.sh_name, name) == 0) return &s;
    return nullptr;
  }
  // The contents of a section, empty when it lies outside the file.
  std::string_view Contents(const Elf64_Shdr* s) const {
    if (!s || s->sh_type == SHT_NOBITS || s->sh_offset > bytes.size() || s->sh_size > bytes.size() - s->sh_offset)
      return {};
    return std::string_view(bytes).substr(s->sh_offset, s->sh_size);
  }
};

bool Load(const std::string& path, TElfFile& f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  if (f.bytes.size() < sizeof eh || std::memcmp(f.bytes.data(), ELFMAG, SELFMAG) != 0 ||
      f.bytes[EI_CLASS] != ELFCLASS64)
    return false;
  std::memcpy(&eh, f.bytes.data(), sizeof eh);
  if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > f.bytes.size() ||
      eh.e_shnum * sizeof(Elf64_Shdr) > f.bytes.size() - eh.e_shoff || eh.e_shstrndx >= eh.e_shnum)
    return false;
  f.sections.resize(eh.e_shnum);
  std::memcpy(f.sections.data(), f.bytes.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  const std::string_view names = f.Contents(&f.sections[eh.e_shstrndx]);
  if (names.empty() || names.back() != '\0') return false;
  for (const Elf64_Shdr& s : f.sections)
    if (s.sh_name >= names.size()) return false;
  f.names = names.data();
  return true;
}

std::uint64_t LowestLoad(const TElfFile& f) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.bytes.data(), sizeof eh);
  std::uint64_t lowest = ~std::uint64_t(0);
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    const std::uint64_t at = eh.e_phoff + i * sizeof(Elf64_Phdr);
    if (at + sizeof(Elf64_Phdr) > f.bytes.size()) break;
    Elf64_Phdr ph;
    std::memcpy(&ph, f.bytes.data() + at, sizeof ph);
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
  const std::string_view relocations = f.Contents(rela), symbols = f.Contents(&symtab),
                         strings = f.Contents(&f.sections[symtab.sh_link]);
  for (std::size_t at = 0; at + sizeof(Elf64_Rela) <= relocations.size(); at += sizeof(Elf64_Rela)) {
    Elf64_Rela r;
    std::memcpy(&r, relocations.data() + at, sizeof r);
    const auto type = ELF64_R_TYPE(r.r_info);
    const std::uint64_t index = ELF64_R_SYM(r.r_info);
    if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) || index == 0 ||
        (index + 1) * sizeof(Elf64_Sym) > symbols.size())
      continue;
    Elf64_Sym s;
    std::memcpy(&s, symbols.data() + index * sizeof(Elf64_Sym), sizeof s);
    if (s.st_name >= strings.size()) continue;
    const std::string name(strings.data() + s.st_name, strnlen(strings.data() + s.st_name, strings.size() - s.st_name));
    if (!name.empty()) slots.emplace(r.r_offset, name);
  }
}

// Every jmp [rip+disp32] of a stub section, named by the slot it reads. A stub starts at
// the jump, or at the endbr64 right before it.
void NameStubs(const TElfFile& f, const char* section, const std::map<std::uint64_t, std::string>& slots,
               std::map<std::uint64_t, std::string>& names) {
  const Elf64_Shdr* s = f.Section(section);
  const std::string_view code = f.Contents(s);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
  static const std::uint8_t endbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
  for (std::size_t at = 0; at < code.size();) {
    TInstruction ins;
    if (!DecodeInstruction(bytes + at, code.size() - at, TCodeMode::Bits64, ins)) {
      ++at;
      continue;
    }
    if (ins.map == 0 && ins.opcode == 0xFF && ins.modrm == 0x25 && ins.dispOffset > 0) {
      const std::uint64_t slot = s->sh_addr + at + static_cast<std::uint64_t>(ins.length) +
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(Rel32(bytes + at + ins.dispOffset)));
      const auto it = slots.find(slot);
      const bool marked = at >= 4 && std::memcmp(bytes + at - 4, endbr64, 4) == 0;
      if (it != slots.end()) names[s->sh_addr + at - (marked ? 4 : 0)] = it->second + "@plt";
    }
    at += static_cast<std::size_t>(ins.length);
  }
}
}  // namespace

TPltNames::TPltNames(const std::string& path) {
  TElfFile f;
  if (!Load(path, f)) return;
  linkBase_ = LowestLoad(f);
  std::map<std::uint64_t, std::string> slots;
  SlotNames(f, ".rela.plt", slots);
  SlotNames(f, ".rela.dyn", slots);
  for (const char* section : {".plt", ".plt.sec", ".plt.got"}) NameStubs(f, section, slots, names_);
}

std::string TPltNames::NameAt(std::uint64_t linkAddress) const {
  const auto it = names_.find(linkAddress);
  return it == names_.end() ? std::string() : it->second;
}

std::string TLoadedStubNames::NameAt(std::uintptr_t address) {
  const TModuleHandle base = ModuleOfAddress(reinterpret_cast<const void*>(address));
  if (!base) return {};
  auto& names = modules_[base];
  if (!names) names = std::make_unique<TPltNames>(ModuleFileName(base));
  if (names->Count() == 0) return {};
  return names->NameAt(address - base + names->LinkBase());
}

}  // namespace dz
