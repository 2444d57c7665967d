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
    if (at < end && *at < 0x80) return *at++;  // most numbers take one byte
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

// A number of `width` bytes in a record; the records' regions were checked by Parse.
std::uint32_t TCompactDebugData::NumberAt(std::size_t at, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(data_[at + i])) << (8 * i);
  return v;
}

bool TCompactDebugData::Region(std::uint32_t offset, std::uint64_t size, TRegion& out) const {
  if (offset < sizeof(CompactHeader) || offset > size_ || size > size_ - offset) return false;
  out = {offset, static_cast<std::size_t>(size)};
  return true;
}

// Block starts go up and each block's data starts inside the data, after the one before.
bool TCompactDebugData::CheckIndex() const {
  std::uint32_t lastFirst = 0, lastData = 0;
  for (std::size_t i = 0; i < blocks_; ++i) {
    const std::uint32_t first = U32At(index_.offset + 8 * i), at = U32At(index_.offset + 8 * i + 4);
    if ((i > 0 && (first < lastFirst || at <= lastData)) || at >= blockData_.size) return false;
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
  for (const std::uint8_t w : {h.offsetWidth, h.nameWidth, h.fileWidth, h.lineWidth})
    if (w < 1 || w > 4) return false;
  size_ = h.totalSize;
  offsetWidth_ = h.offsetWidth;
  nameWidth_ = h.nameWidth;
  fileWidth_ = h.fileWidth;
  lineWidth_ = h.lineWidth;
  nameRecord_ = 2 * offsetWidth_ + lineWidth_ + fileWidth_;
  siteRecord_ = nameWidth_ + fileWidth_ + lineWidth_;
  if (!Region(h.stringsOffset, h.stringsSize, strings_) ||
      !Region(h.filesOffset, std::uint64_t(h.fileCount) * offsetWidth_, files_) ||
      !Region(h.namesOffset, std::uint64_t(h.nameCount) * nameRecord_, names_) ||
      !Region(h.sitesOffset, std::uint64_t(h.siteCount) * siteRecord_, sites_) ||
      !Region(h.scopeIndexOffset, std::uint64_t(h.scopeBlockCount) * 8, index_) ||
      !Region(h.blockDataOffset, h.blockDataSize, blockData_))
    return false;
  fileCount_ = h.fileCount;
  nameCount_ = h.nameCount;
  siteCount_ = h.siteCount;
  blocks_ = h.scopeBlockCount;
  scopeCount_ = h.scopeCount;
  namesInClear_ = h.flags & CompactNamesInClear;
  return CheckIndex();
}

bool TCompactDebugData::Block(std::uint32_t offset, std::uint32_t& first, std::uint32_t& dataOffset) const {
  std::size_t low = 0, high = blocks_;  // the answer is the block before `high`
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (U32At(index_.offset + 8 * mid) <= offset) low = mid + 1;
    else high = mid;
  }
  if (low == 0) return false;
  first = U32At(index_.offset + 8 * (low - 1));
  dataOffset = U32At(index_.offset + 8 * (low - 1) + 4);
  return true;
}

bool TCompactDebugData::Site(std::uint32_t site, TLevel& level) const {
  if (site >= siteCount_) return false;
  const std::size_t at = sites_.offset + siteRecord_ * std::size_t(site);
  level.name = NumberAt(at, nameWidth_);
  level.callFile = NumberAt(at + nameWidth_, fileWidth_);
  level.callLine = NumberAt(at + nameWidth_ + fileWidth_, lineWidth_);
  return level.name < nameCount_;
}

bool TCompactDebugData::Declaration(std::uint32_t name, std::uint32_t& file, std::uint32_t& line) const {
  if (name >= nameCount_) return false;
  const std::size_t at = names_.offset + nameRecord_ * std::size_t(name) + 2 * offsetWidth_;
  line = NumberAt(at, lineWidth_);
  file = NumberAt(at + lineWidth_, fileWidth_);  // index + 1, 0: unknown
  return true;
}

