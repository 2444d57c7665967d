#pragma once
// The qualified procedure name a DWARF function level is reported by.
#include <string>

#include "capture/modules/debuginfo/DwarfModule.h"

namespace dz {

// "unit.class.procedure": the demangled name split at its last scope into class and
// procedure (the unit part, from the source file, is only a placeholder a reader's
// three-part name carries). An inlined level notes where its caller calls it:
// "procedure (inlined at file.cpp:42)". Empty when the level has no name.
std::string DwarfRoutineName(const TDwarfLevel& level, const TDwarfLevel* caller);

}  // namespace dz
