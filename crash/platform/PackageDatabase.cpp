#include "platform/PackageDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Modules.h"

namespace dz {

namespace {
struct TOwnedFile {
  std::string path;
  std::uint32_t package = 0;  // index into TIndex::stems
};

struct TIndex {
  std::string root = "/var/lib/dpkg";
  bool read = false;
  std::vector<std::string> stems;  // list-file names without ".list": "bash", "libc6:amd64"
  std::unordered_map<std::string, std::vector<TOwnedFile>> byFileName;
  std::unordered_map<std::string, TPackageFacts> installed;  // by "name" and by "name:arch"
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

// Files that can be a module or a process image: shared objects and programs.
bool MayBeLoaded(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string name = path.substr(slash + 1);
  const std::size_t so = name.find(".so");
  if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) return true;
  const std::string folder = path.substr(0, slash);
  const auto endsWith = [&](const char* tail) {
    const std::string t = tail;
    return folder.size() >= t.size() && folder.compare(folder.size() - t.size(), t.size(), t) == 0;
  };
  return endsWith("/bin") || endsWith("/sbin") || folder.find("/libexec") != std::string::npos;
}

void ReadFileLists(TIndex& index, std::string& buffer) {
  const std::string folder = index.root + "/info/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
    if (!ReadWhole(folder + name, buffer)) continue;
    const auto package = static_cast<std::uint32_t>(index.stems.size());
    index.stems.push_back(name.substr(0, name.size() - 5));
    for (std::size_t start = 0; start < buffer.size();) {
      std::size_t end = buffer.find('\n', start);
      if (end == std::string::npos) end = buffer.size();
      const std::string_view line(buffer.data() + start, end - start);
      if (const std::size_t slash = line.rfind('/'); slash != std::string_view::npos && MayBeLoaded(std::string(line)))
        index.byFileName[std::string(line.substr(slash + 1))].push_back({std::string(line), package});
      start = end + 1;
    }
  }
  ::closedir(dir);
}

// One paragraph of the status file: its fields by name (first lines only).
void AddInstalled(TIndex& index, const std::unordered_map<std::string, std::string>& fields) {
  const auto field = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  const std::string status = field("Status");
  if (status.size() < 10 || status.compare(status.size() - 10, 10, " installed") != 0) return;
  const TPackageFacts facts{field("Package"), field("Version"), field("Description")};
  index.installed[facts.Name] = facts;
  if (const std::string arch = field("Architecture"); !arch.empty()) index.installed[facts.Name + ":" + arch] = facts;
}

void ReadStatus(TIndex& index, std::string& buffer) {
  if (!ReadWhole(index.root + "/status", buffer)) return;
  std::unordered_map<std::string, std::string> fields;
  for (std::size_t start = 0; start <= buffer.size();) {
    std::size_t end = buffer.find('\n', start);
    if (end == std::string::npos) end = buffer.size();
    const std::string line = buffer.substr(start, end - start);
    if (line.empty()) {
      if (!fields.empty()) AddInstalled(index, fields);
      fields.clear();
    } else if (line[0] != ' ' && line[0] != '\t') {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos)
        fields[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                                        ? line.size()
                                                        : line.find_first_not_of(' ', colon + 1));
    }
    start = end + 1;
  }
  if (!fields.empty()) AddInstalled(index, fields);
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}
}  // namespace

void SetPackageDatabaseRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(indexLock);
  Index() = TIndex{};
  Index().root = root;
}

std::optional<TPackageFacts> PackageOwning(const std::string& path) {
  std::lock_guard<std::mutex> guard(indexLock);
  TIndex& index = Index();
  if (!index.read) {
    index.read = true;
    std::string buffer;
    ReadFileLists(index, buffer);
    ReadStatus(index, buffer);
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