// Decodes the block that holds `offset`: its scopes (the stack of open ones at `offset`
// is the chain) and its line rows (the last at or before `offset` gives the line).
bool TCompactDebugData::Walk(std::uint32_t offset, TWalk& w) const {
  std::uint32_t first, dataOffset;
  if (!Block(offset, first, dataOffset)) return false;
  const auto* base = reinterpret_cast<const std::uint8_t*>(data_ + blockData_.offset);
  TCursor c{base + dataOffset, base + blockData_.size};
  const std::uint64_t open = c.Leb(), count = c.Leb();
  if (!c.ok || open + count > MaxBlockScopes) return false;
  TScope scopes[MaxBlockScopes];
  for (std::size_t i = 0; i < open; ++i) {
    scopes[i].start = first;
    scopes[i].end = first + c.Leb();
    scopes[i].site = static_cast<std::uint32_t>(c.Leb());
  }
  // Scopes: their starts from the stack of open ones, which the pops close.
  std::size_t stack[MaxBlockScopes], depth = open;
  for (std::size_t i = 0; i < open; ++i) stack[i] = i;
  const std::uint64_t scopeBytes = c.Leb();
  if (!c.ok || scopeBytes > std::uint64_t(c.end - c.at)) return false;
  TCursor rowCursor{c.at + scopeBytes, c.end};
  c.end = c.at + scopeBytes;
  // Only the scopes that start at or before `offset` matter.
  std::uint64_t previousStart = first;
  std::size_t decoded = open;
  for (std::size_t i = open; i < open + count && c.ok; ++i) {
    const std::uint8_t head = c.Byte();
    std::uint64_t pops = head & ScopePopMask;
    if (pops == ScopePopEscape) pops = c.Leb();
    const std::uint64_t step = (head & ScopeMoved) ? c.Leb() : 0;
    std::uint64_t size = head >> ScopeSizeShift;
    if (!size) size = c.Leb();
    if (!c.ok || pops > depth) return false;
    const std::uint64_t start = (i == open ? first : pops == 0 ? previousStart : scopes[stack[depth - pops]].end) + step;
    if (start > offset) break;
    depth -= pops;
    scopes[i] = {start, start + size, static_cast<std::uint32_t>(c.Leb())};
    stack[depth++] = i;
    previousStart = start;
    decoded = i + 1;
  }
  if (!c.ok) return false;
  c = rowCursor;
  // Rows and scopes in address order: the innermost open scope at each row tells its
  // file and line from its declaration.
  const std::uint64_t rows = c.Leb();
  const std::uint64_t firstFile = c.Leb();
  w.file = firstFile ? static_cast<std::uint32_t>(firstFile - 1) : 0;
  w.line = firstFile ? static_cast<std::uint32_t>(c.Leb()) : 0;
  for (depth = 0; depth < open; ++depth) stack[depth] = depth;  // the open scopes again
  std::size_t next = open;
  const auto openUpTo = [&](std::uint64_t at) {
    for (; next < decoded && scopes[next].start <= at; ++next) {
      while (depth > 0 && scopes[stack[depth - 1]].end <= scopes[next].start) --depth;
      stack[depth++] = next;
    }
    while (depth > 0 && scopes[stack[depth - 1]].end <= at) --depth;
  };
  std::uint64_t at = first;
  std::size_t declScope = MaxBlockScopes;  // the scope whose declaration declFile and declLine hold
  std::uint32_t declFile = 0, declLine = 0;
  for (std::uint64_t i = 0; i < rows && c.ok; ++i) {
    at += c.Leb();
    const std::uint8_t head = c.Byte();
    if (!c.ok || at > offset) break;
    openUpTo(at);
    if (head == RowGap) {
      w.line = 0;
      continue;
    }
    if (head != RowFileLine) {
      // Rows in a row mostly lie in the same scope: its declaration is read once for them.
      if (depth == 0) return false;
      if (stack[depth - 1] != declScope) {
        TLevel inner;
        if (!Site(scopes[stack[depth - 1]].site, inner) || !Declaration(inner.name, declFile, declLine) || declFile == 0)
          return false;
        declScope = stack[depth - 1];
      }
      w.file = declFile - 1;
    }
    if (head == RowFileLine) w.file = static_cast<std::uint32_t>(c.Leb());
    if (head >= RowLine) w.line = static_cast<std::uint32_t>(c.Leb());
    else w.line = static_cast<std::uint32_t>(std::int64_t(declLine) + head - RowNearBase);
  }
  if (!c.ok) return false;
  openUpTo(offset);
  for (w.depth = 0; w.depth < depth && w.depth < MaxChain; ++w.depth)
    if (!Site(scopes[stack[w.depth]].site, w.chain[w.depth])) return false;
  return w.depth > 0;
}

