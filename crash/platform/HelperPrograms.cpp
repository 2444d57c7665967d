/*
 * Looks up a helper program by name in up to three folders, in a fixed order, and returns the
 * first path the caller may execute. SetHelperFolder stores the third folder for later lookups.
 */
#include "platform/HelperPrograms.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Modules.h"

namespace dz {

namespace {
bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string& CarriedFolder() {
  // Allocated and never freed, so lookups made while the program exits never meet a destroyed
  // string.
  static std::string& folder = *new std::string;  // never destroyed: helpers start until the end
  return folder;
}

std::string InFolder(std::string folder, const std::string& name) {
  // Precondition: folder is non-empty, which both callers check before calling.
  if (folder.back() != '/') folder += '/';
  return folder + name;
}
}  // namespace

void SetHelperFolder(const std::string& folder) { CarriedFolder() = folder; }

std::string FindHelperProgram(const std::string& name, const char* folderVariable) {
  const std::string beside = FolderPart(ExecutablePath()) + name;
  if (Executable(beside)) return beside;
  if (const char* folder = std::getenv(folderVariable); folder && *folder)
    if (const std::string path = InFolder(folder, name); Executable(path)) return path;
  if (const std::string& carried = CarriedFolder(); !carried.empty())
    if (const std::string path = InFolder(carried, name); Executable(path)) return path;
  return {};
}

}  // namespace dz
