/*
 * Keeps reports that could not be added to a log as separate files beside it, and gathers them
 * back later. KeepPendingReport names each file from the log's file name, ".pending.", a
 * fixed-width realtime stamp and the process id, and creates it through a descriptor of the log's
 * folder. ReadPendingReports lists that folder, sorts the matching names, and parses each file
 * owned by the effective user into reports, recording its path. RemovePendingFiles unlinks those
 * paths, so it comes after the log holding the merged reports is saved.
 */
#include "log/LogPending.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/Folders.h"
#include "log/LogFile.h"

namespace dz {

namespace {
// A pending file larger than this is not a report of ours: it is left alone.
constexpr std::size_t MaxPendingSize = 64 << 20;

// The slash is kept so a name can be appended directly: "/a/b.log" gives "/a/".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "app.log" gives "app.log.pending.", the prefix that ReadPendingReports matches names against.
std::string PendingPrefix(const std::string& logPath) { return NameOf(logPath) + ".pending."; }

// Retries reads interrupted by signals and stops at end of file or on an error; text is shrunk to
// the bytes actually read, and false means fewer than `size` arrived.
bool ReadWhole(int fd, off_t size, std::string& text) {
  text.assign(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return done == static_cast<std::size_t>(size);
}
}  // namespace

std::string KeepPendingReport(const std::string& logPath, const std::string& report) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Seconds and nanoseconds first, so that a plain sort of the names is their order.
  char stamp[64];
  // Seconds 1, nanoseconds 5 and pid 42 give "000000000001000000005.42"; the pid tells apart
  // processes that write in the same nanosecond.
  std::snprintf(stamp, sizeof stamp, "%012lld%09ld.%d", static_cast<long long>(now.tv_sec), now.tv_nsec,
                static_cast<int>(::getpid()));
  const std::string name = PendingPrefix(logPath) + stamp;
  const int folder = ::open(FolderOf(logPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool written = folder >= 0 && WriteNewFileAt(folder, name, report);
  // Taken before close, which may change errno; when it is 0, EIO stands in for the message.
  const int error = errno;
  if (folder >= 0) ::close(folder);
  if (!written)
    throw std::runtime_error("Cannot write the file " + FolderOf(logPath) + name + ": " + std::strerror(error ? error : EIO));
  return FolderOf(logPath) + name;
}

TPendingReports ReadPendingReports(const std::string& logPath) {
  TPendingReports pending;
  const std::string folder = FolderOf(logPath);
  const std::string prefix = PendingPrefix(logPath);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return pending;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(entry->d_name);
  ::closedir(dir);
  // All names share the prefix and the stamp has fixed widths, so name order is oldest first.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + name;
    const int fd = OpenRegularFileAt(AT_FDCWD, path, MaxPendingSize);
    if (fd < 0) continue;
    struct stat info{};
    std::string text;
    // A file of another owner, or one that cannot be read whole, is neither parsed nor listed in
    // Files, so RemovePendingFiles leaves it where it is.
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && ReadWhole(fd, info.st_size, text);
    ::close(fd);
    if (!ours) continue;
    // One file may hold several reports; all are appended in file order.
    for (std::string& report : TLogFile::ParseLog(std::move(text))) pending.Reports.push_back(std::move(report));
    pending.Files.push_back(path);
  }
  return pending;
}

void RemovePendingFiles(const TPendingReports& pending) {
  // Errors from unlink are ignored.
  for (const std::string& file : pending.Files) ::unlink(file.c_str());
}

}  // namespace dz
