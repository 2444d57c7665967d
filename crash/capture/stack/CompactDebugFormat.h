#pragma once
// The compact layout of a module's own debug data, shared by its writer (dztool) and
// its reader. It is stored uncompressed in a section of its own (.dzdebug) so that a
// lookup touches only the pages it reads; the module data container then carries
// only a short reference to it (CompactDebugReference).
//
// Layout (integers little-endian, code offsets count from module handle + 4096):
//   header        CompactHeader below
//   strings       enciphered names, each a LEB128 length and its bytes; offset 0 is unused
//   files         per file index: u32 string offset (file names without folders)
//   names         per name index: u32 class string offset (0: none), u32 routine string
//                 offset, u32 declaration line
//   sites         per site index, 8 bytes: u24 name index, u16 call file index, u24 call
//                 line: a function, with the place its caller calls it when inlined
//   line index    per block: u32 code offset of its first row, u32 offset into line data
//   line data     per block: LEB128 row count, LEB128 file, LEB128 line (0: no line),
//                 then rows (see Line* below)
//   scope index   per block: u32 code offset of its first entry, u32 offset into scope data
//   scope data    per block: LEB128 count of open scopes, LEB128 count of entries; each
//                 open scope (one that started in an earlier block and holds the block's
//                 first offset, outermost first): LEB128 end - first offset, LEB128 site;
//                 then the entries in the order of their start (see Scope* below)
// A scope is a function's code range or a range of code inlined into the scope that
// holds it; each lies inside the one before it that is still open, so that the chain at
// an address is the stack of open scopes. Indexes (names, files, sites) are numbered by
// how often they are used, so that most take one LEB128 byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dz {

inline constexpr char CompactDebugMagic[8] = {'D', 'Z', 'D', 'B', 'G', '2', '\r', '\n'};
inline constexpr std::uint32_t CompactDebugLayout = 1;

// The debug data the container carries for a module whose debug data is compact: the
// magic, then u32 layout and u32 size of the .dzdebug section.
inline constexpr char CompactDebugSection[] = ".dzdebug";
inline constexpr std::size_t CompactReferenceSize = 16;

struct CompactHeader {
  char magic[8];
  std::uint32_t layout;
  std::uint32_t totalSize;
  std::uint32_t stringsOffset, stringsSize;
  std::uint32_t filesOffset, fileCount;
  std::uint32_t namesOffset, nameCount;
  std::uint32_t sitesOffset, siteCount;
  std::uint32_t lineIndexOffset, lineBlockCount;
  std::uint32_t lineDataOffset, lineDataSize;
  std::uint32_t scopeIndexOffset, scopeBlockCount;
  std::uint32_t scopeDataOffset, scopeDataSize;
  std::uint32_t scopeCount;  // entries in all, for statistics
};
static_assert(sizeof(CompactHeader) == 84);

// A line row after the first of a block: a byte, then LEB128 address step. The byte's
// low bits (LineSlotMask) pick the row's file among the files of the block's recent rows,
// most recent first (LineNewFile: a LEB128 file index follows; LineGap: no line from here,
// the end of a sequence); its high bits the zigzag line step from that file's last line
// in the block (from the previous row's for a new file), LineStepEscape: a LEB128
// zigzag step follows.
inline constexpr std::uint8_t LineSlotMask = 0x07;
inline constexpr std::uint8_t LineRecentFiles = 6;
inline constexpr std::uint8_t LineNewFile = 6;
inline constexpr std::uint8_t LineGap = 7;
inline constexpr std::uint8_t LineStepEscape = 31;

// A scope entry: a byte with the scopes it closes (ScopePopMask; ScopePopEscape: a LEB128
// count follows), ScopeMoved (a LEB128 step follows) and its size (ScopeSizeShift; 0: a
// LEB128 size follows), then the LEB128 site. It starts at the start of the scope before
// it when it closes none (it lies in that one), else at the end of the last it closes,
// plus the step; the first entry of a block at the block's first offset plus the step.
inline constexpr std::uint8_t ScopePopMask = 0x07;
inline constexpr std::uint8_t ScopePopEscape = 7;
inline constexpr std::uint8_t ScopeMoved = 0x08;
inline constexpr int ScopeSizeShift = 4;
inline constexpr std::size_t MaxScopeDepth = 256;
inline constexpr std::uint32_t MaxSiteName = (1u << 24) - 1, MaxSiteFile = 0xFFFF, MaxSiteLine = (1u << 24) - 1;

inline bool HasCompactMagic(const char* data, std::size_t size) {
  return size >= sizeof CompactDebugMagic && std::memcmp(data, CompactDebugMagic, sizeof CompactDebugMagic) == 0;
}

// The container's debug data for a module whose debug data is in .dzdebug.
inline std::string CompactReference(std::uint32_t sectionSize) {
  std::string r(CompactDebugMagic, sizeof CompactDebugMagic);
  for (std::uint32_t v : {CompactDebugLayout, sectionSize})
    for (int i = 0; i < 4; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
  return r;
}
inline bool IsCompactReference(const std::string& debugData) {
  return debugData.size() == CompactReferenceSize && HasCompactMagic(debugData.data(), debugData.size());
}

inline std::uint64_t ZigZag(std::int64_t v) { return v < 0 ? (std::uint64_t(-v) << 1) - 1 : std::uint64_t(v) << 1; }
inline std::int64_t UnZigZag(std::uint64_t v) { return (v & 1) ? -static_cast<std::int64_t>((v + 1) >> 1) : static_cast<std::int64_t>(v >> 1); }

}  // namespace dz
