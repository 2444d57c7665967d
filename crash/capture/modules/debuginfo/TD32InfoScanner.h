#pragma once
// Address lookups on parsed TD32 data: linear scans over its modules, procedures and
// source modules.
#include <cstdint>
#include <string>

#include "capture/modules/debuginfo/TD32InfoParser.h"

namespace dz {

class TDZTD32InfoScanner : public TDZTD32InfoParser {
 public:
  using TDZTD32InfoParser::TDZTD32InfoParser;

  // The name of the first module with a segment holding `r`; false when none.
  bool ModuleNameFromAddr(std::uint32_t r, std::string& name) const;
  // The first procedure holding `r`, its name decoded against `unit`; false when none.
  bool ProcNameFromAddr(std::uint32_t r, const std::string& unit, std::string& name, std::uint32_t& start) const;
  // The line of `r` in the first source module whose ranges hold it; 0 when none.
  std::uint32_t LineNumberFromAddr(std::uint32_t r) const;
  std::string SourceNameFromAddr(std::uint32_t r) const;

  // "@Unit@Class@Method$qqrv" -> "Class.Method" for unit "Unit".
  static std::string DecodeProcName(const std::string& stored, const std::string& unit);

 private:
  const TDZSourceModuleInfo* SourceModuleAt(std::uint32_t r) const;
};

}  // namespace dz
