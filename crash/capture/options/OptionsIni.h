#pragma once
// The options as an INI text people read and edit: [Options] with one Field=Value
// line per streamed field (enumerations and set members by name), [Filter1]... for
// the filters, and [Texts] with one line per text index. CR and LF in values are
// written as \r and \n, a backslash as \\.
#include <iosfwd>
#include <string>

#include "capture/options/ModuleOptions.h"
#include "platform/FileVersionInfo.h"

namespace dz {

void WriteOptionsIni(const TVaviroModuleOptions& o, std::ostream& out);
// Fields the text does not name keep their values; the filters are those of the text.
// Throws std::runtime_error naming
// the line for an unknown field, section or value.
void ReadOptionsIni(TVaviroModuleOptions& o, std::istream& in);

// The [Version] section: the description and version `dztool embed` gives the program.
// Throws std::runtime_error for a malformed line.
TFileVersionInfo ReadVersionIni(std::istream& in);

// The [Limits] lines alone, as a module carries them in its .dzlimits section.
std::string LimitsText(const TVaviroModuleOptions& o);
// Reads such lines; throws std::runtime_error for an unknown field or a bad value.
void ReadLimitsText(TVaviroModuleOptions& o, const std::string& text);

}  // namespace dz
