#pragma once
// The external debug-information reader of a module without debug data of its own:
// the readers are tried in the order map file, TD32, JEDI data, then DWARF, and the
// first that opens and holds valid data is kept with the module.
#include <memory>

#include "capture/modules/ModulesList.h"

namespace dz {

// Null when no reader finds data for the module.
std::unique_ptr<TDZDebugInfoSource> CreateExternalReader(const TVaviroModuleInfo& module);

// Makes the modules list give every new entry without own debug data its reader.
void InstallDebugInfoReaders();

}  // namespace dz
