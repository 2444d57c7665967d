/*
 * Finds a file's description and version, and turns them to and from the text of its version
 * section. ReadFileVersionInfo tries three sources in turn, each only when the one before yields
 * nothing: the file's own section, parsed by ParseVersionSection; the package that owns it; then
 * the version in its resolved shared-object name. Every path passes the version through
 * NormaliseVersion, so an all-zero version reads as none.
 */
#include "platform/FileVersionInfo.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "platform/ElfSymbols.h"
#include "platform/Modules.h"
#include "platform/PackageDatabase.h"
#include "platform/Text.h"

namespace dz {

namespace {
std::string OneLine(std::string text) {
  // A value holding a line break would otherwise begin a new line, which ParseVersionSection would
  // read as another entry.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// "6.0.30" from libstdc++.so.6.0.30, the real file behind a library's name.
std::string SharedObjectVersion(const std::string& path) {
  char real[PATH_MAX];
  // realpath follows links, so libstdc++.so.6 yields its target libstdc++.so.6.0.30; the text
  // after the last ".so." must be digits and dots only.
  if (!::realpath(path.c_str(), real)) return {};
  const std::string name = FilePart(real);
  const std::size_t so = name.rfind(".so.");
  if (so == std::string::npos) return {};
  const std::string version = name.substr(so + 4);
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return {};
  return NormaliseVersion(version);
}
}  // namespace

std::string VersionSectionText(const TFileVersionInfo& info) {
  return "Description=" + OneLine(info.Description) + "\nVersion=" + OneLine(info.Version) + "\n";
}

TFileVersionInfo ParseVersionSection(const std::string& text) {
  TFileVersionInfo info;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first '=' splits, so a value may itself hold '='; a later line of the same name
    // overwrites an earlier one.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = TrimBlanks(line.substr(0, equals), SpaceTabCr);
    const std::string value = TrimBlanks(line.substr(equals + 1), SpaceTabCr);
    if (name == "Description") info.Description = value;
    else if (name == "Version") info.Version = NormaliseVersion(value);
  }
  return info;
}

std::string NormaliseVersion(const std::string& version) {
  const std::string v = TrimBlanks(version, SpaceTabCr);
  // Empty text also yields empty, as does "0.0"; "0.1" is kept whole.
  return v.find_first_not_of("0.") == std::string::npos ? std::string() : v;
}

TFileVersionInfo ReadFileVersionInfo(const std::string& path) {
  struct stat st {};
  // Only an absolute path to an existing regular file is looked at; anything else yields both
  // fields empty.
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (std::string text; ReadElfSection(path, VersionSectionName, &text)) return ParseVersionSection(text);
  if (const auto package = PackageOwning(path)) return {package->Synopsis, NormaliseVersion(package->Version)};
  return {"", SharedObjectVersion(path)};
}

}  // namespace dz
