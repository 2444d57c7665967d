/*
 * Reads a debug file whole into a string, through a descriptor that TFileHandle closes on every
 * return and throw.
 */
#include "capture/modules/debuginfo/ModuleStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dz {

namespace {
// Larger files are not debug data a reader could hold in memory.
constexpr off_t MaxDebugFileSize = off_t(1) << 30;

class TFileHandle {
 public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};
}  // namespace

bool ReadDebugFile(const std::string& path, std::string& contents) {
  TFileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return false;
  struct stat st {};
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Checked before the buffer is sized: past 1 GiB the function throws rather than returning
  // false.
  if (st.st_size > MaxDebugFileSize) throw std::runtime_error("Debug file too large: " + path);
  contents.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = read(file.Get(), contents.data() + done, contents.size() - done);
    // An interrupted read is retried at the same position.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) break;  // shrank while read: keep what is there
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank leaves done below the size taken by fstat, so the string is cut to what was
  // read.
  contents.resize(done);
  return true;
}

}  // namespace dz
