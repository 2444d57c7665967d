#include "capture/modules/debuginfo/DwarfModule.h"
#include "capture/modules/debuginfo/DwarfDeclaration.h"
#include "capture/modules/debuginfo/InflatedDebugImage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace dz {

namespace {
// How far back from the nearest range start a lookup looks for a unit whose range
// still reaches the address (ranges of units seldom overlap).
constexpr int OverlapSteps = 64;

std::string StringAttribute(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attribute;
  if (!dwarf_attr_integrate(die, name, &attribute)) return {};
  const char* text = dwarf_formstring(&attribute);
  return text ? text : "";
}

std::uint32_t UnsignedAttribute(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (!dwarf_attr(die, name, &attribute) || dwarf_formudata(&attribute, &value) != 0) return 0;
  return static_cast<std::uint32_t>(std::min<Dwarf_Word>(value, 0xFFFFFFFFu));
}

bool IsFunction(int tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point;
}

// "ns::Cls" of the namespaces and classes that hold the function's declaration.
std::string ScopeOf(Dwarf_Die* die) {
  Dwarf_Die declaration = DeclarationOf(*die);
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes_die(&declaration, &scopes);
  std::string scope;
  for (int i = 1; i < count; ++i) {  // scopes[0] is the declaration itself
    const int tag = dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_namespace && tag != DW_TAG_class_type && tag != DW_TAG_structure_type &&
        tag != DW_TAG_union_type)
      continue;
    const char* name = dwarf_diename(&scopes[i]);
    const std::string part = name ? name : (tag == DW_TAG_namespace ? "(anonymous namespace)" : "");
    scope = scope.empty() ? part : part + "::" + scope;
  }
  std::free(scopes);
  return scope;
}

TDwarfLevel LevelOf(Dwarf_Die* die) {
  TDwarfLevel level;
  level.linkageName = StringAttribute(die, DW_AT_linkage_name);
  if (level.linkageName.empty()) level.linkageName = StringAttribute(die, DW_AT_MIPS_linkage_name);
  level.name = StringAttribute(die, DW_AT_name);
  if (level.linkageName.empty()) level.scope = ScopeOf(die);
  int declLine = 0;
  if (dwarf_decl_line(die, &declLine) == 0 && declLine > 0) level.declLine = static_cast<std::uint32_t>(declLine);
  level.inlined = dwarf_tag(die) == DW_TAG_inlined_subroutine;
  return level;
}

// The file of a DW_AT_call_file index of the compile unit.
std::string CallFile(Dwarf_Die* unit, Dwarf_Die* inlined) {
  Dwarf_Files* files = nullptr;
  std::size_t count = 0;
  Dwarf_Attribute attribute;
  Dwarf_Word index = 0;
  if (!dwarf_attr(inlined, DW_AT_call_file, &attribute) || dwarf_formudata(&attribute, &index) != 0 ||
      dwarf_getsrcfiles(unit, &files, &count) != 0 || index >= count)
    return {};
  const char* name = dwarf_filesrc(files, index, nullptr, nullptr);
  return name ? name : "";
}
}  // namespace

TDwarfModule::~TDwarfModule() {
  if (dwarf_) dwarf_end(dwarf_);
  if (elf_) elf_end(elf_);
  if (fd_ >= 0) close(fd_);
}

namespace {
// Debug sections no lookup here reads: the locations of variables, macros, name and
// address indexes (the compile units are indexed here), call frames (the unwinder reads
// .eh_frame). The debug reader inflates every compressed section it knows when it
// opens a file (a system library's separate debug file compresses them all), so these
// are left out of an inflated image, or renamed in the private mapping, and it passes
// them over.
constexpr const char* UnreadSections[] = {".debug_loclists", ".debug_loc",      ".debug_macro",
                                          ".debug_macinfo",  ".debug_pubnames", ".debug_pubtypes",
                                          ".debug_names",    ".debug_aranges",  ".debug_frame"};

bool IsUnread(const char* name) {
  for (const char* unread : UnreadSections)
    if (std::strcmp(name, unread) == 0) return true;
  return false;
}

bool IsReadDebugSection(const char* name) { return std::strncmp(name, ".debug_", 7) == 0 && !IsUnread(name); }

// Walks the section names; `visit` may change a name in place (a private mapping).
template <typename Visit>
void ForEachSectionName(Elf* elf, Visit visit) {
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return;
  for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section)) != nullptr;) {
    GElf_Shdr header;
    if (!gelf_getshdr(section, &header)) continue;
    if (char* name = elf_strptr(elf, names, header.sh_name)) visit(name);
  }
}

void HideUnreadSections(Elf* elf) {
  ForEachSectionName(elf, [](char* name) {
    if (IsUnread(name)) name[1] = 'X';  // ".Xebug_...": no name the reader knows
  });
}

