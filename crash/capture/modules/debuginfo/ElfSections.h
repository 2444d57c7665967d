#pragma once
// The section table of a 64-bit ELF file on disk, read defensively: where the debug
// readers find data carried inside a module, its build id and its debug link.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dz {

struct TElfSection {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
  std::uint64_t address = 0;  // link-time address (0 when not loaded)
  std::uint64_t offset = 0;   // in the file
  std::uint64_t size = 0;
};

class TElfSections {
 public:
  // False when the file cannot be read as a 64-bit little-endian ELF file.
  bool Read(const std::string& path);

  // The first section whose name starts with `prefix` (up to its length) / equals `name`.
  const TElfSection* Find(const std::string& name) const;
  const TElfSection* FindPrefix(const std::string& prefix) const;
  // The section's bytes as stored in the file (empty for SHT_NOBITS); nullopt on a fault.
  std::optional<std::string> Contents(const TElfSection& section) const;

  // The lowest loaded address, page-aligned: where the module's handle lies at link time.
  std::uint64_t LinkBase() const { return linkBase_; }
  // The GNU build id as lower-case hexadecimal; empty when the file has none.
  std::string BuildId() const;
  // The .gnu_debuglink file name and its CRC-32; false when there is none.
  bool DebugLink(std::string& name, std::uint32_t& crc) const;
  bool HasSection(const std::string& name) const { return Find(name) != nullptr; }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t linkBase_ = 0;
  std::vector<TElfSection> sections_;
};

// The CRC-32 of a whole file as .gnu_debuglink records it; false when unreadable.
bool FileCrc32(const std::string& path, std::uint32_t& crc);

}  // namespace dz
