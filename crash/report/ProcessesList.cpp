/*
 * Builds the system's process table from /proc and formats its cells. Refresh reads each numeric
 * directory's stat file, resolves the image name through the exe link and its version information,
 * and sorts the entries by id so Find can binary-search them. ProcessesList returns a single
 * instance that is never deleted, and RefreshProcessesList rebuilds it in place. As a result, a
 * pointer from Find stays valid only until the next refresh. The text helpers turn the stored
 * values into the report's Name, Path, priority and thread cells.
 */
#include "report/ProcessesList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/FileVersionInfo.h"
#include "platform/Modules.h"

namespace dz {

std::int32_t PriorityClassOfNice(int nice) {
  // Nice 19 and above is idle, 1 to 18 below normal, 0 normal, -1 to -10 above normal, and
  // anything lower high; nice 5 gives 0x4000.
  if (nice >= 19) return 64;       // idle
  if (nice > 0) return 0x4000;     // below normal
  if (nice == 0) return 32;        // normal
  if (nice >= -10) return 0x8000;  // above normal
  return 128;                      // high
}

std::string PriorityClassName(std::int32_t c) {
  switch (c) {
    case 32: return "Normal";
    case 64: return "Low";
    case 128: return "High";
    case 256: return "Real-Time";
    case 0x4000: return "Below-Normal";
    case 0x8000: return "Above-Normal";
    // Any other value leaves the cell empty.
    default: return {};
  }
}

std::string ThreadCountText(std::int32_t count) { return count == 0 ? "??" : std::to_string(count); }

std::string ModuleFolderText(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/usr/bin/ls" gives "/usr/bin", "/ls" gives "/", and "ls" gives "".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProcessNameText(const std::string& imageName) {
  // Only a name starting with "/" is split; a bare name such as "kworker/R-rcu_gp" stays whole
  // even though it contains a slash.
  return imageName.rfind('/', 0) == 0 ? FilePart(imageName) : imageName;
}

std::string ProcessFolderText(const std::string& imageName) {
  return imageName.rfind('/', 0) == 0 ? ModuleFolderText(imageName) : std::string();
}

namespace {
// The suffix the kernel adds to the exe link of an image whose file was deleted.
const std::string DeletedMark = " (deleted)";

// The same device and inode mean the same file, whatever path reaches it.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

std::string ProcessImageName(const std::string& procDir, const std::string& comm) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(procDir + "/exe", error).string();
  struct stat image {};
  // Falls back to comm when the link cannot be read (kernel threads have none), when it is not
  // absolute, or when the image cannot be stat'ed through the link.
  if (error || target.empty() || target[0] != '/' || ::stat((procDir + "/exe").c_str(), &image) != 0) return comm;
  struct stat named {};
  // If the path still names the running image, it is the full path.
  if (::stat(target.c_str(), &named) == 0 && SameFile(named, image)) return target;
  // Not (or no longer) at that path: a deleted file still has its folder on the same
  // file system; a memfd's "/memfd:name" names no folder at all.
  std::string path = target;
  // Strips the mark for the folder test, so "/opt/app/x (deleted)" is tested against "/opt/app".
  if (path.size() > DeletedMark.size() && path.compare(path.size() - DeletedMark.size(), DeletedMark.size(), DeletedMark) == 0)
    path.resize(path.size() - DeletedMark.size());
  struct stat folder {};
  const std::string folderPath = ModuleFolderText(path);
  // An existing folder on the image's device keeps the whole target, mark included. Anything else
  // is reduced to its bare file name.
  if (!folderPath.empty() && ::stat(folderPath.c_str(), &folder) == 0 && folder.st_dev == image.st_dev) return target;
  return FilePart(target);
}

namespace {
// Name, nice value, thread count and resident pages from /proc/PID/stat.
bool ReadStat(const std::string& dir, std::string& name, int& nice, int& threads, long& residentPages) {
  std::ifstream f(dir + "/stat");
  std::string text;
  if (!std::getline(f, text)) return false;
  // The name is taken up to the last ")" because a name may itself contain spaces or parentheses.
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = text.substr(open + 1, close - open - 1);
  // Fields after the name: state(3) ... nice(19) num_threads(20) ... rss(24)
  char state;
  long skip;
  int priority;
  // Skips ") " and the 14 fields after the state, reads priority, nice and thread count, skips
  // three more and reads the resident pages. All 22 conversions must succeed.
  const int n = std::sscanf(text.c_str() + close + 2,
                            "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %d %d %d %ld %ld %ld %ld",
                            &state, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip,
                            &skip, &skip, &priority, &nice, &threads, &skip, &skip, &skip, &residentPages);
  return n == 22;
}
}  // namespace

void TVaviroProcessesList::Refresh() {
  items_.clear();
  // Converts resident pages to bytes: 1000 pages with 4096-byte pages give 4096000.
  const long page = sysconf(_SC_PAGESIZE);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::string name;
    int nice = 0, threads = 0;
    long resident = 0;
    // A process that exits between listing and reading is left out.
    if (!ReadStat(entry.path().string(), name, nice, threads, resident)) continue;  // gone meanwhile
    TVaviroProcessInfo p;
    p.ProcessID = static_cast<std::uint32_t>(std::stoul(id));
    p.ImageName = ProcessImageName(entry.path().string(), name);
    const TFileVersionInfo version = ReadFileVersionInfo(p.ImageName);
    p.ImageDescription = version.Description;
    p.ImageVersion = version.Version;
    p.PriorityClass = PriorityClassOfNice(nice);
    p.WorkingSet = static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
    p.ThreadCount = threads;
    items_.push_back(std::move(p));
  }
  // Directory order is unspecified; Find's lower_bound needs ascending ids.
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.ProcessID < b.ProcessID; });
}

const TVaviroProcessInfo* TVaviroProcessesList::Find(std::uint32_t id) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), id, [](const auto& p, std::uint32_t v) { return p.ProcessID < v; });
  return it != items_.end() && it->ProcessID == id ? &*it : nullptr;
}

TVaviroProcessesList& ProcessesList() {
  static TVaviroProcessesList& list = *new TVaviroProcessesList;  // never destroyed
  return list;
}

void RefreshProcessesList() { ProcessesList().Refresh(); }

}  // namespace dz