// A file whose DWARF refers into a shared supplementary file is read from the file
// itself: the reader finds that file by the file's own path.
bool RefersToSupplementaryFile(Elf* elf) {
  bool refers = false;
  ForEachSectionName(elf, [&refers](const char* name) { refers |= std::strcmp(name, ".gnu_debugaltlink") == 0; });
  return refers;
}
}  // namespace

std::unique_ptr<TDwarfModule> TDwarfModule::Open(const std::string& path) {
  std::unique_ptr<TDwarfModule> module(new TDwarfModule);
  module->fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (module->fd_ < 0) return nullptr;
  elf_version(EV_CURRENT);
  module->elf_ = elf_begin(module->fd_, ELF_C_READ_MMAP_PRIVATE, nullptr);
  if (!module->elf_) return nullptr;
  if (!RefersToSupplementaryFile(module->elf_)) module->image_ = InflatedDebugImage(module->elf_, IsReadDebugSection);
  if (!module->image_.empty()) {
    elf_end(module->elf_);
    module->elf_ = elf_memory(reinterpret_cast<char*>(module->image_.data()), module->image_.size());
    if (!module->elf_) return nullptr;
  } else {
    HideUnreadSections(module->elf_);
  }
  module->dwarf_ = dwarf_begin_elf(module->elf_, DWARF_C_READ, nullptr);
  if (!module->dwarf_) return nullptr;
  module->IndexCompileUnits();
  if (module->ranges_.empty()) return nullptr;
  return module;
}

void TDwarfModule::IndexCompileUnits() {
  Dwarf_CU* cu = nullptr;
  Dwarf_Half version = 0;
  std::uint8_t unitType = 0;
  Dwarf_Die unit, sub;
  while (dwarf_get_units(dwarf_, cu, &cu, &version, &unitType, &unit, &sub) == 0) {
    if (dwarf_tag(&unit) != DW_TAG_compile_unit) continue;
    Dwarf_Addr base = 0, low = 0, high = 0;
    for (ptrdiff_t at = 0; (at = dwarf_ranges(&unit, at, &base, &low, &high)) > 0;)
      if (high > low) ranges_.push_back({low, high, dwarf_dieoffset(&unit)});
  }
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.low < b.low; });
}

bool TDwarfModule::UnitOf(std::uint64_t address, std::uint64_t& unitOffset) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](std::uint64_t a, const Range& r) { return a < r.low; });
  for (int step = 0; it != ranges_.begin() && step < OverlapSteps; ++step) {
    --it;
    if (address < it->high) {
      unitOffset = it->unit;
      return true;
    }
  }
  return false;
}

bool TDwarfModule::Lookup(std::uint64_t address, TDwarfAnswer& answer) {
  std::lock_guard<std::mutex> hold(lock_);
  answer = TDwarfAnswer{};
  std::uint64_t unitOffset = 0;
  Dwarf_Die unit;
  if (!UnitOf(address, unitOffset) || !dwarf_offdie(dwarf_, unitOffset, &unit)) return false;
  if (const char* name = dwarf_diename(&unit)) answer.compileUnit = name;
  if (Dwarf_Line* line = dwarf_getsrc_die(&unit, address)) {
    int number = 0;
    dwarf_lineno(line, &number);
    answer.line = number > 0 ? static_cast<std::uint32_t>(number) : 0;
    if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) answer.file = file;
  }

  // The innermost scope, then the chain of scopes that physically holds it: inlined
  // instances inside the function they were inlined into.
  Dwarf_Die* scopes = nullptr;
  const int found = dwarf_getscopes(&unit, address, &scopes);
  if (found <= 0) {
    std::free(scopes);
    return true;
  }
  Dwarf_Die innermost = scopes[0];
  std::free(scopes);
  scopes = nullptr;
  const int count = dwarf_getscopes_die(&innermost, &scopes);
  std::string file = answer.file;
  std::uint32_t line = answer.line;
  for (int i = 0; i < count; ++i) {
    Dwarf_Die* die = &scopes[i];
    if (!IsFunction(dwarf_tag(die))) continue;
    TDwarfLevel level = LevelOf(die);
    level.file = file;
    level.line = line;
    const bool inlined = level.inlined;
    if (inlined) {  // the next level's line is this call's
      file = CallFile(&unit, die);
      line = UnsignedAttribute(die, DW_AT_call_line);
    }
    answer.levels.push_back(std::move(level));
    if (!inlined) break;
  }
  std::free(scopes);
  return true;
}

std::shared_ptr<TDwarfModule> OpenDwarfModule(const std::string& path) {
  static std::mutex& lock = *new std::mutex;
  // Never destroyed: reports are made during exit too.
  static auto& cache = *new std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<TDwarfModule>>;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return nullptr;
  const auto key = std::make_pair(path, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  std::lock_guard<std::mutex> hold(lock);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, std::shared_ptr<TDwarfModule>(TDwarfModule::Open(path))).first;
  return it->second;
}

}  // namespace dz
