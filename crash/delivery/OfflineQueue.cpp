#include "delivery/OfflineQueue.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"

namespace dz {

namespace {
constexpr const char* ArchiveFile = "BugReport.zip";

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadFile(from, bytes) && WriteFile(to, bytes);
}

bool IsFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Entry names sort by the time they were made: UTC time, then a sequence number.
std::string NewEntryName() {
  static std::atomic<unsigned> sequence{0};
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02d.%06lld-%d-%u", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros),
                static_cast<int>(::getpid()), sequence++);
  return name;
}
}  // namespace

TOfflineQueue::TOfflineQueue(std::string folder, std::size_t limit) : folder_(std::move(folder)), limit_(limit) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string TOfflineQueue::FolderFor(const std::string& logPath) { return logPath + ".queue"; }

std::vector<std::string> TOfflineQueue::EntryNames() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Entries being written start with "." and are not yet part of the queue.
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool TOfflineQueue::Add(const std::string& archive, const std::string& archiveName, const std::string& textToSend,
                        const std::string& fullText) {
  ::mkdir(folder_.c_str(), 0700);
  const std::string name = NewEntryName();
  const std::string building = folder_ + "/." + name;
  if (::mkdir(building.c_str(), 0700) != 0) return false;
  bool written = WriteFile(building + "/report.txt", textToSend) && WriteFile(building + "/full.txt", fullText) &&
                 WriteFile(building + "/name", archiveName);
  if (written && !archive.empty() && IsFile(archive)) written = CopyFile(archive, building + "/" + ArchiveFile);
  if (!written || ::rename(building.c_str(), (folder_ + "/" + name).c_str()) != 0) {
    RemoveFolderTree(building);
    return false;
  }
  const std::vector<std::string> names = EntryNames();
  for (std::size_t i = 0; i + limit_ < names.size(); ++i) RemoveFolderTree(folder_ + "/" + names[i]);
  return true;
}

std::vector<TQueuedReport> TOfflineQueue::Entries() const {
  std::vector<TQueuedReport> entries;
  for (const std::string& name : EntryNames()) {
    TQueuedReport entry;
    entry.Folder = folder_ + "/" + name;
    if (!ReadFile(entry.Folder + "/report.txt", entry.TextToSend) || !ReadFile(entry.Folder + "/full.txt", entry.FullText))
      continue;
    ReadFile(entry.Folder + "/name", entry.ArchiveName);
    if (IsFile(entry.Folder + "/" + ArchiveFile)) entry.Archive = entry.Folder + "/" + ArchiveFile;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void TOfflineQueue::Remove(const TQueuedReport& entry) {
  // Only an entry of this queue, by its own folder name.
  const std::string prefix = folder_ + "/";
  if (entry.Folder.rfind(prefix, 0) != 0 || entry.Folder.find('/', prefix.size()) != std::string::npos) return;
  RemoveFolderTree(entry.Folder);
}

}  // namespace dz