bool TCompactDebugData::String(std::uint32_t at, std::string& out) const {
  if (at == 0 || at >= strings_.size) return false;
  const auto* base = reinterpret_cast<const std::uint8_t*>(data_ + strings_.offset);
  TCursor c{base + at, base + strings_.size};
  const std::uint64_t length = c.Leb();
  if (!c.ok || length > std::uint64_t(c.end - c.at)) return false;
  if (namesInClear_) return out.assign(reinterpret_cast<const char*>(c.at), length), true;
  // Lookups run while a failure is processed, maybe from a signal handler that interrupted
  // one: the cache is only tried, never waited for.
  {
    std::unique_lock<std::mutex> hold(shownLock_, std::try_to_lock);
    if (hold.owns_lock())
      if (const auto known = shown_.find(at); known != shown_.end()) return out = known->second, true;
  }
  out = decode_(std::string(reinterpret_cast<const char*>(c.at), length));
  std::unique_lock<std::mutex> hold(shownLock_, std::try_to_lock);
  if (hold.owns_lock()) shown_.emplace(at, out);
  return true;
}

bool TCompactDebugData::FileName(std::uint32_t index, std::string& out) const {
  return index < fileCount_ && String(NumberAt(files_.offset + offsetWidth_ * std::size_t(index), offsetWidth_), out);
}

bool TCompactDebugData::Routine(std::uint32_t name, TOwnLocation& out, std::uint32_t& declLine) const {
  if (name >= nameCount_) return false;
  const std::size_t record = names_.offset + nameRecord_ * std::size_t(name);
  const std::uint32_t cls = NumberAt(record, offsetWidth_);
  declLine = NumberAt(record + 2 * offsetWidth_, lineWidth_);
  out.className.clear();
  return (cls == 0 || String(cls, out.className)) && String(NumberAt(record + offsetWidth_, offsetWidth_), out.routine);
}

std::vector<TOwnLocation> TCompactDebugData::Lookup(std::uint32_t offset, bool innermostOnly) const {
  TWalk w;
  std::vector<TOwnLocation> levels;
  if (!Walk(offset, w)) return levels;
  const TLevel* chain = w.chain;
  // The innermost level's place comes from the line rows; each outer level's from the
  // call made from it, which the level inside it carries.
  levels.reserve(innermostOnly ? 1 : w.depth);
  for (std::size_t d = w.depth; d-- > 0;) {
    TOwnLocation l;
    std::uint32_t declLine = 0;
    if (!Routine(chain[d].name, l, declLine)) return {};
    if (d + 1 < w.depth) {
      if (!FileName(chain[d + 1].callFile, l.unit)) return {};
      l.sourceLine = chain[d + 1].callLine;
    } else if (w.line) {
      if (!FileName(w.file, l.unit)) return {};
      l.sourceLine = w.line;
    }
    l.routineLine = declLine && l.sourceLine >= declLine ? l.sourceLine - declLine : 0;
    levels.push_back(std::move(l));
    if (innermostOnly) break;
  }
  return levels;
}

}  // namespace dz
