#pragma once
// One file's DWARF opened with elfutils' libdw, with an index of its compile units'
// code ranges. Opened once per process per file (OpenDwarfModule keeps it) and used
// outside signal handlers only: libdw allocates and reads files.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Dwarf;  // libdw's handle
struct Elf;    // libelf's handle

namespace dz {

// One function level at an address: the innermost first, then each function the
// code was inlined into.
struct TDwarfLevel {
  std::string linkageName;  // mangled name when the DWARF has one
  std::string name;         // the plain name
  std::string scope;        // its namespaces and classes ("ns::Cls"), for names without a linkage name
  std::string file;         // source file of `line`
  std::uint32_t line = 0;   // the address's line, or for an outer level the line of the call
  std::uint32_t declLine = 0;  // the function's first line
  bool inlined = false;        // this level was inlined into the next one
};

struct TDwarfAnswer {
  std::string compileUnit;  // the compile unit's name (its main source file)
  std::vector<TDwarfLevel> levels;  // empty when no function DIE holds the address
  std::string file;         // the address's line-table file and line, also without a function
  std::uint32_t line = 0;
};

class TDwarfModule {
 public:
  ~TDwarfModule();
  TDwarfModule(const TDwarfModule&) = delete;
  TDwarfModule& operator=(const TDwarfModule&) = delete;

  // Opens `path`; null when it holds no readable DWARF.
  static std::unique_ptr<TDwarfModule> Open(const std::string& path);

  // What the DWARF says about a link-time address; false when no compile unit holds it.
  bool Lookup(std::uint64_t address, TDwarfAnswer& answer);

  std::size_t CompileUnitRanges() const { return ranges_.size(); }

 private:
  TDwarfModule() = default;
  struct Range {
    std::uint64_t low, high;
    std::uint64_t unit;  // offset of the compile unit's DIE
  };
  void IndexCompileUnits();
  bool UnitOf(std::uint64_t address, std::uint64_t& unitOffset) const;

  int fd_ = -1;
  ::Elf* elf_ = nullptr;  // a private mapping of the file, some section names changed, or image_
  std::vector<std::uint8_t> image_;  // the debug sections inflated, when the file compresses them
  ::Dwarf* dwarf_ = nullptr;
  std::vector<Range> ranges_;  // sorted by low
  std::mutex lock_;            // libdw reads lazily: one lookup at a time
};

// The DWARF of a file, opened on the first call for that file (and its modification
// time) and kept for the process; null when the file holds none.
std::shared_ptr<TDwarfModule> OpenDwarfModule(const std::string& path);

}  // namespace dz
