#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace dz {

namespace {
// Files that hold report content are the owner's alone when they are made.
constexpr mode_t NewFileMode = 0600;

[[noreturn]] void Fail(const std::string& path, int error) {
  // what(): "Cannot write the file PATH: <reason>"; the code tells a want of descriptors
  // or memory from other failures.
  throw std::system_error(error, std::generic_category(), "Cannot write the file " + path);
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file a path names, through symbolic links; the path itself when it does not exist.
std::string TargetOf(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Only for a folder that takes no new file. The space is claimed before the first byte is
// written, so a full disk leaves the old contents whole.
void WriteInPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, NewFileMode);
  if (fd < 0) Fail(path, errno);
  int claimed = text.empty() ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
  if (claimed == EOPNOTSUPP || claimed == EINVAL) claimed = 0;  // a file system that cannot say
  if (claimed != 0) {
    ::close(fd);
    Fail(path, claimed);
  }
  const bool ok = WriteAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) Fail(path, error);
}
}  // namespace

void ReplaceFileContents(const std::string& path, const std::string& text) {
  const std::string target = TargetOf(path);
  // A file its owner made read-only stays unwritten, as an in-place write would.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) Fail(path, errno);
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    // Only a folder that refuses new files is a reason to write in place: a full disk or
    // a lack of descriptors would make the same write fail half-way through the old log.
    if (errno != EACCES && errno != EPERM) Fail(path, errno);
    return WriteInPlace(target, text);
  }
  struct stat old{};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode;
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int reason = ok ? errno : error;
    ::unlink(temp.c_str());
    Fail(path, reason);
  }
}

}  // namespace dz
