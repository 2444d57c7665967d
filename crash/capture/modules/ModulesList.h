#pragma once
// The modules of the process, each with its options, debug data and symbols.
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/options/ModuleOptionsEx.h"
#include "capture/stack/OwnDebugData.h"
#include "capture/stack/StackList.h"

namespace dz {

struct TVaviroFunctionInfo {
  std::string Name;       // as stored (mangled)
  std::uintptr_t Address = 0;
  mutable std::uint32_t Size = 0;  // 0 until known; then computed from the code once
};
using TVaviroFunctionsList = std::vector<TVaviroFunctionInfo>;  // sorted by address

enum class TModuleKind : std::uint8_t { Unknown = 0, Program = 1, Package = 2, Library = 3 };

inline constexpr int CurrentDataVersion = 6101;

struct TVaviroModuleInfo {
  TModuleHandle ModuleHandle = 0;
  std::string FileName;
  std::string FileDescription;
  std::string FileVersion;
  std::uint64_t FileSize = 0;
  // From the symbol tables. An entry the modules list makes reads them on its first
  // lookup (ExportsPending), so that a report opens only the modules its stacks name for
  // them; lookups run one report at a time, under the processing lock.
  mutable TVaviroFunctionsList Exports;
  mutable bool ExportsPending = false;
  TModuleKind ModuleKind = TModuleKind::Unknown;
  int DataVersion = CurrentDataVersion;
  double BuildTime = 0;  // UTC day count, 0 when unknown
  std::unique_ptr<TVaviroModuleOptionsEx> ModuleOptions;
  // The file carries the reporter's data (options, and perhaps debug data); without it
  // ModuleOptions holds defaults, which must never decide where a report goes.
  bool HasReporterData = false;
  std::unique_ptr<TOwnDebugData> DebugData;
  std::unique_ptr<TDZDebugInfoSource> ExternalDebug;
  bool ExternalDebugSought = false;  // the readers were asked (once per entry)
  std::int64_t FileTime = 0;  // modification time in nanoseconds
  std::string DebugPassword;
  bool PasswordValid = false;

  // The symbol tables read, when they are still pending.
  void ReadPendingExports() const;
  // The function whose code holds `address`, or null.
  const TVaviroFunctionInfo* FunctionAt(std::uintptr_t address) const;
  // The nearest symbol at or below `address`, whether or not it covers it (a local
  // function of a stripped library lies between the symbols it exports); null when
  // none lies below.
  const TVaviroFunctionInfo* NearestFunctionBefore(std::uintptr_t address) const;
};

class TVaviroModulesList {
 public:
  // The entry of a module, made on first use; null when the handle names no loaded file.
  TVaviroModuleInfo* ModuleEntry(TModuleHandle handle);
  // The entry of the module holding `address`, or null.
  TVaviroModuleInfo* ModuleEntryOf(std::uintptr_t address);

  // Drops entries of modules no longer loaded, adds the new ones (without their debug
  // data when `quick`) and sorts the list by handle.
  void RefreshModules(bool quick = true);
  // Drops entries whose file changed on disk; they are made again with fresh data.
  void DropChangedModules();

  std::size_t Count() const { return items_.size(); }
  TVaviroModuleInfo& operator[](std::size_t i) { return *items_.at(i); }

  // Fills a new entry's options, data version, build time and (unless quick) debug data.
  using TDataLoader = std::function<void(TVaviroModuleInfo&, bool wantDebugData)>;
  static void SetModuleDataLoader(TDataLoader loader);
  // Filled by the debug-information readers: a reader for a module without own data.
  using TReaderFactory = std::function<std::unique_ptr<TDZDebugInfoSource>(const TVaviroModuleInfo&)>;
  static void SetExternalReaderFactory(TReaderFactory factory);

 private:
  TVaviroModuleInfo* Create(TModuleHandle handle, bool quick);
  // Looks for an external reader for an entry without own debug data, once; an entry
  // made by a quick refresh (or before the readers were installed) gets it on first use.
  static void SeekExternalDebug(TVaviroModuleInfo& info);

  std::vector<std::unique_ptr<TVaviroModuleInfo>> items_;
};

// The process's modules list.
TVaviroModulesList& ModulesList();

// Lets CurrentDidaziZezOptions answer from the modules list (done when the engine starts).
void InstallModulesOptionsLookup();

}  // namespace dz
