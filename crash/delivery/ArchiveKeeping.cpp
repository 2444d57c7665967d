#include "delivery/ArchiveKeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/Folders.h"

namespace dz {

namespace {
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The mode the kept archive gets: that of the file of our own it replaces, else owner-only.
mode_t KeptMode(const std::string& to) {
  struct stat info{};
  if (::lstat(to.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
    return info.st_mode & 07777;
  return 0600;
}

// Across file systems: a new owner-only file beside the target, renamed over it.
bool CopyOver(const std::string& from, const std::string& to) {
  const int source = OpenRegularFileAt(AT_FDCWD, from, std::numeric_limits<std::size_t>::max());
  if (source < 0) return false;
  const std::string part = to + ".part";
  ::unlink(part.c_str());  // a leftover of an earlier attempt (a link is removed, not followed)
  const bool copied = CopyToNewFileAt(source, AT_FDCWD, part, std::numeric_limits<std::size_t>::max());
  ::close(source);
  if (copied && ::rename(part.c_str(), to.c_str()) == 0) return true;
  ::unlink(part.c_str());
  return false;
}

// Moves the archive. It gets its mode while still in our private work folder, so it is
// never readable by others at its new place; a link at `to` is replaced, not followed.
// A copy across file systems stays owner-only.
bool MoveFile(const std::string& from, const std::string& to) {
  if (::chmod(from.c_str(), KeptMode(to)) != 0) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV || !CopyOver(from, to)) return false;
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
    // Only our own files: the folder may be shared, and a link is not an archive.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
        ::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid())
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
