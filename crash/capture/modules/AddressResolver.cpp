/*
 * Resolves a code address of this process into a call-stack entry by trying three sources in turn:
 * the module's own debug data, then its external reader, then its symbols. The first source that
 * names the address wins. Frames in the crash reporter's own code section or source units lose
 * their names through Unnamed, unless ReportingInternalError is set. ResolveFrame then adds one
 * caller entry per inlining level, taken from the module's own debug data when it has any, else
 * from the external reader.
 */
#include "capture/modules/AddressResolver.h"

#include <cstdio>

#include <algorithm>
#include <cctype>

#include "capture/modules/EntryFill.h"
#include "capture/modules/OwnUnits.h"
#include "capture/stack/RoutineNames.h"
#include "platform/Text.h"

namespace dz {

// The crash reporter's code is kept in a section of its own (renamed after
// compiling); the linker marks where that section starts and stops.
extern "C" {
// Weak, so the link succeeds without the section; both symbols are then null and
// IsCrashReporterCode answers false.
extern const char __start_didazizez_text[] __attribute__((weak));
extern const char __stop_didazizez_text[] __attribute__((weak));
}

namespace {
std::string FilePartOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// Compares the lower-cased file part only, so "src/Engine.CPP" matches "engine.cpp"; binary_search
// needs OwnUnits sorted and lower-case.
bool IsCrashReporterUnit(const std::string& unit) {
  const std::string name = AsciiLower(FilePartOf(unit));
  return std::binary_search(OwnUnits.begin(), OwnUnits.end(), name);
}

bool IsCrashReporterCode(std::uintptr_t address) {
  const auto start = reinterpret_cast<std::uintptr_t>(__start_didazizez_text);
  const auto stop = reinterpret_cast<std::uintptr_t>(__stop_didazizez_text);
  return start && address >= start && address < stop;
}

void TModulesResolver::Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                               TStackEntry& entry) {
  // Resets the entry so no field from an earlier use survives.
  entry = TStackEntry{};
  entry.Module = modules_.ModuleEntryOf(address);
  entry.Thread = thread;
  entry.Live = live;
  entry.AtFailure = atFailure;
  entry.CodeAddress = address;
  const TVaviroModuleInfo* module = entry.Module;
  // Computed up front: own code still gets its names looked up below, but they are then taken
  // away.
  const bool own = !ReportingInternalError && IsCrashReporterCode(address);
  if (!module) {
    // An address outside every known module gets a hidden row.
    entry.Kind = TEntryKind::Hidden;
    return;
  }
  TOwnLocation location;
  if (module->DebugData && module->DebugData->Lookup(module->ModuleHandle, address, TLiveMemory(), location)) {
    FillFromOwn(location, entry);
    if (own || (!ReportingInternalError && IsCrashReporterUnit(location.unit))) Unnamed(entry);
    return;
  }
  TDZLocationInfo info;
  // An answer with an empty routine name counts as none and falls through to the symbols.
  if (module->ExternalDebug && module->ExternalDebug->GetLocation(address, info) && !info.RoutineName.empty()) {
    FillFromLocation(info, entry);
    entry.CodeAddress = info.CodeAddress;
    if (own || (!ReportingInternalError && IsCrashReporterUnit(entry.UnitText))) Unnamed(entry);
    return;
  }
  // Own code with no debug names is never looked up in the symbols; it shows as module only.
  if (own || !FillFromSymbols(*module, address, entry)) entry.Kind = TEntryKind::ModuleOnly;
}

void TModulesResolver::ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                                    std::vector<TStackEntry>& entries) {
  // The vector always starts with the innermost entry, even when nothing names it.
  entries.assign(1, TStackEntry{});
  TStackEntry& innermost = entries.front();
  Resolve(address, thread, atFailure, live, innermost);
  const TVaviroModuleInfo* module = innermost.Module;
  // Callers are added only when the innermost entry has a source line and a module.
  if (innermost.Kind != TEntryKind::Line || !module) return;
  if (!module->DebugData) return AddExternalCallers(*module, address, entries);
  const std::vector<TOwnLocation> levels = module->DebugData->LookupInlined(module->ModuleHandle, address, TLiveMemory());
  const TStackEntry first = innermost;  // the vector grows below: no reference into it
  // Level 0 is the innermost, already in the vector; each caller keeps the innermost's module,
  // thread and address and takes its names and lines from its level, and only the innermost stays
  // marked as at the failure.
  for (std::size_t i = 1; i < levels.size(); ++i) {
    TStackEntry caller = first;
    caller.AtFailure = false;
    FillFromOwn(levels[i], caller);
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
    // Unlike own debug data, the external reader gives each level its own code address.
    caller.CodeAddress = levels[i].CodeAddress;
    if (!ReportingInternalError && IsCrashReporterUnit(caller.UnitText)) Unnamed(caller);
    entries.push_back(std::move(caller));
  }
}

// A one-off resolver over the global modules list, with ReportingInternalError off, so the
// reporter's own frames are unnamed.
void ResolveAddress(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry) {
  TModulesResolver resolver;
  resolver.Resolve(address, thread, atFailure, live, entry);
}

}  // namespace dz
