#include "delivery/ArchiveKeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace dz {

namespace {
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out.flush());
}

bool MoveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV || !CopyFile(from, to)) return false;
  ::unlink(from.c_str());
  return true;
}
}  // namespace

std::vector<std::string> ZipFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info{};
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
        ::stat(Joined(folder, name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool KeepArchive(const std::string& archive, const std::string& folder, const std::string& name, std::size_t keep) {
  // A name is a file name: nothing of it may lead out of the folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  if (!MoveFile(archive, Joined(folder, name))) return false;
  const std::vector<std::string> zips = ZipFilesIn(folder);
  for (std::size_t i = 0; i + keep < zips.size(); ++i) ::unlink(Joined(folder, zips[i]).c_str());
  return true;
}

}  // namespace dz
