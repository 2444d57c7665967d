#pragma once
// Reads the compact layout of a module's own debug data (CompactDebugFormat.h) where it
// lies: Parse checks only the header and the two block indexes, and a lookup decodes
// one block of line rows and one block of scopes, so that the pages of the rest are
// never touched. Every read is bounded: damaged data gives no answer, never a read
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dz {

struct TOwnLocation;

class TCompactDebugData {
 public:
  // Turns a stored (enciphered) name into the one shown.
  using TNameDecoder = std::function<std::string(const std::string& raw)>;

  // `data` must stay valid while this object lives.
  TCompactDebugData(const char* data, std::size_t size, TNameDecoder decode);
  bool Parse();

  // The levels holding the code at `offset` (from module handle + 4096), innermost
  // first: the inlined function with its own file and line, then each caller with
  // the line of its call. Empty when no function holds it.
  // `innermostOnly`: only the first level.
  std::vector<TOwnLocation> Lookup(std::uint32_t offset, bool innermostOnly = false) const;

  std::size_t ScopeCount() const { return scopeCount_; }

 private:
  static constexpr std::size_t MaxChain = 256;  // levels of inlining reported
  struct TLevel {  // no initialisers: a lookup keeps a chain of them on its stack
    std::uint32_t name, callFile, callLine;
  };
  struct TRegion {
    std::size_t offset = 0, size = 0;
  };
  struct TScope {  // no initialisers: a lookup keeps a block of them on its stack
    std::uint64_t start, end;
    std::uint32_t site;
  };
  // What a walk through a block finds at an offset: the chain of scopes, outermost
  // first, and the file and line (0: none) of the row in effect.
  struct TWalk {
    TLevel chain[MaxChain];  // outermost first
    std::size_t depth = 0;
    std::uint32_t file = 0, line = 0;
  };

  bool Region(std::uint32_t offset, std::uint64_t size, TRegion& out) const;
  bool CheckIndex() const;
  std::uint32_t U32At(std::size_t at) const;
  std::uint32_t NumberAt(std::size_t at, int width) const;
  // The last block whose first offset is at most `offset`; false when none is.
  bool Block(std::uint32_t offset, std::uint32_t& first, std::uint32_t& dataOffset) const;
  bool Site(std::uint32_t site, TLevel& level) const;
  bool Declaration(std::uint32_t name, std::uint32_t& file, std::uint32_t& line) const;
  bool Walk(std::uint32_t offset, TWalk& walk) const;
  bool String(std::uint32_t at, std::string& out) const;
  bool FileName(std::uint32_t index, std::string& out) const;
  bool Routine(std::uint32_t name, TOwnLocation& out, std::uint32_t& declLine) const;

  const char* data_;
  std::size_t size_;
  TNameDecoder decode_;
  bool namesInClear_ = false;
  // Names as shown, by their offset: most frames of a report share a few names, and
  // deciphering one costs more than the rest of a lookup.
  mutable std::unordered_map<std::uint32_t, std::string> shown_;
  mutable std::mutex shownLock_;
  TRegion strings_, files_, names_, sites_, index_, blockData_;
  std::size_t fileCount_ = 0, nameCount_ = 0, siteCount_ = 0, blocks_ = 0, scopeCount_ = 0;
  int offsetWidth_ = 4, nameWidth_ = 4, fileWidth_ = 4, lineWidth_ = 4, nameRecord_ = 0, siteRecord_ = 0;
};

}  // namespace dz
