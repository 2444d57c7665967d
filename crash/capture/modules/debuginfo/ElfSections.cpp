/*
 * Reads a 64-bit little-endian ELF file's header, program headers and section headers with
 * positioned reads, checking every table against the file size (and most against MaxTableBytes)
 * before reading it. Read fills the path, size, link base and section list once; Find, FindPrefix,
 * Contents, BuildId and DebugLink then work on that list, and each Contents call opens the file
 * again by its stored path. FileCrc32 stands apart and checksums a whole file in chunks of at most
 * 1 MiB.
 */
#include "capture/modules/debuginfo/ElfSections.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "capture/modules/debuginfo/ByteView.h"
#include "platform/ElfFile.h"
#include "platform/Text.h"

namespace dz {

namespace {
// Owns one read-only descriptor for its own scope. ReadAt uses pread, so it never moves a shared
// file offset.
class TFile {
 public:
  explicit TFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFile() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  std::uint64_t Size() const {
    struct stat st {};
    // A failed fstat or a file that is not regular reads as size 0, so Read rejects it at the
    // header size check.
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // Exactly `size` bytes at `offset`, or false.
  bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) const {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
      // A short read only advances `done`; end of file (0) before `size` bytes, or an error, gives
      // false.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Section and program header tables larger than this are not of a real module.
constexpr std::uint64_t MaxTableBytes = 16u << 20;
constexpr std::uint64_t PageSize = 4096;

bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // Checks `size` against the room left after `offset` instead of adding the two, so no sum can
  // wrap: offset 10, size ~0, total 100 fails because size > 90.
  return offset <= total && size <= total - offset;
}
}  // namespace

bool TElfSections::Read(const std::string& path) {
  path_ = path;
  sections_.clear();
  TFile file(path);
  if (!file.Ok()) return false;
  fileSize_ = file.Size();
  std::string header;
  if (fileSize_ < sizeof(Elf64_Ehdr) || !file.ReadAt(0, sizeof(Elf64_Ehdr), header)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, header.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return false;

  // The link base: the lowest PT_LOAD address, page-aligned.
  linkBase_ = 0;
  const std::uint64_t phBytes = std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr);
  std::string phdrs;
  if (eh.e_phentsize == sizeof(Elf64_Phdr) && phBytes <= MaxTableBytes && Within(eh.e_phoff, phBytes, fileSize_) &&
      file.ReadAt(eh.e_phoff, phBytes, phdrs)) {
    std::uint64_t lowest = ~std::uint64_t(0);
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      std::memcpy(&ph, phdrs.data() + i * sizeof ph, sizeof ph);
      if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
    }
    // For example, a lowest PT_LOAD address of 0x401234 gives a link base of 0x401000. Without any
    // PT_LOAD the base stays 0.
    if (lowest != ~std::uint64_t(0)) linkBase_ = lowest & ~(PageSize - 1);
  }

  const std::uint64_t shBytes = std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
  std::string shdrs;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || shBytes > MaxTableBytes ||
      !Within(eh.e_shoff, shBytes, fileSize_) || !file.ReadAt(eh.e_shoff, shBytes, shdrs) || eh.e_shstrndx >= eh.e_shnum)
    return true;  // no sections: still an ELF file
  std::vector<Elf64_Shdr> raw(eh.e_shnum);
  std::memcpy(raw.data(), shdrs.data(), shBytes);
  const Elf64_Shdr& names = raw[eh.e_shstrndx];
  std::string nameTable;
  if (names.sh_size > MaxTableBytes || !Within(names.sh_offset, names.sh_size, fileSize_) ||
      !file.ReadAt(names.sh_offset, names.sh_size, nameTable))
    return true;
  for (const Elf64_Shdr& sh : raw) {
    TElfSection s;
    // c_str() ends with a zero even when the table's last name lacks one.
    if (sh.sh_name < nameTable.size()) s.name = nameTable.c_str() + sh.sh_name;
    s.type = sh.sh_type;
    s.flags = sh.sh_flags;
    s.address = sh.sh_addr;
    s.offset = sh.sh_offset;
    s.size = sh.sh_size;
    // A section whose sh_name lies past the table keeps an empty name but still takes its slot, so
    // positions in the list match ELF section numbers.
    sections_.push_back(std::move(s));
  }
  return true;
}

const TElfSection* TElfSections::Find(const std::string& name) const {
  for (const TElfSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const TElfSection* TElfSections::FindPrefix(const std::string& prefix) const {
  // An empty prefix matches the first section, whose name is usually empty. A name shorter than
  // the prefix never matches.
  for (const TElfSection& s : sections_)
    if (s.name.compare(0, prefix.size(), prefix) == 0) return &s;
  return nullptr;
}

std::optional<std::string> TElfSections::Contents(const TElfSection& section) const {
  // SHT_NOBITS takes no file bytes, so it yields an empty string rather than nullopt.
  if (section.type == SHT_NOBITS) return std::string();
  if (!Within(section.offset, section.size, fileSize_) || section.size > (std::uint64_t(1) << 30)) return std::nullopt;
  TFile file(path_);
  std::string out;
  if (!file.Ok() || !file.ReadAt(section.offset, section.size, out)) return std::nullopt;
  return out;
}

std::string TElfSections::BuildId() const {
  const TElfSection* note = Find(".note.gnu.build-id");
  if (!note) return {};
  const std::optional<std::string> bytes = Contents(*note);
  if (!bytes) return {};
  return HexBytes(GnuBuildIdNote(*bytes, 1, 64));
}

bool TElfSections::DebugLink(std::string& name, std::uint32_t& crc) const {
  const TElfSection* link = Find(".gnu_debuglink");
  if (!link) return false;
  const std::optional<std::string> bytes = Contents(*link);
  if (!bytes) return false;
  // A zero-terminated file name, padded to 4 bytes, then the CRC-32 of the debug file.
  const std::size_t end = bytes->find('\0');
  if (end == std::string::npos || end == 0) return false;
  // This rounds the name and its zero up to 4 bytes. For "libfoo.debug" (end 12) the CRC sits at
  // 16, and for an 11-byte name (end 11) it sits at 12.
  const std::size_t at = (end + 4) & ~std::size_t(3);
  if (!TByteView(*bytes).U32(at, crc)) return false;
  name = bytes->substr(0, end);
  return name.find('/') == std::string::npos;  // a plain file name, never a path elsewhere
}

bool FileCrc32(const std::string& path, std::uint32_t& crc) {
  TFile file(path);
  if (!file.Ok()) return false;
  // crc32 with a null buffer returns zlib's initial value, the seed for the running sum.
  uLong sum = crc32(0, nullptr, 0);
  std::string chunk;
  const std::uint64_t size = file.Size();
  for (std::uint64_t at = 0; at < size;) {
    // For example, a 2.5 MiB file is read as 1 MiB, 1 MiB, then 0.5 MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1u << 20));
    if (!file.ReadAt(at, n, chunk)) return false;
    sum = crc32(sum, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n));
    at += n;
  }
  crc = static_cast<std::uint32_t>(sum);
  return true;
}

}  // namespace dz
