#include "platform/Folders.h"

#include <dirent.h>
#include <unistd.h>

namespace dz {

void RemoveFolderTree(const std::string& folder) {
  if (folder.empty()) return;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (DIR* dir = ::opendir(base.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((base + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(base.c_str());
}

}  // namespace dz
