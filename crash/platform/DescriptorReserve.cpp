#include "platform/DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace dz {

namespace {
// A log rewrite holds at most its lock file, the log being read and the new file.
constexpr int ReserveSize = 4;
// Reserved descriptors sit above those a program normally uses, out of its way.
constexpr int ReserveFloor = 100;

struct TReserve {
  std::mutex lock;
  int fds[ReserveSize] = {-1, -1, -1, -1};
  int releases = 0;  // nested releases (reports on two threads at once)
};

TReserve& Reserve() {
  static TReserve& reserve = *new TReserve;  // never destroyed: reports are made during exit too
  return reserve;
}

void TakeLocked(TReserve& r) {
  for (int& fd : r.fds) {
    if (fd >= 0) continue;
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened < 0) return;
    const int high = ::fcntl(opened, F_DUPFD_CLOEXEC, ReserveFloor);
    if (high >= 0) {
      ::close(opened);
      fd = high;
    } else {
      fd = opened;
    }
  }
}
}  // namespace

void ReserveDescriptors() {
  TReserve& r = Reserve();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.releases == 0) TakeLocked(r);
}

TDescriptorRelease::TDescriptorRelease() {
  TReserve& r = Reserve();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.releases++ > 0) return;
  for (int& fd : r.fds)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

TDescriptorRelease::~TDescriptorRelease() {
  TReserve& r = Reserve();
  std::lock_guard<std::mutex> hold(r.lock);
  if (--r.releases == 0) TakeLocked(r);
}

}  // namespace dz
