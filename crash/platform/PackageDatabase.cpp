#include "platform/PackageDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Modules.h"
#include "platform/PackageIndexCache.h"

namespace dz {

namespace {
struct TIndex : TPackageIndex {
  std::string root = "/var/lib/dpkg";
  std::string cacheFile = DefaultPackageIndexCacheFile();
  bool read = false;
};

std::mutex indexLock;
TIndex& Index() {
  static TIndex& index = *new TIndex;  // never destroyed: reports are made during exit too
  return index;
}

// The whole file into `buffer`, whose storage is reused from file to file.
bool ReadWhole(const std::string& path, std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    buffer.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
      if (n < 0) ok = false;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    buffer.resize(done);  // a file that shrank while read
  }
  ::close(fd);
  return ok;
}

// Files that can be a module or a process image: shared objects and programs. Asked of
// every line of every file list, so it looks without copying.
bool MayBeLoaded(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return false;
  const std::string_view name = path.substr(slash + 1);
  const std::size_t so = name.find(".so");
  if (so != std::string_view::npos && (so + 3 == name.size() || name[so + 3] == '.')) return true;
  const std::string_view folder = path.substr(0, slash);
  return folder.ends_with("/bin") || folder.ends_with("/sbin") || folder.find("/libexec") != std::string_view::npos;
}

void ReadFileLists(TIndex& index, std::string& buffer) {
  const std::string folder = index.root + "/info/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= 5 || !name.ends_with(".list")) continue;
    if (!ReadWhole(folder + entry->d_name, buffer)) continue;
    const auto package = static_cast<std::uint32_t>(index.stems.size());
    index.stems.emplace_back(name.substr(0, name.size() - 5));
    for (std::size_t start = 0; start < buffer.size();) {
      std::size_t end = buffer.find('\n', start);
      if (end == std::string::npos) end = buffer.size();
      const std::string_view line(buffer.data() + start, end - start);
      if (MayBeLoaded(line))
        index.byFileName[std::string(line.substr(line.rfind('/') + 1))].push_back({std::string(line), package});
      start = end + 1;
    }
  }
  ::closedir(dir);
}

// The fields of one paragraph of the status file that say what a package is.
struct TParagraph {
  std::string_view package, version, description, status, architecture;
};

void AddInstalled(TIndex& index, const TParagraph& p) {
  if (!p.status.ends_with(" installed")) return;
  const TPackageFacts facts{std::string(p.package), std::string(p.version), std::string(p.description)};
  index.installed[facts.Name] = facts;
  if (!p.architecture.empty()) index.installed[facts.Name + ":" + std::string(p.architecture)] = facts;
}

void ReadStatus(TIndex& index, std::string& buffer) {
  if (!ReadWhole(index.root + "/status", buffer)) return;
  TParagraph paragraph;
  bool any = false;
  for (std::size_t start = 0; start <= buffer.size();) {
    std::size_t end = buffer.find('\n', start);
    if (end == std::string::npos) end = buffer.size();
    const std::string_view line(buffer.data() + start, end - start);
    if (line.empty()) {
      if (any) AddInstalled(index, paragraph);
      paragraph = {};
      any = false;
    } else if (line[0] != ' ' && line[0] != '\t') {
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view field = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        any = true;
        if (field == "Package") paragraph.package = value;
        else if (field == "Version") paragraph.version = value;
        else if (field == "Description") paragraph.description = value;
        else if (field == "Status") paragraph.status = value;
        else if (field == "Architecture") paragraph.architecture = value;
      }
    }
    start = end + 1;
  }
  if (any) AddInstalled(index, paragraph);
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}
}  // namespace

void SetPackageDatabaseRoot(const std::string& root, const std::string& cacheFile) {
  std::lock_guard<std::mutex> guard(indexLock);
  Index() = TIndex{};
  Index().root = root;
  Index().cacheFile = cacheFile;
}

std::optional<TPackageFacts> PackageOwning(const std::string& path) {
  std::lock_guard<std::mutex> guard(indexLock);
  TIndex& index = Index();
  if (!index.read) {
    index.read = true;
    // The database's key is taken before it is read: a change while it is read makes
    // the next run read it again.
    const std::string key = PackageIndexKey(index.root);
    if (index.cacheFile.empty() || key.empty() || !ReadPackageIndexCache(index.cacheFile, key, index)) {
      std::string buffer;
      buffer.reserve(std::size_t(1) << 20);  // most file lists fit: the buffer is not grown (and cleared) file by file
      ReadFileLists(index, buffer);
      ReadStatus(index, buffer);
      if (!index.cacheFile.empty()) WritePackageIndexCache(index.cacheFile, key, index);
    }
  }
  const auto candidates = index.byFileName.find(FilePart(path));
  if (candidates == index.byFileName.end()) return std::nullopt;
  // The listed path is what the package installed; the module may have been loaded
  // through another name of the same file (/lib is /usr/lib on a merged system).
  const TOwnedFile* owner = nullptr;
  for (const TOwnedFile& f : candidates->second)
    if (f.path == path) owner = &f;
  if (!owner) {
    const std::string real = RealPath(path);
    for (const TOwnedFile& f : candidates->second)
      if (!owner && !real.empty() && RealPath(f.path) == real) owner = &f;
  }
  if (!owner) return std::nullopt;
  const auto facts = index.installed.find(index.stems[owner->package]);
  if (facts == index.installed.end()) return std::nullopt;
  return facts->second;
}

}  // namespace dz
