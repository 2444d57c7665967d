#pragma once
// The options file the engine leaves at shutdown for the leak report when the leak
// detector is on: the module's options stream in the temporary folder, named by the
// process id and the module handle.
#include <sys/types.h>

#include <string>

#include "capture/modules/ModuleData.h"
#include "capture/options/ModuleOptions.h"

namespace dz {

std::string LeakOptionsFileName(pid_t pid, TModuleHandle handle);
// Whether a module's data switches the leak detector on (bit 0 of its first leak byte).
bool LeakDetectionOn(const TModuleData& data);
// At shutdown: writes the file when the crash reporter's own data switches the detector on.
void WriteLeakOptionsFile(const TVaviroModuleOptions& o, TModuleHandle handle);

}  // namespace dz
