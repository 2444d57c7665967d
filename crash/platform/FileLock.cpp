#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dz {

namespace {
// A lock needs only read access; a pipe planted at the path cannot hold the open.
int OpenLockFile(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }
}  // namespace

TFileLock::TFileLock(const std::string& lockPath, double seconds) {
  fd_ = OpenLockFile(lockPath);
  if (fd_ < 0) {
    reason_ = "cannot open " + lockPath + ": " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      reason_ = "cannot lock " + lockPath + ": " + std::strerror(errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut_ = true;
      reason_ = "another program held " + lockPath + " for longer than " + std::to_string(seconds) + " s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing gives the lock back
}

}  // namespace dz
