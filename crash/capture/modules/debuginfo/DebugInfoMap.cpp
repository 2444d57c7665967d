/*
 * Reads the module's ".map" file into a map scanner that location lookups go through.
 */
#include "capture/modules/debuginfo/DebugInfoMap.h"

#include "capture/modules/debuginfo/LocationFill.h"
#include "capture/modules/debuginfo/ModuleStream.h"
#include "platform/Modules.h"

namespace dz {

bool TDZDebugInfoMap::Open() {
  std::string text;
  if (moduleFile_.empty() || !ReadDebugFile(ChangeFileExt(moduleFile_, ".map"), text)) return false;
  scanner_ = std::make_unique<TDZMapScanner>(std::move(text));
  return true;
}

bool TDZDebugInfoMap::GetLocation(std::uintptr_t address, TDZLocationInfo& info) {
  // The scanner is null until Open succeeds.
  return LookupInScanner(*this, scanner_.get(), address, info);
}

}  // namespace dz
