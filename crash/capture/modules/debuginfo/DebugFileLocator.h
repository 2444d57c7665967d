#pragma once
// Where a module's DWARF lies: in its own .debug_* sections, else in a separate debug
// file found by its build id (ROOT/.build-id/xx/yyyy.debug) or by its .gnu_debuglink
// (beside it, in .debug/ beside it, or under ROOT with the module's folder), the link's
// CRC checked so that a stale debug file never names wrong lines.
#include <string>
#include <vector>

#include "capture/modules/debuginfo/ElfSections.h"

namespace dz {

// The folders searched for separate debug files; "/usr/lib/debug" unless changed.
void SetDebugFileRoots(std::vector<std::string> roots);
std::vector<std::string> DebugFileRoots();

// The file holding the module's DWARF; empty when there is none.
std::string LocateDwarfFile(const TElfSections& module);

}  // namespace dz
