/*
 * Saves a picture as PNG through a new temporary file that is renamed into place. The image is
 * encoded in memory first, so an encoding failure never touches the file system. WriteAll then
 * pushes the bytes through raw write calls.
 */
#include "dialogs/PictureFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dz {

namespace {
// Loops over partial writes and retries on EINTR. Any other error, or a write of zero bytes, fails
// the whole save.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}
}  // namespace

bool SavePictureOwnerOnly(const QImage& picture, const std::string& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (path.empty() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return false;
  // mkstemp makes the file with O_EXCL and mode 0600.
  std::string part = path + ".XXXXXX";
  const int fd = ::mkstemp(part.data());
  if (fd < 0) return false;
  // fchmod sets 0600 again on the open descriptor. The close result is checked as well and can
  // still fail a save whose writes succeeded.
  bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  written = ::close(fd) == 0 && written;
  // A rename within the same folder replaces the path in one step. On any failure the temporary
  // file is unlinked, so nothing is left behind.
  if (written && std::rename(part.c_str(), path.c_str()) == 0) return true;
  ::unlink(part.c_str());
  return false;
}

}  // namespace dz
