#pragma once
// The sections of a stored report, found by the table structure of the report text:
// the first table border that is followed by a table row marks the call stack.
#include <string>

namespace dz {

// True when a report version (the title line from its 11th character) is `minimum` or
// later; versions compare as texts.
bool VersionAtLeast(const std::string& version, const std::string& minimum);

// Up to the last character before the call-stack caption that is not a line break or
// space; empty when the report has no table.
std::string GeneralPart(const std::string& report);
// The call-stack table, top border to bottom border.
std::string CallStackPart(const std::string& report);
// The modules table (first heading after the call stack), borders included.
std::string ModulesPart(const std::string& report);
// The processes table (second heading); empty before version 6.0.
std::string ProcessesPart(const std::string& report, const std::string& version);
// The listing lines under the third heading; empty before version 6.0.
std::string AssemblerPart(const std::string& report, const std::string& version);
// The registers and the stack and memory dump; empty when no register was written.
std::string CpuPart(const std::string& report, const std::string& version);
// What older reports stored after their last table (the reproduce text).
std::string TrailingPart(const std::string& report, const std::string& version);

}  // namespace dz
