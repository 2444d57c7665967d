#pragma once
// A 64-bit little-endian ELF file on disk, read so that no field of it can lead outside
// the file: every table, string table and section is checked against the file's size
// (offset and size added without overflow) before a byte of memory is set aside for it,
// so a damaged or hostile file costs at most its own size. The reporter reads every
// loaded module this way while a failure is processed.
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dz {

class TElfFile {
 public:
  TElfFile() = default;
  ~TElfFile();
  TElfFile(const TElfFile&) = delete;
  TElfFile& operator=(const TElfFile&) = delete;

  // False when `path` is not a regular file that reads as a 64-bit little-endian ELF file.
  bool Open(const std::string& path);

  const Elf64_Ehdr& Header() const { return header_; }
  std::uint64_t Size() const { return size_; }

  // Exactly the bytes [offset, offset + size); false when they pass the end of the file.
  bool Read(std::uint64_t offset, std::uint64_t size, std::string& out) const;
  // The program and section header tables; empty when the header describes no table
  // that fits in the file with entries of the right size.
  std::vector<Elf64_Phdr> Segments() const;
  std::vector<Elf64_Shdr> Sections() const;
  // A section's bytes (none for SHT_NOBITS); false when they pass the end of the file.
  bool SectionBytes(const Elf64_Shdr& section, std::string& out) const;
  // The names of the sections (the section name string table); empty when it is unreadable.
  std::string SectionNames(const std::vector<Elf64_Shdr>& sections) const;

  // True when [offset, offset + size) lies inside a block of `total` bytes.
  static bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
    return offset <= total && size <= total - offset;
  }

 private:
  template <typename T>
  std::vector<T> Table(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) const;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  Elf64_Ehdr header_{};
};

// The descriptor (the raw id) of the first GNU build-id note (type NT_GNU_BUILD_ID, name
// "GNU") whose descriptor holds `minBytes` to `maxBytes` bytes, among the notes in `notes`
// (a note section's or note segment's bytes); empty when there is none. The walk ends at
// the first note that passes the end of the bytes.
std::string_view GnuBuildIdNote(std::string_view notes, std::size_t minBytes, std::size_t maxBytes);

}  // namespace dz
