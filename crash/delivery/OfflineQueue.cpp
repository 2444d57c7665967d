#include "delivery/OfflineQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "capture/engine/Warnings.h"
#include "platform/Folders.h"

namespace dz {

namespace {
constexpr const char* ArchiveFile = "BugReport.zip";
constexpr const char* TextFile = "report.txt";
constexpr const char* FullTextFile = "full.txt";
constexpr const char* NameFile = "name";

// A descriptor closed when it goes out of scope.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

int OpenSubfolder(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Entry names sort by the time they were made: UTC time, then the writer's process id and
// a sequence number.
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

// The process id inside an entry name ("...-<pid>-<sequence>"); 0 when there is none.
pid_t WriterOf(const std::string& name) {
  const std::size_t last = name.rfind('-');
  if (last == std::string::npos || last == 0) return 0;
  const std::size_t before = name.rfind('-', last - 1);
  if (before == std::string::npos) return 0;
  const std::string digits = name.substr(before + 1, last - before - 1);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), isDigit)) return 0;
  return static_cast<pid_t>(std::atoi(digits.c_str()));
}

bool WriterGone(pid_t writer) { return writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH; }

// The names in the queue folder: entries, or (hidden) entries still being written.
std::vector<std::string> NamesIn(int queue, bool hidden) {
  std::vector<std::string> names;
  const int copy = ::dup(queue);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  ::rewinddir(dir);  // the copy shares its position with `queue`, which may have been read
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name == "." || name == "..") continue;
    if ((name[0] == '.') == hidden) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void SweepPartialsIn(int queue) {
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : NamesIn(queue, true)) {
    struct stat info{};
    if (::fstatat(queue, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The age covers a writer whose process id has since gone to another process.
    if (WriterGone(WriterOf(name)) || now - info.st_mtime > TOfflineQueue::StalePartialSeconds)
      RemoveFolderTreeAt(queue, name);
  }
}

// Writes the files of a new entry into the folder `entry`; the archive only when it is a
// regular file within the size limit.
bool WriteEntryFiles(int entry, const std::string& archive, const std::string& archiveName,
                     const std::string& textToSend, const std::string& fullText) {
  if (!WriteNewFileAt(entry, TextFile, textToSend) || !WriteNewFileAt(entry, FullTextFile, fullText) ||
      !WriteNewFileAt(entry, NameFile, archiveName))
    return false;
  if (archive.empty()) return true;
  const TDescriptor from(OpenRegularFileAt(AT_FDCWD, archive, TOfflineQueue::MaxEntryFileSize));
  if (!from) return true;
  return CopyToNewFileAt(from.get(), entry, ArchiveFile, TOfflineQueue::MaxEntryFileSize);
}

// Makes the hidden folder `building`, fills it and syncs it, so that once renamed the
// entry survives a crash of the machine whole.
bool BuildEntry(int queue, const std::string& building, const std::string& archive, const std::string& archiveName,
                const std::string& textToSend, const std::string& fullText) {
  if (::mkdirat(queue, building.c_str(), 0700) != 0) return false;
  const TDescriptor entry(OpenSubfolder(queue, building));
  if (!entry) return false;
  ::fchmod(entry.get(), 0700);
  return WriteEntryFiles(entry.get(), archive, archiveName, textToSend, fullText) && ::fsync(entry.get()) == 0;
}

// Reads one entry; false when it is incomplete or holds anything but small regular files.
bool ReadEntry(int queue, const std::string& folder, const std::string& name, TQueuedReport& report) {
  const TDescriptor entry(OpenSubfolder(queue, name));
  if (!entry) return false;
  constexpr std::size_t cap = TOfflineQueue::MaxEntryFileSize;
  report.Folder = folder + "/" + name;
  if (ReadFileAt(entry.get(), TextFile, cap, report.TextToSend) != TFileRead::Read ||
      ReadFileAt(entry.get(), FullTextFile, cap, report.FullText) != TFileRead::Read ||
      ReadFileAt(entry.get(), NameFile, cap, report.ArchiveName) == TFileRead::Refused)
    return false;
  struct stat info{};
  if (::fstatat(entry.get(), ArchiveFile, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > cap) return false;
  report.Archive = report.Folder + "/" + ArchiveFile;
  return true;
}
}  // namespace

TOfflineQueue::TOfflineQueue(std::string folder, std::size_t limit) : folder_(std::move(folder)), limit_(limit) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string TOfflineQueue::FolderFor(const std::string& logPath) { return logPath + ".queue"; }

// The queue folder, opened without following a link and accepted only when it is ours and
// no one else may write it: anything planted in it could otherwise be sent or deleted.
// -1 when it is missing (and not to be made) or refused; a refusal is a warning.
int TOfflineQueue::OpenFolder(bool create) const {
  const bool made = create && ::mkdir(folder_.c_str(), 0700) == 0;
  const int queue = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string refusal;
  struct stat info{};
  if (queue < 0) {
    if (errno == ENOENT && !create) return -1;
    refusal = errno == ELOOP     ? "is a symbolic link"
              : errno == ENOTDIR ? "is not a folder"
              : errno == ENOENT  ? "cannot be made"
                                 : "cannot be opened";
  } else if (::fstat(queue, &info) != 0) {
    refusal = "cannot be examined";
  } else if (info.st_uid != ::geteuid()) {
    refusal = "belongs to user " + std::to_string(info.st_uid);
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refusal = "may be written by other users";
  } else {
    if (made) ::fchmod(queue, 0700);  // whatever the umask left
    return queue;
  }
  if (queue >= 0) ::close(queue);
  Warn(TDidaziZezErrorCode::eeLogError, "[Queue] The folder " + folder_ + " " + refusal +
                                            "; it is left as it is and no report is queued in it or sent from it");
  return -1;
}

bool TOfflineQueue::Add(const std::string& archive, const std::string& archiveName, const std::string& textToSend,
                        const std::string& fullText) {
  if (textToSend.size() > MaxEntryFileSize || fullText.size() > MaxEntryFileSize) return false;
  const TDescriptor queue(OpenFolder(true));
  if (!queue) return false;
  SweepPartialsIn(queue.get());
  const std::string name = NewEntryName();
  const std::string building = "." + name;
  if (!BuildEntry(queue.get(), building, archive, archiveName, textToSend, fullText) ||
      ::renameat(queue.get(), building.c_str(), queue.get(), name.c_str()) != 0) {
    RemoveFolderTreeAt(queue.get(), building);
    return false;
  }
  ::fsync(queue.get());  // the rename itself
  const std::vector<std::string> names = NamesIn(queue.get(), false);
  for (std::size_t i = 0; i + limit_ < names.size(); ++i) RemoveFolderTreeAt(queue.get(), names[i]);
  return true;
}

std::vector<TQueuedReport> TOfflineQueue::Entries() const {
  std::vector<TQueuedReport> entries;
  const TDescriptor queue(OpenFolder(false));
  if (!queue) return entries;
  for (const std::string& name : NamesIn(queue.get(), false)) {
    TQueuedReport entry;
    if (ReadEntry(queue.get(), folder_, name, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

// The entry's own name when its folder is one directly inside this queue; else empty.
std::string TOfflineQueue::EntryNameOf(const TQueuedReport& entry) const {
  const std::string prefix = folder_ + "/";
  if (entry.Folder.rfind(prefix, 0) != 0) return "";
  const std::string name = entry.Folder.substr(prefix.size());
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return "";
  return name;
}

void TOfflineQueue::Remove(const TQueuedReport& entry) {
  const std::string name = EntryNameOf(entry);
  if (name.empty()) return;
  const TDescriptor queue(OpenFolder(false));
  if (queue) RemoveFolderTreeAt(queue.get(), name);
}

bool TOfflineQueue::CopyArchive(const TQueuedReport& entry, const std::string& to) const {
  const std::string name = EntryNameOf(entry);
  if (name.empty() || entry.Archive.empty()) return false;
  const TDescriptor queue(OpenFolder(false));
  if (!queue) return false;
  const TDescriptor folder(OpenSubfolder(queue.get(), name));
  if (!folder) return false;
  const TDescriptor from(OpenRegularFileAt(folder.get(), ArchiveFile, MaxEntryFileSize));
  return from && CopyToNewFileAt(from.get(), AT_FDCWD, to, MaxEntryFileSize);
}

void TOfflineQueue::SweepPartials() {
  const TDescriptor queue(OpenFolder(false));
  if (queue) SweepPartialsIn(queue.get());
}

}  // namespace dz
