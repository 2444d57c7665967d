#include "guardian/RemoteResolver.h"

#include <cstdio>

#include "capture/modules/AddressResolver.h"
#include "capture/stack/RoutineNames.h"

namespace dz {

namespace {
std::string FilePartOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEntryKind KindFor(const TStackEntry& e) {
  if (e.SourceLine) return TEntryKind::Line;
  if (!e.UnitText.empty()) return TEntryKind::UnitNoLine;
  if (!e.RoutineText.empty()) return TEntryKind::RoutineOnly;
  return e.Module ? TEntryKind::ModuleOnly : TEntryKind::Hidden;
}

void FillFromLocation(const TDZLocationInfo& info, TStackEntry& entry) {
  entry.UnitText = FilePartOf(info.SourceFile.empty() ? info.UnitFile : info.SourceFile);
  const TRoutineName name = SplitQualifiedName(info.RoutineName, entry.UnitText);
  entry.ClassText = name.className;
  entry.RoutineText = name.routine;
  entry.SourceLine = info.SourceLine;
  entry.RoutineLine = info.RoutineLine;
  entry.Kind = KindFor(entry);
}

void FillFromOwn(const TOwnLocation& location, TStackEntry& entry) {
  entry.UnitText = location.unit;
  entry.ClassText = location.className;
  entry.RoutineText = location.routine;
  entry.SourceLine = location.sourceLine;
  entry.RoutineLine = location.routineLine;
  entry.Kind = TEntryKind::Line;
}

// The crash reporter's own frames show without names, as in a report made in-process.
void HideOwn(TStackEntry& e) {
  if (!IsCrashReporterUnit(e.UnitText)) return;
  e.UnitText.clear();
  e.ClassText.clear();
  e.RoutineText.clear();
  e.SourceLine = e.RoutineLine = 0;
  e.Kind = TEntryKind::ModuleOnly;
}

bool FromSymbols(const TVaviroModuleInfo& module, std::uintptr_t address, TStackEntry& entry) {
  TRoutineName name;
  if (const TVaviroFunctionInfo* f = module.FunctionAt(address); f && DecodeSymbolName(f->Name, name)) {
    entry.UnitText = name.unit;
    entry.ClassText = name.className;
    entry.RoutineText = name.routine;
    entry.Kind = KindFor(entry);
    return true;
  }
  // Inside a library's local function: the nearest symbol below, with the distance.
  if (const TVaviroFunctionInfo* f = module.NearestFunctionBefore(address);
      f && module.ModuleKind == TModuleKind::Library && DecodeSymbolName(f->Name, name)) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(address - f->Address));
    entry.UnitText = name.unit;
    entry.ClassText = name.className;
    entry.RoutineText = name.routine + offset;
    entry.Kind = KindFor(entry);
    return true;
  }
  return false;
}
}  // namespace

void TRemoteResolver::Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                              TStackEntry& entry) {
  entry = TStackEntry{};
  TVaviroModuleInfo* module = modules_.ModuleOf(address);
  entry.Module = module;
  entry.Thread = thread;
  entry.Live = live;
  entry.AtFailure = atFailure;
  entry.CodeAddress = address;
  if (!module) return;
  TOwnLocation location;
  if (module->DebugData && module->DebugData->Lookup(module->ModuleHandle, address, memory_, location)) {
    FillFromOwn(location, entry);
    return HideOwn(entry);
  }
  TRemoteModules::SeekExternalDebug(*module);
  TDZLocationInfo info;
  if (module->ExternalDebug && module->ExternalDebug->GetLocation(address, info) && !info.RoutineName.empty()) {
    FillFromLocation(info, entry);
    return HideOwn(entry);
  }
  if (!FromSymbols(*module, address, entry)) entry.Kind = TEntryKind::ModuleOnly;
}

void TRemoteResolver::ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                                   std::vector<TStackEntry>& entries) {
  entries.assign(1, TStackEntry{});
  Resolve(address, thread, atFailure, live, entries.front());
  const TStackEntry first = entries.front();  // the vector grows below: no reference into it
  if (first.Kind != TEntryKind::Line || !first.Module) return;
  const TVaviroModuleInfo& module = *first.Module;
  std::vector<TStackEntry> callers;
  if (module.DebugData) {
    const std::vector<TOwnLocation> levels = module.DebugData->LookupInlined(module.ModuleHandle, address, memory_);
    for (std::size_t i = 1; i < levels.size(); ++i) {
      callers.push_back(first);
      FillFromOwn(levels[i], callers.back());
    }
  } else if (std::vector<TDZLocationInfo> levels;
             module.ExternalDebug && module.ExternalDebug->GetInlinedLocations(address, levels)) {
    for (std::size_t i = 1; i < levels.size(); ++i) {
      callers.push_back(first);
      FillFromLocation(levels[i], callers.back());
    }
  }
  for (TStackEntry& caller : callers) {
    caller.AtFailure = false;
    HideOwn(caller);
    entries.push_back(std::move(caller));
  }
}

}  // namespace dz
