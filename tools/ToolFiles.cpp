/*
 * Checks that a path is a regular file this user can read and reads it whole, turning each failure
 * into a message that names the path. ReadToolFile runs UnusableFile first, so a folder or a FIFO
 * is refused before it is opened.
 */
#include "ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string UnusableFile(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return path + " is a folder, not a file";
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  return {};
}

bool ReadToolFile(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  error = UnusableFile(path);
  if (!error.empty()) return false;
  // O_NONBLOCK keeps open from waiting if a FIFO replaced the file after the stat check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of 0 bytes is end of file; an empty file gives empty `bytes` and true.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Empty text counts as blank too.
bool IsBlankText(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }
