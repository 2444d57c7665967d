/*
 * Creates a uniquely named file beside a given path, fills it with bytes and unlinks it in the
 * destructor; Ok and Path report the result.
 */
#include "ScratchFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {
bool WriteAll(int fd, const std::string& bytes) {
  // write may write fewer bytes than asked, so the loop resumes at `done`. It retries on EINTR and
  // treats a zero-byte write as failure so it cannot spin.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

TScratchFile::TScratchFile(const std::string& near, const std::string& tag, const std::string& bytes) {
  std::string pattern = near + "." + tag + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp: mode 0600, O_CREAT | O_EXCL.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  // path_ is set before writing, so even a file that failed to fill is unlinked later.
  path_ = name.data();
  ok_ = WriteAll(fd, bytes);
  ok_ = ::close(fd) == 0 && ok_;
}

TScratchFile::~TScratchFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}
