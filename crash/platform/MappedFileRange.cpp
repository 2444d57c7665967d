/*
 * Maps a byte range of a file read-only and hands it out behind a shared_ptr; when the last holder
 * lets go, the destructor unmaps it.
 */
#include "platform/MappedFileRange.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dz {

std::shared_ptr<TMappedFileRange> TMappedFileRange::Map(const std::string& path, std::uint64_t offset,
                                                        std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The size test subtracts rather than adds, so an offset plus size past 2^64 cannot wrap into a
  // fit; a zero size is refused.
  const bool fits = ::fstat(fd, &st) == 0 && size > 0 && offset <= std::uint64_t(st.st_size) &&
                    size <= std::uint64_t(st.st_size) - offset;
  // The mapping starts at the page that holds `offset`.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, offset 5000 gives start 4096, and the data begins 904 bytes into a
  // mapping of 904 plus size bytes.
  const std::uint64_t start = offset - offset % page, length = offset - start + size;
  void* mapping = fits ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start)) : MAP_FAILED;
  ::close(fd);  // the mapping keeps the file
  if (mapping == MAP_FAILED) return nullptr;
  return std::shared_ptr<TMappedFileRange>(new TMappedFileRange(
      mapping, length, static_cast<const char*>(mapping) + (offset - start), static_cast<std::size_t>(size)));
}

TMappedFileRange::~TMappedFileRange() { ::munmap(mapping_, length_); }

}  // namespace dz
