/*
 * Fills a call-stack entry's unit, class, routine and lines from one of three naming sources and
 * sets its kind. EntryKindOf ranks what was filled: a source line over a unit, a unit over a
 * routine name, a module alone over nothing.
 */
#include "capture/modules/EntryFill.h"

#include <cstdio>

#include "capture/stack/RoutineNames.h"

namespace dz {

namespace {
std::string FilePartOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

TEntryKind EntryKindOf(const TStackEntry& e) {
  if (e.SourceLine) return TEntryKind::Line;
  if (!e.UnitText.empty()) return TEntryKind::UnitNoLine;
  if (!e.RoutineText.empty()) return TEntryKind::RoutineOnly;
  return e.Module ? TEntryKind::ModuleOnly : TEntryKind::Hidden;
}

void FillFromOwn(const TOwnLocation& location, TStackEntry& entry) {
  entry.UnitText = location.unit;
  entry.ClassText = location.className;
  entry.RoutineText = location.routine;
  entry.SourceLine = location.sourceLine;
  entry.RoutineLine = location.routineLine;
  entry.Kind = TEntryKind::Line;
}

void FillFromLocation(const TDZLocationInfo& info, TStackEntry& entry) {
  // "/src/app/main.cpp" gives "main.cpp"; that unit is then passed along to split the qualified
  // name.
  entry.UnitText = FilePartOf(info.SourceFile.empty() ? info.UnitFile : info.SourceFile);
  const TRoutineName name = SplitQualifiedName(info.RoutineName, entry.UnitText);
  entry.ClassText = name.className;
  entry.RoutineText = name.routine;
  entry.SourceLine = info.SourceLine;
  entry.RoutineLine = info.RoutineLine;
  entry.Kind = EntryKindOf(entry);
}

bool FillFromSymbols(const TVaviroModuleInfo& module, std::uintptr_t address, TStackEntry& entry) {
  TRoutineName name;
  std::string offset;
  const TVaviroFunctionInfo* f = module.FunctionAt(address);
  // The function holding the address comes first; the nearest earlier symbol is tried only for
  // modules of kind Library.
  if (!f || !DecodeSymbolName(f->Name, name)) {
    f = module.ModuleKind == TModuleKind::Library ? module.NearestFunctionBefore(address) : nullptr;
    if (!f || !DecodeSymbolName(f->Name, name)) return false;
    char distance[32];
    // For example, address 0x1234 with the nearest symbol at 0x1000 gives "+0x234" after the
    // routine name.
    std::snprintf(distance, sizeof distance, "+0x%lx", static_cast<unsigned long>(address - f->Address));
    offset = distance;
  }
  entry.UnitText = name.unit;
  entry.ClassText = name.className;
  entry.RoutineText = name.routine + offset;
  entry.Kind = EntryKindOf(entry);
  return true;
}

// Module, code address and flags stay, so the row still shows which module the code lies in.
void Unnamed(TStackEntry& entry) {
  entry.UnitText.clear();
  entry.ClassText.clear();
  entry.RoutineText.clear();
  entry.SourceLine = entry.RoutineLine = 0;
  entry.Kind = TEntryKind::ModuleOnly;
}

}  // namespace dz
