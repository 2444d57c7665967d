/*
 * Resolves an address to file, function and line through the module's DWARF, one level per inlined
 * call, innermost first. Open only locates the DWARF file; the first lookup opens it through a
 * shared cache.
 */
#include "capture/modules/debuginfo/DebugInfoDwarf.h"

#include "capture/modules/debuginfo/DebugFileLocator.h"
#include "capture/modules/debuginfo/DwarfNames.h"

namespace dz {

bool TDZDebugInfoDwarf::Open() {
  TElfSections elf;
  if (moduleFile_.empty() || !elf.Read(moduleFile_)) return false;
  linkBase_ = static_cast<std::uintptr_t>(elf.LinkBase());
  dwarfFile_ = LocateDwarfFile(elf);
  return !dwarfFile_.empty();
}

TDwarfModule* TDZDebugInfoDwarf::Dwarf() {
  if (!opened_ && IsValid()) dwarf_ = OpenDwarfModule(dwarfFile_);
  // Set even when opening fails, so a failed open is not retried.
  opened_ = true;
  return dwarf_.get();
}

bool TDZDebugInfoDwarf::GetLocation(std::uintptr_t address, TDZLocationInfo& info) {
  std::vector<TDZLocationInfo> levels;
  if (!GetInlinedLocations(address, levels)) return false;
  info = levels.front();
  return true;
}

bool TDZDebugInfoDwarf::GetInlinedLocations(std::uintptr_t address, std::vector<TDZLocationInfo>& levels) {
  levels.clear();
  // Addresses below the module handle are rejected before the relative address subtraction could
  // wrap.
  TDwarfModule* dwarf = address >= ModuleHandle() ? Dwarf() : nullptr;
  TDwarfAnswer answer;
  if (!dwarf || !dwarf->Lookup(RelativeAddress(address), answer)) return false;
  if (answer.levels.empty()) {
    // Lines without a function: named by the symbol that holds the address.
    TDwarfLevel level;
    level.linkageName = symbols_ ? symbols_(address) : std::string();
    if (level.linkageName.empty()) return false;
    level.file = answer.file;
    level.line = answer.line;
    answer.levels.push_back(std::move(level));
  }
  for (std::size_t i = 0; i < answer.levels.size(); ++i) {
    const TDwarfLevel* caller = i + 1 < answer.levels.size() ? &answer.levels[i + 1] : nullptr;
    TDZLocationInfo info;
    info.CodeAddress = address;
    info.UnitFile = answer.compileUnit;
    info.SourceFile = answer.levels[i].file;
    info.SourceLine = answer.levels[i].line;
    info.RoutineLine = info.SourceLine > answer.levels[i].declLine ? info.SourceLine - answer.levels[i].declLine : 0;
    info.RoutineName = DwarfRoutineName(answer.levels[i], caller);
    info.Reader = this;
    levels.push_back(std::move(info));
  }
  // Fails when the innermost level has no routine name.
  return !levels.empty() && !levels.front().RoutineName.empty();
}

}  // namespace dz
