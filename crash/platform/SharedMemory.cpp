/*
 * Publishes and reads named POSIX shared-memory objects so that only the effective user's own
 * private objects are used. WriteSharedBlock creates the object exclusively with mode 0600. It
 * replaces a stale object of this user's but refuses one owned by another user, then sizes and
 * fills the object. ReadSharedBlock opens read-only and non-blocking, and reads the whole object
 * only after checking three things: it is a regular file, it belongs to this user, and no group or
 * other permission bits are set. Reasons for refusal go to an optional string. Ownership checks
 * and listing look at /dev/shm directly.
 */
#include "platform/SharedMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dz {

namespace {
constexpr mode_t PrivateMode = 0600;

std::string ObjectName(const std::string& name) { return "/" + name; }
std::string ObjectFile(const std::string& name) { return "/dev/shm/" + name; }

// Why an object is not a private block of this user; empty when it is one.
std::string Distrust(const struct stat& info) {
  // A FIFO or other non-regular entry placed under the name is rejected here, before any read.
  if (!S_ISREG(info.st_mode)) return "is not a shared-memory block";
  if (info.st_uid != ::geteuid()) return "belongs to user " + std::to_string(info.st_uid);
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    // The mode is shown as four octal digits: a permission of 0644 reads "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("may be opened by other users (mode ") + mode + ")";
  }
  return {};
}

bool OwnedByUs(const std::string& name) {
  struct stat info{};
  // lstat judges a symbolic link by its own owner, not by the file it points to.
  return ::lstat(ObjectFile(name).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

int CreateExclusive(const std::string& name) {
  return ::shm_open(ObjectName(name).c_str(), O_CREAT | O_EXCL | O_RDWR, PrivateMode);
}

bool WriteAll(int fd, const std::string& bytes) {
  // The object is set to the exact length first, so a reader's fstat size is the full length of
  // the content. fchmod sets exactly 0600 whatever the umask did at creation.
  bool ok = ::fchmod(fd, PrivateMode) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    // pwrite at explicit offsets writes each piece where it belongs after a partial write, with no
    // shared file position involved.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ok;
}

void Tell(std::string* refusal, const std::string& text) {
  if (refusal) *refusal = text;
}
}  // namespace

bool WriteSharedBlock(const std::string& name, const std::string& bytes, std::string* refusal) {
  int fd = CreateExclusive(name);
  if (fd < 0 && errno == EEXIST) {
    // Ours from an earlier write, or left by an ended process with the same id: replaced.
    // Another user's is never written into, so that it cannot read what we publish.
    struct stat info{};
    // If lstat fails because the object has just vanished, the code goes on to unlink it and
    // create it again.
    if (::lstat(ObjectFile(name).c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
      Tell(refusal, "the shared-memory object " + ObjectName(name) + " belongs to user " + std::to_string(info.st_uid));
      return false;
    }
    ::shm_unlink(ObjectName(name).c_str());
    // Should another process create the name in between, this second exclusive create fails, and
    // that failure is reported below.
    fd = CreateExclusive(name);
  }
  if (fd < 0) {
    Tell(refusal, "cannot create the shared-memory object " + ObjectName(name) + ": " + std::strerror(errno));
    return false;
  }
  const bool ok = WriteAll(fd, bytes);
  ::close(fd);
  if (!ok) Tell(refusal, "cannot write the shared-memory object " + ObjectName(name));
  return ok;
}

std::optional<std::string> ReadSharedBlock(const std::string& name, std::string* refusal) {
  // Non-blocking: a pipe planted under the name must not hold the reader.
  const int fd = ::shm_open(ObjectName(name).c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    // A missing object is normal and gives nothing with no refusal text. Other errors are
    // explained.
    if (errno != ENOENT) Tell(refusal, "cannot open the shared-memory object " + ObjectName(name) + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat info{};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) != 0) {
    Tell(refusal, "cannot examine the shared-memory object " + ObjectName(name) + ": " + std::strerror(errno));
  } else if (const std::string why = Distrust(info); !why.empty()) {
    Tell(refusal, "the shared-memory object " + ObjectName(name) + " " + why);
  } else {
    // The size comes from fstat. A short read (the object shrank) gives nothing and sets no
    // refusal text.
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == data.size()) bytes = std::move(data);
  }
  ::close(fd);
  return bytes;
}

void RemoveSharedBlock(const std::string& name) {
  // Only this user's objects are unlinked. Another user's under the same name is left alone.
  if (OwnedByUs(name)) ::shm_unlink(ObjectName(name).c_str());
}

std::vector<std::string> SharedBlockNames() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

}  // namespace dz
