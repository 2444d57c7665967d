/*
 * Turns code addresses of the seized process into stack entries, looked up in the module's own
 * debug data, then an external debug reader, then its symbols, with the reporter's own frames left
 * unnamed.
 */
#include "guardian/RemoteResolver.h"


#include "capture/modules/AddressResolver.h"
#include "capture/modules/EntryFill.h"

namespace dz {

namespace {
// The crash reporter's own frames show without names, as in a report made in-process.
void HideOwn(TStackEntry& e) {
  if (IsCrashReporterUnit(e.UnitText)) Unnamed(e);
}

}  // namespace

void TRemoteResolver::Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                              TStackEntry& entry) {
  // Reset first, so nothing of a previous lookup survives; an address outside every module keeps
  // only its address.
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
  // An external hit without a routine name falls through to the symbols; when no symbol covers the
  // address, only the module is shown.
  if (module->ExternalDebug && module->ExternalDebug->GetLocation(address, info) && !info.RoutineName.empty()) {
    FillFromLocation(info, entry);
    return HideOwn(entry);
  }
  if (!FillFromSymbols(*module, address, entry)) entry.Kind = TEntryKind::ModuleOnly;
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
    // Level 0 is the frame itself; each later level is a caller it was inlined into, made as a
    // copy of the first entry with the location replaced.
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
    // Only the innermost entry stands at the failure.
    caller.AtFailure = false;
    HideOwn(caller);
    entries.push_back(std::move(caller));
  }
}

}  // namespace dz
