#include "capture/stack/CompactDebugData.h"

#include <cstring>

#include "capture/stack/CompactDebugFormat.h"
#include "capture/stack/OwnDebugData.h"

namespace dz {

namespace {
// Bounded reading of bytes and LEB128 numbers; a read past the end clears `ok`.
struct TCursor {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool ok = true;
  std::uint8_t Byte() {
    if (at >= end) return ok = false, 0;
    return *at++;
  }
  std::uint64_t Leb() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = Byte();
      if (!ok) return 0;
      v |= std::uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;  // longer than any number written
    return 0;
  }
};
}  // namespace

TCompactDebugData::TCompactDebugData(const char* data, std::size_t size, TNameDecoder decode)
    : data_(data), size_(size), decode_(std::move(decode)) {}

std::uint32_t TCompactDebugData::U32At(std::size_t at) const {
  std::uint32_t v;
  std::memcpy(&v, data_ + at, 4);
  return v;
}

bool TCompactDebugData::Region(std::uint32_t offset, std::uint64_t size, TRegion& out) const {
  if (offset < sizeof(CompactHeader) || offset > size_ || size > size_ - offset) return false;
  out = {offset, static_cast<std::size_t>(size)};
  return true;
}

// Block starts go up and each block's data starts inside the data, after the one before.
bool TCompactDebugData::CheckIndex(const TRegion& index, std::size_t blocks, const TRegion& data) const {
  std::uint32_t lastFirst = 0, lastData = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t first = U32At(index.offset + 8 * i), at = U32At(index.offset + 8 * i + 4);
    if ((i > 0 && (first < lastFirst || at <= lastData)) || at >= data.size) return false;
    lastFirst = first;
    lastData = at;
  }
  return true;
}

bool TCompactDebugData::Parse() {
  CompactHeader h;
  if (size_ < sizeof h || !HasCompactMagic(data_, size_)) return false;
  std::memcpy(&h, data_, sizeof h);
  if (h.layout != CompactDebugLayout || h.totalSize > size_) return false;
  size_ = h.totalSize;
  if (!Region(h.stringsOffset, h.stringsSize, strings_) || !Region(h.filesOffset, std::uint64_t(h.fileCount) * 4, files_) ||
      !Region(h.namesOffset, std::uint64_t(h.nameCount) * 12, names_) ||
      !Region(h.sitesOffset, std::uint64_t(h.siteCount) * 8, sites_) ||
      !Region(h.lineIndexOffset, std::uint64_t(h.lineBlockCount) * 8, lineIndex_) ||
      !Region(h.lineDataOffset, h.lineDataSize, lineData_) ||
      !Region(h.scopeIndexOffset, std::uint64_t(h.scopeBlockCount) * 8, scopeIndex_) ||
      !Region(h.scopeDataOffset, h.scopeDataSize, scopeData_))
    return false;
  fileCount_ = h.fileCount;
  nameCount_ = h.nameCount;
  siteCount_ = h.siteCount;
  lineBlocks_ = h.lineBlockCount;
  scopeBlocks_ = h.scopeBlockCount;
  scopeCount_ = h.scopeCount;
  return CheckIndex(lineIndex_, lineBlocks_, lineData_) && CheckIndex(scopeIndex_, scopeBlocks_, scopeData_);
}

bool TCompactDebugData::Block(const TRegion& index, std::size_t blocks, std::uint32_t offset, std::uint32_t& first,
                              std::uint32_t& dataOffset) const {
  std::size_t low = 0, high = blocks;  // the answer is the block before `high`
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (U32At(index.offset + 8 * mid) <= offset) low = mid + 1;
    else high = mid;
  }
  if (low == 0) return false;
  first = U32At(index.offset + 8 * (low - 1));
  dataOffset = U32At(index.offset + 8 * (low - 1) + 4);
  return true;
}

bool TCompactDebugData::LineAt(std::uint32_t offset, std::uint32_t& file, std::uint32_t& line) const {
  std::uint32_t at, dataOffset;
  if (!Block(lineIndex_, lineBlocks_, offset, at, dataOffset)) return false;
  const auto* base = reinterpret_cast<const std::uint8_t*>(data_ + lineData_.offset);
  TCursor c{base + dataOffset, base + lineData_.size};
  const std::uint64_t count = c.Leb();
  file = static_cast<std::uint32_t>(c.Leb());
  line = static_cast<std::uint32_t>(c.Leb());
  // The files of the recent rows with their last lines, most recent first.
  std::uint32_t recentFile[LineRecentFiles], recentLine[LineRecentFiles];
  std::size_t recent = 0;
  if (line) recentFile[0] = file, recentLine[0] = line, recent = 1;
  std::int64_t current = line;
  for (std::uint64_t i = 1; i < count && c.ok; ++i) {
    const std::uint8_t head = c.Byte();
    const std::uint64_t step = c.Leb();
    const std::uint8_t pick = head & LineSlotMask;
    std::uint32_t nextFile = file;
    std::int64_t nextLine = 0;
    std::size_t slot = recent;
    if (pick != LineGap) {
      std::int64_t from = current;
      if (pick == LineNewFile) {
        nextFile = static_cast<std::uint32_t>(c.Leb());
      } else {
        if (pick >= recent) return false;
        slot = pick;
        nextFile = recentFile[slot];
        from = recentLine[slot];
      }
      std::uint64_t z = head >> 3;
      if (z == LineStepEscape) z = c.Leb();
      nextLine = from + UnZigZag(z);
      if (nextLine <= 0 || nextLine > 0xFFFFFFFFll) return false;
    }
    if (!c.ok || std::uint64_t(at) + step > offset) break;
    at += static_cast<std::uint32_t>(step);
    line = static_cast<std::uint32_t>(nextLine);
    if (pick == LineGap) continue;
    // The row's file moves to the front of the recent ones.
    if (slot == recent && recent < LineRecentFiles) ++recent;
    for (std::size_t k = std::min<std::size_t>(slot, LineRecentFiles - 1); k > 0; --k) {
      recentFile[k] = recentFile[k - 1];
      recentLine[k] = recentLine[k - 1];
    }
    recentFile[0] = file = nextFile;
    recentLine[0] = line;
    current = line;
  }
  return c.ok && line != 0;
}

