#include "platform/Folders.h"

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dz {

namespace {
// Deeper trees than this are left in place rather than risk an unbounded walk.
constexpr int MaxDepth = 32;

std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);  // the copy shares its position with `folder`
  // Read them all first: removing while reading may make the listing skip names.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void RemoveAt(int parent, const std::string& name, int depth) {
  struct stat info{};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  if (depth >= MaxDepth) return;
  // O_NOFOLLOW: should the folder have been swapped for a link since fstatat, the open
  // fails and the link is removed as a file below.
  const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  for (const std::string& child : NamesIn(folder)) RemoveAt(folder, child, depth + 1);
  ::close(folder);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}
}  // namespace

std::string UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base = cache && *cache ? cache : home && *home ? std::string(home) + "/.cache" : std::string();
  if (base.empty()) return {};
  if (base.back() == '/') base.pop_back();
  return base + "/DidaziZez";
}

int OpenRegularFileAt(int folder, const std::string& name, std::size_t cap) {
  struct stat info{};
  // Looked at before opening, so that a pipe or device is never opened at all.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return -1;
  const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  // And again on what was opened: the name may have been swapped in between.
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > cap) {
    ::close(file);
    return -1;
  }
  return file;
}

TFileRead ReadFileAt(int folder, const std::string& name, std::size_t cap, std::string& bytes) {
  struct stat info{};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return TFileRead::Absent;
  const int file = OpenRegularFileAt(folder, name, cap);
  if (file < 0) return TFileRead::Refused;
  std::string read;
  char chunk[65536];
  ssize_t got = 0;
  // A file that grows past the cap while being read is refused too.
  while ((got = ::read(file, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || read.size() + static_cast<std::size_t>(got) > cap) {
      ::close(file);
      return TFileRead::Refused;
    }
    read.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(file);
  bytes = std::move(read);
  return TFileRead::Read;
}

namespace {
bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(file, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int CreateOwnerOnly(int folder, const std::string& name) {
  const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The umask may have taken bits away; 0600 is what a report's file gets.
  if (file >= 0) ::fchmod(file, 0600);
  return file;
}

// Syncs and closes a new file; removes it when anything failed.
bool Finish(int file, int folder, const std::string& name, bool written) {
  written = written && ::fsync(file) == 0;
  written = ::close(file) == 0 && written;
  if (!written) ::unlinkat(folder, name.c_str(), 0);
  return written;
}
}  // namespace

bool WriteNewFileAt(int folder, const std::string& name, const std::string& bytes) {
  const int file = CreateOwnerOnly(folder, name);
  if (file < 0) return false;
  return Finish(file, folder, name, WriteAll(file, bytes.data(), bytes.size()));
}

bool CopyToNewFileAt(int from, int folder, const std::string& name, std::size_t cap) {
  const int file = CreateOwnerOnly(folder, name);
  if (file < 0) return false;
  char chunk[65536];
  std::size_t total = 0;
  bool written = true;
  for (;;) {
    const ssize_t got = ::read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    total += got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got < 0 || total > cap || !WriteAll(file, chunk, static_cast<std::size_t>(got))) {
      written = false;
      break;
    }
  }
  return Finish(file, folder, name, written);
}

void RemoveFolderTreeAt(int parent, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  RemoveAt(parent, name, 0);
}

void RemoveFolderTree(const std::string& folder) {
  if (folder.empty()) return;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::size_t slash = base.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  const int parentFolder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFolder < 0) return;
  RemoveFolderTreeAt(parentFolder, name);
  ::close(parentFolder);
}

bool ReplaceOwnerOnlyFile(const std::string& folderPath, const std::string& name,
                          const std::function<bool(int file)>& write) {
  const int folder = ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const std::string hidden = "." + name + "." + std::to_string(::getpid()) + ".part";
  ::unlinkat(folder, hidden.c_str(), 0);  // left by an earlier run of the same process id
  const int file = CreateOwnerOnly(folder, hidden);
  bool written = file >= 0;
  if (written) {
    written = write(file);
    written = ::close(file) == 0 && written;
    written = written && ::renameat(folder, hidden.c_str(), folder, name.c_str()) == 0;
    if (!written) ::unlinkat(folder, hidden.c_str(), 0);
  }
  ::close(folder);
  return written;
}

bool ReplaceOwnerOnlyFile(const std::string& folderPath, const std::string& name, const std::string& bytes) {
  return ReplaceOwnerOnlyFile(folderPath, name, [&bytes](int file) { return WriteAll(file, bytes.data(), bytes.size()); });
}

}  // namespace dz
