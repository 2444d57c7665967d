/*
 * Keeps one entry per loaded module of the process. Each entry holds file details, options and
 * debug data filled through a settable loader, and symbols read lazily on the first lookup. The
 * loader and the external debug-reader factory live in function-local statics that Create and
 * SeekExternalDebug consult. Entries are made on demand by ModuleEntry or in bulk by
 * RefreshModules, and DropChangedModules removes stale ones so they are made again. Symbol lookups
 * rely on Exports being sorted by address, with the preferred name last among the names at one
 * address.
 */
#include "capture/modules/ModulesList.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "platform/ElfSymbols.h"
#include "platform/FileVersionInfo.h"
#include "x86/InstructionLength.h"

namespace dz {

namespace {
TVaviroModulesList::TDataLoader& Loader() {
  static TVaviroModulesList::TDataLoader loader;
  return loader;
}
TVaviroModulesList::TReaderFactory& Readers() {
  static TVaviroModulesList::TReaderFactory factory;
  return factory;
}

// Modification time is in nanoseconds so that rewrites within one second still differ.
bool FileStatus(const std::string& path, std::int64_t& time, std::uint64_t& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  time = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
}  // namespace

namespace {
// Of several names at one address the lookups take the last: the best known one.
std::tuple<bool, int, int> NamePreference(const TElfSymbol& s) {
  // "__GI_raise" as a local gives (false, −102, −10) and "raise" as a global gives (true, 0, −5).
  // Ascending order therefore puts "raise" after it, where the lookups find it.
  const int internal = s.name.rfind("__GI_", 0) == 0 ? 1 : 0;
  const auto underscores = static_cast<int>(s.name.find_first_not_of('_'));
  return {s.global, -(internal * 100 + underscores), -static_cast<int>(s.name.size())};
}
}  // namespace

void TVaviroModuleInfo::ReadPendingExports() const {
  if (!ExportsPending) return;
  // Cleared first, so a file whose symbols cannot be read is not retried on every lookup.
  ExportsPending = false;
  TElfFunctions elf;
  if (!ReadElfFunctions(FileName, elf)) return;
  // A global name before a local one ("raise" before "__GI_raise"), fewer leading
  // underscores, then shorter.
  std::stable_sort(elf.symbols.begin(), elf.symbols.end(), [](const TElfSymbol& a, const TElfSymbol& b) {
    return a.value != b.value ? a.value < b.value : NamePreference(a) < NamePreference(b);
  });
  Exports.reserve(elf.symbols.size());
  // Symbol values are relative to the link base; adding the module handle gives run-time
  // addresses.
  for (const TElfSymbol& s : elf.symbols)
    Exports.push_back({s.name, ModuleHandle + static_cast<std::uintptr_t>(s.value - elf.linkBase),
                       static_cast<std::uint32_t>(s.size)});
}

const TVaviroFunctionInfo* TVaviroModuleInfo::FunctionAt(std::uintptr_t address) const {
  ReadPendingExports();
  auto it = std::upper_bound(Exports.begin(), Exports.end(), address,
                             [](std::uintptr_t a, const TVaviroFunctionInfo& f) { return a < f.Address; });
  // The nearest symbol below may be a small one inside a larger function; look a
  // little further back for the one that holds the address.
  for (int steps = 0; it != Exports.begin() && steps < 16; ++steps) {
    --it;
    if (it->Size == 0) {
      // The length is measured from the code at most once per symbol; when it cannot be measured,
      // 1 is kept so it is not measured again.
      const int length = RoutineLength(reinterpret_cast<const void*>(it->Address), 1 << 20);
      it->Size = length > 0 ? static_cast<std::uint32_t>(length) : 1;
    }
    if (address < it->Address + it->Size) return &*it;
  }
  return nullptr;
}

const TVaviroFunctionInfo* TVaviroModuleInfo::NearestFunctionBefore(std::uintptr_t address) const {
  ReadPendingExports();
  auto it = std::upper_bound(Exports.begin(), Exports.end(), address,
                             [](std::uintptr_t a, const TVaviroFunctionInfo& f) { return a < f.Address; });
  // upper_bound gives the first symbol above address; the one before it lies at or below.
  return it == Exports.begin() ? nullptr : &*std::prev(it);
}

void TVaviroModulesList::SetModuleDataLoader(TDataLoader loader) { Loader() = std::move(loader); }

void TVaviroModulesList::SetExternalReaderFactory(TReaderFactory factory) { Readers() = std::move(factory); }

TVaviroModuleInfo* TVaviroModulesList::Create(TModuleHandle handle, bool quick) {
  auto info = std::make_unique<TVaviroModuleInfo>();
  info->ModuleHandle = handle;
  info->FileName = ModuleFileName(handle);
  // A handle with no file name yields no entry, and nothing is added to the list.
  if (info->FileName.empty()) return nullptr;
  // When stat fails, the kind stays Unknown and the file time stays 0, so DropChangedModules later
  // drops the entry.
  if (FileStatus(info->FileName, info->FileTime, info->FileSize)) {
    const TFileVersionInfo version = ReadFileVersionInfo(info->FileName);
    info->FileDescription = version.Description;
    info->FileVersion = version.Version;
    info->ModuleKind = info->FileName == ExecutablePath() ? TModuleKind::Program : TModuleKind::Library;
  }
  info->ExportsPending = true;
  // A loader asked with quick skips debug data; without a loader the entry has only default
  // options.
  if (Loader()) {
    Loader()(*info, !quick);
  } else {
    info->ModuleOptions = std::make_unique<TVaviroModuleOptionsEx>(info->FileName);
  }
  // A quick entry seeks its external reader later, on its first ModuleEntry call.
  if (!quick) SeekExternalDebug(*info);
  items_.push_back(std::move(info));
  return items_.back().get();
}

void TVaviroModulesList::SeekExternalDebug(TVaviroModuleInfo& info) {
  // An entry with own debug data never asks the readers, and any other entry asks at most once.
  if (info.DebugData || info.ExternalDebugSought || !Readers()) return;
  info.ExternalDebugSought = true;
  info.ExternalDebug = Readers()(info);
}

TVaviroModuleInfo* TVaviroModulesList::ModuleEntry(TModuleHandle handle) {
  if (!handle) return nullptr;
  for (auto& item : items_)
    if (item->ModuleHandle == handle) {
      SeekExternalDebug(*item);
      return item.get();
    }
  // An entry made here is never quick, so its debug data is loaded.
  return Create(handle, false);
}

TVaviroModuleInfo* TVaviroModulesList::ModuleEntryOf(std::uintptr_t address) {
  return ModuleEntry(ModuleOfAddress(reinterpret_cast<const void*>(address)));
}

void TVaviroModulesList::RefreshModules(bool quick) {
  const std::vector<TLoadedModule> loaded = LoadedModules();
  // Stale entries are removed before new ones are added, so a handle reused by a newly loaded file
  // is loaded afresh.
  std::erase_if(items_, [&](const auto& item) {
    return std::none_of(loaded.begin(), loaded.end(), [&](const TLoadedModule& m) { return m.handle == item->ModuleHandle; });
  });
  for (const TLoadedModule& m : loaded)
    if (std::none_of(items_.begin(), items_.end(), [&](const auto& item) { return item->ModuleHandle == m.handle; }))
      Create(m.handle, quick);
  // Create appends, so the list is sorted again; ModuleEntry searches linearly and does not need
  // the order.
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a->ModuleHandle < b->ModuleHandle; });
}

void TVaviroModulesList::DropChangedModules() {
  std::erase_if(items_, [](const auto& item) {
    std::int64_t time = 0;
    std::uint64_t size = 0;
    // Only the time is compared, so a file rewritten with the same timestamp keeps its entry.
    return !FileStatus(item->FileName, time, size) || time != item->FileTime;
  });
}

TVaviroModulesList& ModulesList() {
  static TVaviroModulesList& list = *new TVaviroModulesList;  // never destroyed: failures may come during exit
  return list;
}

void InstallModulesOptionsLookup() {
  SetModuleOptionsLookup([](TModuleHandle handle) -> TVaviroModuleOptions* {
    TVaviroModuleInfo* entry = ModulesList().ModuleEntry(handle);
    // Null when the handle names no loaded file, since ModuleEntry then makes no entry.
    return entry ? entry->ModuleOptions.get() : nullptr;
  });
}

}  // namespace dz
