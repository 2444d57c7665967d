#pragma once
// The description and version of a file, as the report's modules and processes show
// them. A program built with the crash reporter carries its own in a .dzversion section
// (written after linking by `dztool embed`); a file a package installed has its
// package's synopsis and version; a shared library otherwise has the version its real
// file name carries after ".so." (libfoo.so.1.2.3); anything else has none.
#include <string>

namespace dz {

struct TFileVersionInfo {
  std::string Description;
  std::string Version;
};

inline constexpr const char* VersionSectionName = ".dzversion";

// The section's text: "Description=..." and "Version=..." lines; line breaks inside a
// value become spaces.
std::string VersionSectionText(const TFileVersionInfo& info);
// The values of such a text; unknown lines are passed over.
TFileVersionInfo ParseVersionSection(const std::string& text);
// A version made only of zeros ("0.0.0.0", "0") says nothing: it becomes empty.
std::string NormaliseVersion(const std::string& version);

// The description and version of the file at `path`; both empty when none is known.
TFileVersionInfo ReadFileVersionInfo(const std::string& path);

}  // namespace dz
