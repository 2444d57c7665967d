#include "capture/modules/AddressResolver.h"

#include <cstdio>

#include <algorithm>
#include <cctype>

#include "capture/modules/OwnUnits.h"
#include "capture/stack/RoutineNames.h"

namespace dz {

// The crash reporter's code is kept in a section of its own (renamed after
// compiling); the linker marks where that section starts and stops.
extern "C" {
extern const char __start_didazizez_text[] __attribute__((weak));
extern const char __stop_didazizez_text[] __attribute__((weak));
}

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

// An external reader's answer: the unit is the source file (else the unit) without
// folder, the qualified name split into class and procedure.
void FillFromLocation(const TDZLocationInfo& info, TStackEntry& entry) {
  entry.CodeAddress = info.CodeAddress;
  entry.UnitText = FilePartOf(info.SourceFile.empty() ? info.UnitFile : info.SourceFile);
  const TRoutineName name = SplitQualifiedName(info.RoutineName, entry.UnitText);
  entry.ClassText = name.className;
  entry.RoutineText = name.routine;
  entry.SourceLine = info.SourceLine;
  entry.RoutineLine = info.RoutineLine;
  entry.Kind = KindFor(entry);
}

void Unnamed(TStackEntry& e) {
  e.UnitText.clear();
  e.ClassText.clear();
  e.RoutineText.clear();
  e.SourceLine = e.RoutineLine = 0;
  e.Kind = TEntryKind::ModuleOnly;
}
}  // namespace

bool IsCrashReporterUnit(const std::string& unit) {
  std::string name = FilePartOf(unit);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::binary_search(OwnUnits.begin(), OwnUnits.end(), name);
}

bool IsCrashReporterCode(std::uintptr_t address) {
  const auto start = reinterpret_cast<std::uintptr_t>(__start_didazizez_text);
  const auto stop = reinterpret_cast<std::uintptr_t>(__stop_didazizez_text);
  return start && address >= start && address < stop;
}

void TModulesResolver::Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                               TStackEntry& entry) {
  entry = TStackEntry{};
  entry.Module = modules_.ModuleEntryOf(address);
  entry.Thread = thread;
  entry.Live = live;
  entry.AtFailure = atFailure;
  entry.CodeAddress = address;
  const TVaviroModuleInfo* module = entry.Module;
  const bool own = !ReportingInternalError && IsCrashReporterCode(address);
  if (!module) {
    entry.Kind = TEntryKind::Hidden;
    return;
  }
  TOwnLocation location;
  if (module->DebugData && module->DebugData->Lookup(module->ModuleHandle, address, TLiveMemory(), location)) {
    entry.UnitText = location.unit;
    entry.ClassText = location.className;
    entry.RoutineText = location.routine;
    entry.SourceLine = location.sourceLine;
    entry.RoutineLine = location.routineLine;
    entry.Kind = TEntryKind::Line;
    if (own || (!ReportingInternalError && IsCrashReporterUnit(location.unit))) Unnamed(entry);
    return;
  }
  TDZLocationInfo info;
  if (module->ExternalDebug && module->ExternalDebug->GetLocation(address, info) && !info.RoutineName.empty()) {
    FillFromLocation(info, entry);
    if (own || (!ReportingInternalError && IsCrashReporterUnit(entry.UnitText))) Unnamed(entry);
    return;
  }
  TRoutineName name;
  if (const TVaviroFunctionInfo* f = module->FunctionAt(address); f && !own && DecodeSymbolName(f->Name, name)) {
    entry.UnitText = name.unit;
    entry.ClassText = name.className;
    entry.RoutineText = name.routine;
    entry.Kind = KindFor(entry);
    return;
  }
  // Inside a library's local function (its symbols stripped): the nearest symbol below,
  // with the distance from it, so that an address in a system library is never blank.
  if (const TVaviroFunctionInfo* f = module->NearestFunctionBefore(address);
      f && !own && module->ModuleKind == TModuleKind::Library && DecodeSymbolName(f->Name, name)) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(address - f->Address));
    entry.UnitText = name.unit;
    entry.ClassText = name.className;
    entry.RoutineText = name.routine + offset;
    entry.Kind = KindFor(entry);
    return;
  }
  entry.Kind = TEntryKind::ModuleOnly;
}

void TModulesResolver::ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                                    std::vector<TStackEntry>& entries) {
  entries.assign(1, TStackEntry{});
  TStackEntry& innermost = entries.front();
  Resolve(address, thread, atFailure, live, innermost);
  const TVaviroModuleInfo* module = innermost.Module;
  if (innermost.Kind != TEntryKind::Line || !module) return;
  if (!module->DebugData) return AddExternalCallers(*module, address, entries);
  const std::vector<TOwnLocation> levels = module->DebugData->LookupInlined(module->ModuleHandle, address, TLiveMemory());
  const TStackEntry first = innermost;  // the vector grows below: no reference into it
  for (std::size_t i = 1; i < levels.size(); ++i) {
    TStackEntry caller = first;
    caller.AtFailure = false;
    caller.UnitText = levels[i].unit;
    caller.ClassText = levels[i].className;
    caller.RoutineText = levels[i].routine;
    caller.SourceLine = levels[i].sourceLine;
    caller.RoutineLine = levels[i].routineLine;
    if (!ReportingInternalError && IsCrashReporterUnit(caller.UnitText)) Unnamed(caller);
    entries.push_back(std::move(caller));
  }
}

void TModulesResolver::AddExternalCallers(const TVaviroModuleInfo& module, std::uintptr_t address,
                                          std::vector<TStackEntry>& entries) const {
  std::vector<TDZLocationInfo> levels;
  if (!module.ExternalDebug || !module.ExternalDebug->GetInlinedLocations(address, levels)) return;
  const TStackEntry first = entries.front();
  for (std::size_t i = 1; i < levels.size(); ++i) {
    TStackEntry caller = first;
    caller.AtFailure = false;
    FillFromLocation(levels[i], caller);
    if (!ReportingInternalError && IsCrashReporterUnit(caller.UnitText)) Unnamed(caller);
    entries.push_back(std::move(caller));
  }
}

void ResolveAddress(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry) {
  TModulesResolver resolver;
  resolver.Resolve(address, thread, atFailure, live, entry);
}

}  // namespace dz
