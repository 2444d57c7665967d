#pragma once
// Reading one value of a profile file (the INI form WinCGI servers write), as the
// system's profile reader does: sections and keys compared without case, the value
// trimmed and one pair of enclosing quotes removed.
#include <string>

namespace dz {

// The value of `key` in `[section]` of the file `path`; empty when the file, the
// section or the key is missing.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key);

// The same over the text of a profile file.
std::string ProfileStringIn(const std::string& text, const std::string& section, const std::string& key);

}  // namespace dz
