#pragma once
// The compact layout of a module's own debug data, shared by its writer (dztool) and
// its reader. It is stored uncompressed in a section of its own (.dzdebug) so that a
// lookup touches only the pages it reads; the module data container then carries
// only a short reference to it (CompactReference).
//
// Layout (integers little-endian, code offsets count from module handle + 4096; the
// widths of the numbers in records, 1 to 4 bytes, are given by the header):
//   header        CompactHeader below
//   strings       names (enciphered unless CompactNamesInClear), each a LEB128 length and
//                 its bytes; offset 0 is unused
//   files         per file index: string offset (file names without folders)
//   names         per name index: class string offset (0: none), routine string offset,
//                 declaration line, declaration file index + 1 (0: unknown)
//   sites         per site index: name index, call file index, call line: a function,
//                 with the place its caller calls it when it is inlined
//   scope index   per block: u32 code offset of its first scope, u32 offset into block data
//   block data    per block: LEB128 count of open scopes, LEB128 count of scopes; each
//                 open scope (one that started in an earlier block and holds the block's
//                 first offset, outermost first): LEB128 end - first offset, LEB128 site;
//                 then LEB128 bytes of the scopes and the scopes in the order of their
//                 start (see Scope* below); then the line rows up to the next block (see
//                 Row* below)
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
inline constexpr std::size_t CompactReferenceSize = 16;  // magic, u32 layout, u32 section size

struct CompactHeader {
  char magic[8];
  std::uint32_t layout;
  std::uint32_t totalSize;
  std::uint32_t stringsOffset, stringsSize;
  std::uint32_t filesOffset, fileCount;
  std::uint32_t namesOffset, nameCount;
  std::uint32_t sitesOffset, siteCount;
  std::uint32_t scopeIndexOffset, scopeBlockCount;
  std::uint32_t blockDataOffset, blockDataSize;
  std::uint32_t scopeCount, rowCount;  // in all, for statistics
  std::uint32_t flags;                 // CompactNamesInClear
  // Bytes of a string offset, a name index, a file index and a line number in records.
  std::uint8_t offsetWidth, nameWidth, fileWidth, lineWidth;
};
static_assert(sizeof(CompactHeader) == 80);

// Names stored as they are: the module has no password, so enciphering them would hide
// nothing and cost each lookup the deciphering.
inline constexpr std::uint32_t CompactNamesInClear = 1;

// Line rows of a block: LEB128 count, the row in effect at the block's first offset
// (LEB128 file index + 1, 0: no line; then the LEB128 line), then each row after it: a
// LEB128 address step and a byte. Most rows lie in the function (or inlined function)
// of the innermost scope at their address and near its declaration: RowNear..: that
// scope's declaration file, the line its declaration line + byte - RowNearBase;
// RowGap: no line (the end of a sequence); RowLine: that file, a LEB128 line follows;
// RowFileLine: a LEB128 file index and a LEB128 line follow.
inline constexpr std::uint8_t RowGap = 0;
inline constexpr std::uint8_t RowNearBase = 17;  // bytes 1..0xFD: declaration line - 16 .. + 236
inline constexpr std::uint8_t RowLine = 0xFE;
inline constexpr std::uint8_t RowFileLine = 0xFF;

// A scope entry: a byte with the scopes it closes (ScopePopMask; ScopePopEscape: a LEB128
// count follows), ScopeMoved (a LEB128 step follows) and its size (ScopeSizeShift; 0: a
// LEB128 size follows), then the LEB128 site. It starts at the start of the scope before
// it when it closes none (it lies in that one), else at the end of the last it closes,
// plus the step; the first entry of a block at the block's first offset plus the step.
inline constexpr std::uint8_t ScopePopMask = 0x07;
inline constexpr std::uint8_t ScopePopEscape = 7;
inline constexpr std::uint8_t ScopeMoved = 0x08;
inline constexpr int ScopeSizeShift = 4;
inline constexpr std::size_t MaxBlockScopes = 1024;  // open scopes and scopes of one block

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

}  // namespace dz
