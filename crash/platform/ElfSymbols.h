#pragma once
// Function symbols of an ELF file on disk: its .symtab, else the .symtab of its separate
// debug file (found by its build-id under /usr/lib/debug), else its .dynsym.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

struct TElfSymbol {
  std::string name;       // as stored (mangled)
  std::uint64_t value;    // link-time address
  std::uint64_t size;
  bool global = false;  // global or weak binding: the name other modules know it by
};

struct TElfFunctions {
  std::vector<TElfSymbol> symbols;
  std::uint64_t linkBase = 0;  // lowest PT_LOAD address, page-aligned: the load base at link time
};

// False when the file cannot be read as a 64-bit ELF object. Tables and names that pass
// the end of the file are left out.
bool ReadElfFunctions(const std::string& path, TElfFunctions& out);

// The contents of the named section of a 64-bit ELF file; false when the file is not
// such a file or has no such section, or when the section passes the end of the file.
bool ReadElfSection(const std::string& path, const char* name, std::string* contents = nullptr);
// Where the named section's bytes lie in the file, under the same conditions.
bool FindElfSection(const std::string& path, const char* name, std::uint64_t& offset, std::uint64_t& size);

}  // namespace dz
