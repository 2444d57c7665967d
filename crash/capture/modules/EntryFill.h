#pragma once
// Filling a call-stack entry from the ways a module names its code: its own debug data,
// an external reader's answer, its symbols. Shared by the resolvers of this process and
// of another (the guardian's).
#include <cstdint>

#include "capture/modules/ModulesList.h"
#include "capture/stack/StackList.h"

namespace dz {

// The kind of row the entry's filled fields make.
TEntryKind EntryKindOf(const TStackEntry& e);
// From the module's own debug data: unit, class, procedure and lines.
void FillFromOwn(const TOwnLocation& location, TStackEntry& entry);
// From an external reader: the unit is the source file (else the unit) without folder,
// the qualified name split into class and procedure.
void FillFromLocation(const TDZLocationInfo& info, TStackEntry& entry);
// From the module's symbols: the function holding `address`, else (in a library whose
// local functions are stripped) the nearest symbol below with the distance from it, so
// that an address in a system library is never blank. False when neither names it.
bool FillFromSymbols(const TVaviroModuleInfo& module, std::uintptr_t address, TStackEntry& entry);
// Takes the names away: the crash reporter's own frames show without them.
void Unnamed(TStackEntry& entry);

}  // namespace dz
