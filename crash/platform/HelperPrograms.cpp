#include "platform/HelperPrograms.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Modules.h"

namespace dz {

namespace {
bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }
}  // namespace

std::string FindHelperProgram(const std::string& name, const char* folderVariable) {
  const std::string beside = FolderPart(ExecutablePath()) + name;
  if (Executable(beside)) return beside;
  if (const char* folder = std::getenv(folderVariable); folder && *folder) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    if (Executable(path)) return path;
  }
  return {};
}

}  // namespace dz
