/*
 * Builds the module list of another process from its memory map: each ELF file first mapped at
 * file offset 0 becomes one entry with its file facts, version, symbols rebased into the process
 * and the reporter's data. Once all are added, each module gets the span of its mappings for
 * ModuleOf, and each executable segment records its module's eh_frame header address for
 * FrameHeaderFor, the unwinder's lookup.
 */
#include "guardian/RemoteModules.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "capture/modules/ModuleDataLoader.h"
#include "capture/modules/debuginfo/DebugInfoReaders.h"
#include "platform/ElfFile.h"
#include "platform/ElfSymbols.h"
#include "platform/FileVersionInfo.h"

namespace dz {

namespace {
// The load base at link time: the lowest PT_LOAD address, page-aligned.
std::uint64_t LinkBase(const std::vector<Elf64_Phdr>& segments) {
  std::uint64_t lowest = ~std::uint64_t{0};
  for (const Elf64_Phdr& p : segments)
    if (p.p_type == PT_LOAD) lowest = std::min<std::uint64_t>(lowest, p.p_vaddr);
  // Example: LOAD segments at 0x400000 and 0x600e10 give 0x400000; no LOAD segment gives 0.
  return lowest == ~std::uint64_t{0} ? 0 : lowest & ~std::uint64_t{0xFFF};
}

// Of several names at one address the lookups take the last: a global name, fewer
// leading underscores, then the shorter one.
std::tuple<bool, int, int> NamePreference(const TElfSymbol& s) {
  // Example: at one address "memcpy" (global) scores (true, 0, -6) and "__GI_memcpy" (local)
  // scores (false, -102, -11), so memcpy sorts last and is the name taken.
  const int internal = s.name.rfind("__GI_", 0) == 0 ? 1 : 0;
  const auto underscores = static_cast<int>(s.name.find_first_not_of('_'));
  return {s.global, -(internal * 100 + underscores), -static_cast<int>(s.name.size())};
}

// The symbols at their addresses in the process. A symbol without a size gets one byte:
// its code lies in the other process, where FunctionAt could not measure it.
void ReadSymbols(TVaviroModuleInfo& m) {
  TElfFunctions elf;
  if (!ReadElfFunctions(m.FileName, elf)) return;
  std::stable_sort(elf.symbols.begin(), elf.symbols.end(), [](const TElfSymbol& a, const TElfSymbol& b) {
    return a.value != b.value ? a.value < b.value : NamePreference(a) < NamePreference(b);
  });
  m.Exports.reserve(elf.symbols.size());
  // Rebased by the load bias: a symbol at 0x1130 in a library linked at 0 and loaded at
  // 0x7f0000000000 lands at 0x7f0000001130.
  for (const TElfSymbol& s : elf.symbols)
    m.Exports.push_back({s.name, m.ModuleHandle + static_cast<std::uintptr_t>(s.value - elf.linkBase),
                         static_cast<std::uint32_t>(s.size ? s.size : 1)});
}
}  // namespace

TRemoteModules::TRemoteModules(const std::vector<TRemoteMapping>& maps, const std::string& program) {
  for (const TRemoteMapping& m : maps) {
    // Skips anonymous and pseudo mappings and a file's later segments; the first mapping at offset
    // 0 gives the handle, and each path is added once.
    if (m.path.empty() || m.path[0] != '/' || m.offset != 0) continue;
    const auto known = std::find_if(modules_.begin(), modules_.end(), [&](const auto& x) { return x->FileName == m.path; });
    if (known == modules_.end()) Add(m.path, m.start, program);
  }
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    // A module's span runs from its handle to the highest end of its file's mappings at or above
    // it; spans_ is filled after every Add, so its index matches modules_.
    std::uintptr_t high = modules_[i]->ModuleHandle;
    for (const TRemoteMapping& m : maps)
      if (m.path == modules_[i]->FileName && m.start >= modules_[i]->ModuleHandle) high = std::max(high, m.end);
    spans_.emplace_back(modules_[i]->ModuleHandle, high);
  }
  std::sort(code_.begin(), code_.end(), [](const TCode& a, const TCode& b) { return a.start < b.start; });
}

void TRemoteModules::Add(const std::string& path, std::uintptr_t handle, const std::string& program) {
  TElfFile elf;
  if (!elf.Open(path)) return;  // a data file mapped whole, not a module
  auto info = std::make_unique<TVaviroModuleInfo>();
  info->ModuleHandle = handle;
  info->FileName = path;
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0) {
    info->FileTime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info->FileSize = static_cast<std::uint64_t>(st.st_size);
  }
  const TFileVersionInfo version = ReadFileVersionInfo(path);
  info->FileDescription = version.Description;
  info->FileVersion = version.Version;
  info->ModuleKind = path == program ? TModuleKind::Program : TModuleKind::Library;
  ReadSymbols(*info);
  LoadModuleData(*info, true);
  modules_.push_back(std::move(info));
  AddCode(path, handle);
}

void TRemoteModules::AddCode(const std::string& path, std::uintptr_t handle) {
  TElfFile elf;
  if (!elf.Open(path)) return;
  const std::vector<Elf64_Phdr> segments = elf.Segments();
  // Example: handle 0x555555554000 and link base 0 give that bias, and an eh_frame header at
  // 0x2004 lies at 0x555555556004; a file without PT_GNU_EH_FRAME adds no code range.
  const std::uintptr_t bias = handle - static_cast<std::uintptr_t>(LinkBase(segments));
  std::uintptr_t header = 0;
  for (const Elf64_Phdr& p : segments)
    if (p.p_type == PT_GNU_EH_FRAME) header = bias + static_cast<std::uintptr_t>(p.p_vaddr);
  if (!header) return;
  for (const Elf64_Phdr& p : segments)
    if (p.p_type == PT_LOAD && (p.p_flags & PF_X))
      code_.push_back({bias + static_cast<std::uintptr_t>(p.p_vaddr),
                       bias + static_cast<std::uintptr_t>(p.p_vaddr + p.p_memsz), header, modules_.size() - 1});
}

std::uintptr_t TRemoteModules::FrameHeaderFor(std::uintptr_t pc) const {
  // The last range starting at or below pc is the only one that can hold it; a pc before every
  // range or past that range's end gives 0.
  auto c = std::upper_bound(code_.begin(), code_.end(), pc, [](std::uintptr_t a, const TCode& x) { return a < x.start; });
  if (c == code_.begin()) return 0;
  --c;
  return pc < c->end ? c->header : 0;
}

TVaviroModuleInfo* TRemoteModules::ModuleOf(std::uintptr_t address) {
  for (std::size_t i = 0; i < modules_.size(); ++i)
    if (address >= spans_[i].first && address < spans_[i].second) return modules_[i].get();
  return nullptr;
}

TVaviroModuleInfo* TRemoteModules::Program() {
  for (auto& m : modules_)
    if (m->ModuleKind == TModuleKind::Program) return m.get();
  return nullptr;
}

void TRemoteModules::SeekExternalDebug(TVaviroModuleInfo& module) {
  // Marked sought before the reader is made, so a module for which no reader is made is not sought
  // again.
  if (module.DebugData || module.ExternalDebugSought) return;
  module.ExternalDebugSought = true;
  module.ExternalDebug = CreateExternalReader(module);
}

}  // namespace dz
