#include "capture/modules/debuginfo/DwarfNames.h"

#include "capture/stack/RoutineNames.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// The source file's name without folder and extension, without dots: the name's first part.
std::string UnitPart(const std::string& file) {
  const std::string stem = FilePart(file);
  return stem.substr(0, stem.find('.'));
}
}  // namespace

std::string DwarfRoutineName(const TDwarfLevel& level, const TDwarfLevel* caller) {
  TRoutineName name;
  // C++ names are demangled and split; C and assembler names stand as they are.
  const bool demangled = level.linkageName.rfind("_Z", 0) == 0 && DecodeSymbolName(level.linkageName, name);
  if (!demangled) {
    name.routine = !level.name.empty() ? level.name : level.linkageName;
    name.className = level.scope;
  }
  if (name.routine.empty()) return {};
  // A class name holding a dot (a floating-point template argument) would be split
  // wrongly: then the whole name goes into the procedure.
  if (name.className.find('.') != std::string::npos) {
    name.routine = name.className + "::" + name.routine;
    name.className.clear();
  }
  std::string routine = name.routine;
  if (level.inlined && caller && caller->line)
    routine += " (inlined at " + FilePart(caller->file) + ":" + std::to_string(caller->line) + ")";
  return UnitPart(level.file) + "." + name.className + "." + routine;
}

}  // namespace dz
