/*
 * Maps a code address from a crash to its module, procedure, source file and line, using the TD32
 * tables the parser base has loaded. Every lookup walks its table in stored order and returns the
 * first entry whose range contains the address. The line and source-name lookups both go through
 * SourceModuleAt, and the line is then read only from that source module's line table. Procedure
 * names come back in a dotted form, relative to a caller-given unit.
 */
#include "capture/modules/debuginfo/TD32InfoScanner.h"

#include <strings.h>

namespace dz {

bool TDZTD32InfoScanner::ModuleNameFromAddr(std::uint32_t r, std::string& name) const {
  for (const auto& module : Modules())
    for (const TDZSegmentInfo& s : module->Segments)
      if (s.Start <= r && std::uint64_t(r) <= std::uint64_t(s.Start) + s.Size) {
        name = Names(module->NameIndex);
        return true;
      }
  return false;
}

std::string TDZTD32InfoScanner::DecodeProcName(const std::string& stored, const std::string& unit) {
  std::string name = stored;
  if (!name.empty() && name.front() == '@') name.erase(0, 1);
  if (const std::size_t dollar = name.find('$'); dollar != std::string::npos) {
    // Everything from the first '$' is cut, and a '@' left just before it is dropped:
    // "@Unit@Class@$bctr$qqrv" gives "Unit@Class", then "Class" for unit "Unit".
    name.resize(dollar);
    if (!name.empty() && name.back() == '@') name.pop_back();
  }
  for (char& c : name)
    if (c == '@') c = '.';
  // A doubled separator keeps its second '@': "@Sys@@Init$qqrv" becomes "Sys..Init", then
  // "Sys.@Init", and "@Init" for unit "Sys".
  for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at + 2)) name[at + 1] = '@';
  // The prefix is compared without regard to letter case. Because the name must be longer than the
  // unit, erasing the unit plus one separator stays in range.
  if (!unit.empty() && name.size() > unit.size() && strncasecmp(name.c_str(), unit.c_str(), unit.size()) == 0)
    name.erase(0, unit.size() + 1);
  return name;
}

bool TDZTD32InfoScanner::ProcNameFromAddr(std::uint32_t r, const std::string& unit, std::string& name,
                                          std::uint32_t& start) const {
  for (const TDZProcSymbolInfo* proc : ProcSymbols())
    if (proc->Offset <= r && std::uint64_t(r) < std::uint64_t(proc->Offset) + proc->Size) {
      name = DecodeProcName(Names(proc->NameIndex), unit);
      start = proc->Offset;
      return true;
    }
  return false;
}

const TDZSourceModuleInfo* TDZTD32InfoScanner::SourceModuleAt(std::uint32_t r) const {
  for (const auto& source : SourceModules())
    for (const auto& [start, end] : source->Ranges)
      if (start <= r && r < end) return source.get();
  return nullptr;
}

std::uint32_t TDZTD32InfoScanner::LineNumberFromAddr(std::uint32_t r) const {
  const TDZSourceModuleInfo* source = SourceModuleAt(r);
  if (!source) return 0;
  const auto& lines = source->Lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i]->Offset == r) return lines[i]->LineNo;
    if (lines[i]->Offset > r) return i > 0 ? lines[i - 1]->LineNo : 0;
  }
  return 0;  // beyond the last line entry
}

std::string TDZTD32InfoScanner::SourceNameFromAddr(std::uint32_t r) const {
  const TDZSourceModuleInfo* source = SourceModuleAt(r);
  return source ? Names(source->NameIndex) : std::string();
}

}  // namespace dz