bool TCompactDebugData::Chain(std::uint32_t offset, std::vector<TLevel>& chain) const {
  std::uint32_t first, dataOffset;
  if (!Block(scopeIndex_, scopeBlocks_, offset, first, dataOffset)) return false;
  const auto* base = reinterpret_cast<const std::uint8_t*>(data_ + scopeData_.offset);
  TCursor c{base + dataOffset, base + scopeData_.size};
  // The open scopes, outermost first: their ends and sites.
  std::uint64_t ends[MaxScopeDepth];
  std::uint32_t sites[MaxScopeDepth];
  std::size_t depth = 0;
  const std::uint64_t open = c.Leb(), entries = c.Leb();
  if (open > MaxScopeDepth) return false;
  for (; depth < open && c.ok; ++depth) {
    ends[depth] = first + c.Leb();
    sites[depth] = static_cast<std::uint32_t>(c.Leb());
  }
  std::uint64_t previousStart = first;
  for (std::uint64_t i = 0; i < entries && c.ok; ++i) {
    const std::uint8_t head = c.Byte();
    std::uint64_t pops = head & ScopePopMask;
    if (pops == ScopePopEscape) pops = c.Leb();
    const std::uint64_t step = (head & ScopeMoved) ? c.Leb() : 0;
    std::uint64_t size = head >> ScopeSizeShift;
    if (!size) size = c.Leb();
    const auto site = static_cast<std::uint32_t>(c.Leb());
    if (!c.ok || pops > depth) return false;
    // The scopes it closes stay open for an offset before its start.
    const std::uint64_t start = (i == 0 ? first : pops == 0 ? previousStart : ends[depth - pops]) + step;
    if (start > offset) break;
    depth -= pops;
    if (depth == MaxScopeDepth) return false;
    ends[depth] = start + size;
    sites[depth++] = site;
    previousStart = start;
  }
  if (!c.ok) return false;
  for (std::size_t d = 0; d < depth && offset < ends[d]; ++d) {
    if (sites[d] >= siteCount_) return false;
    const std::size_t at = sites_.offset + 8 * std::size_t(sites[d]);
    const auto* s = reinterpret_cast<const std::uint8_t*>(data_ + at);
    TLevel level;
    level.name = s[0] | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16;
    level.callFile = s[3] | std::uint32_t(s[4]) << 8;
    level.callLine = s[5] | std::uint32_t(s[6]) << 8 | std::uint32_t(s[7]) << 16;
    chain.push_back(level);
  }
  return !chain.empty();
}

bool TCompactDebugData::String(std::uint32_t at, std::string& out) const {
  if (at == 0 || at >= strings_.size) return false;
  {
    std::lock_guard<std::mutex> hold(shownLock_);
    if (const auto known = shown_.find(at); known != shown_.end()) return out = known->second, true;
  }
  const auto* base = reinterpret_cast<const std::uint8_t*>(data_ + strings_.offset);
  TCursor c{base + at, base + strings_.size};
  const std::uint64_t length = c.Leb();
  if (!c.ok || length > std::uint64_t(c.end - c.at)) return false;
  out = decode_(std::string(reinterpret_cast<const char*>(c.at), length));
  std::lock_guard<std::mutex> hold(shownLock_);
  shown_.emplace(at, out);
  return true;
}

bool TCompactDebugData::FileName(std::uint32_t index, std::string& out) const {
  return index < fileCount_ && String(U32At(files_.offset + 4 * index), out);
}

bool TCompactDebugData::Routine(std::uint32_t name, TOwnLocation& out, std::uint32_t& declLine) const {
  if (name >= nameCount_) return false;
  const std::size_t record = names_.offset + 12 * std::size_t(name);
  const std::uint32_t cls = U32At(record);
  declLine = U32At(record + 8);
  out.className.clear();
  return (cls == 0 || String(cls, out.className)) && String(U32At(record + 4), out.routine);
}

std::vector<TOwnLocation> TCompactDebugData::Lookup(std::uint32_t offset, bool innermostOnly) const {
  std::vector<TLevel> chain;
  std::vector<TOwnLocation> levels;
  if (!Chain(offset, chain)) return levels;
  // The innermost level's place comes from the line rows; each outer level's from the
  // call made from it, which the level inside it carries.
  std::uint32_t file = 0, line = 0;
  const bool hasLine = LineAt(offset, file, line);
  for (std::size_t d = chain.size(); d-- > 0;) {
    TOwnLocation l;
    std::uint32_t declLine = 0;
    if (!Routine(chain[d].name, l, declLine)) return {};
    if (d + 1 < chain.size()) {
      if (!FileName(chain[d + 1].callFile, l.unit)) return {};
      l.sourceLine = chain[d + 1].callLine;
    } else if (hasLine) {
      if (!FileName(file, l.unit)) return {};
      l.sourceLine = line;
    }
    l.routineLine = declLine && l.sourceLine >= declLine ? l.sourceLine - declLine : 0;
    levels.push_back(std::move(l));
    if (innermostOnly) break;
  }
  return levels;
}

}  // namespace dz
