/*
 * Reads an ELF file through one descriptor with pread, checking every request against the size
 * fstat gave at Open. Open must succeed before the table readers are used, because Segments,
 * Sections and SectionNames take their offsets and counts from the header it copies in. Tables and
 * section bytes come back as owned copies, so no view into the file outlives a call.
 */
#include "platform/ElfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dz {

TElfFile::~TElfFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TElfFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  size_ = 0;
  // O_NONBLOCK: a pipe or device under the name never holds the reader up.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st {};
  // A non-regular file leaves size_ at 0, so any later Read of a non-empty range fails.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  std::string bytes;
  // Read checks that the header fits, so a file shorter than an ELF header fails here.
  if (!Read(0, sizeof header_, bytes)) return false;
  std::memcpy(&header_, bytes.data(), sizeof header_);
  return std::memcmp(header_.e_ident, ELFMAG, SELFMAG) == 0 && header_.e_ident[EI_CLASS] == ELFCLASS64 &&
         header_.e_ident[EI_DATA] == ELFDATA2LSB;
}

bool TElfFile::Read(std::uint64_t offset, std::uint64_t size, std::string& out) const {
  out.clear();
  if (fd_ < 0 || !Within(offset, size, size_)) return false;
  out.resize(static_cast<std::size_t>(size));
  // pread reads at an explicit offset and leaves the descriptor's file position alone; a short
  // read continues from where it stopped.
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out.clear(), false;  // the file shrank, or cannot be read
    done += static_cast<std::size_t>(n);
  }
  return true;
}

template <typename T>
std::vector<T> TElfFile::Table(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) const {
  // count is at most 0xFFFF, so count * entrySize cannot overflow.
  std::string bytes;
  // A wrong entrySize rejects the table rather than misreading its fields, and Read bounds the
  // table against the file before the vector is sized.
  if (count == 0 || entrySize != sizeof(T) || !Read(offset, count * sizeof(T), bytes)) return {};
  std::vector<T> table(static_cast<std::size_t>(count));
  std::memcpy(table.data(), bytes.data(), bytes.size());
  return table;
}

std::vector<Elf64_Phdr> TElfFile::Segments() const {
  return Table<Elf64_Phdr>(header_.e_phoff, header_.e_phnum, header_.e_phentsize);
}

std::vector<Elf64_Shdr> TElfFile::Sections() const {
  return Table<Elf64_Shdr>(header_.e_shoff, header_.e_shnum, header_.e_shentsize);
}

bool TElfFile::SectionBytes(const Elf64_Shdr& section, std::string& out) const {
  if (section.sh_type == SHT_NOBITS) return out.clear(), true;
  return Read(section.sh_offset, section.sh_size, out);
}

std::string TElfFile::SectionNames(const std::vector<Elf64_Shdr>& sections) const {
  std::string names;
  // An out-of-range e_shstrndx, including index 0 when there are no sections, yields empty names,
  // so name lookups find nothing.
  if (header_.e_shstrndx >= sections.size() || !SectionBytes(sections[header_.e_shstrndx], names)) return {};
  return names;
}

std::string_view GnuBuildIdNote(std::string_view notes, std::size_t minBytes, std::size_t maxBytes) {
  const auto alignUp4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t(3); };
  // Each note: name size, descriptor size, type, then the name and the descriptor, each
  // padded to 4 bytes.
  for (std::uint64_t pos = 0; pos + 12 <= notes.size();) {
    std::uint32_t header[3];
    std::memcpy(header, notes.data() + pos, sizeof header);
    // Example: name size 4 and descriptor size 20 at pos 0 give nameAt 12, descAt 16 and next 36.
    // Working in 64 bits keeps the padded 32-bit sizes from wrapping before the check against
    // notes.size().
    const std::uint64_t nameAt = pos + 12, descAt = nameAt + alignUp4(header[0]), next = descAt + alignUp4(header[1]);
    if (next > notes.size()) break;
    // A name size of 4 covers "GNU" and its terminating zero, which memcmp compares too.
    if (header[2] == NT_GNU_BUILD_ID && header[0] == 4 && header[1] >= minBytes && header[1] <= maxBytes &&
        std::memcmp(notes.data() + nameAt, "GNU", 4) == 0)
      return notes.substr(descAt, header[1]);
    pos = next;
  }
  return {};
}

}  // namespace dz
