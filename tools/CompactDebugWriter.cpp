/*
 * Turns a program's line rows and function scopes into one compact debug blob. AddRows keeps rows
 * as 32-bit offsets counted from one page past the base, AddScope flattens each function and its
 * inlined calls into depth-tagged scope entries, and Write ranks files, names and call sites by
 * use, then lays out the header, string pool, fixed-width tables, block index and block data. The
 * calls go in that order with one Write, since Write ranks the tables and appends to the writer's
 * vectors. Each block repeats the scopes still open at its start, so a lookup decodes one block on
 * its own.
 */
#include "CompactDebugWriter.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "capture/stack/CompactDebugFormat.h"
#include "encodings/NameCipher.h"

using namespace dz;

namespace {
// Scopes per block: a lookup decodes one block, its scopes and the line rows up to the next.
constexpr std::size_t ScopeBlockEntries = 64;

// Unsigned LEB128, low seven bits first, the high bit set on every byte but the last: 300 gives
// 0xAC 0x02, and 0 still writes one zero byte.
void Leb(std::string& b, std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b += static_cast<char>(byte);
  } while (v);
}
void U32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Enciphered strings, each stored once.
class TStringPool {
 public:
  // The pool opens with a zero byte, so no string lies at offset 0 and 0 can mean none in the
  // names table; an empty password leaves the strings unenciphered.
  explicit TStringPool(const std::string& password) : cipher_(password), clear_(password.empty()) { bytes_ += '\0'; }
  // A string already added returns its first offset, looked up by its clear text; a new one is
  // stored as its LEB128 length followed by its bytes, enciphered unless the pool is clear.
  std::uint32_t Add(std::string s) {
    if (const auto known = offsets_.find(s); known != offsets_.end()) return known->second;
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    offsets_.emplace(s, at);
    if (!clear_) cipher_.Encipher(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
    Leb(bytes_, s.size());
    bytes_ += s;
    return at;
  }
  const std::string& Bytes() const { return bytes_; }
  std::size_t Count() const { return offsets_.size(); }
  bool Clear() const { return clear_; }

 private:
  TNameCipher cipher_;
  bool clear_;
  std::string bytes_;
  std::unordered_map<std::string, std::uint32_t> offsets_;
};

// Keys numbered by how often they are used, the most used first: their LEB128
// indexes are then mostly one byte.
template <typename Key>
class TFrequencyTable {
 public:
  // Ids follow first sight and each call adds one use; the id is returned, not the rank.
  std::size_t Note(const Key& k) {
    auto [it, added] = ids_.emplace(k, keys_.size());
    if (added) keys_.push_back(k), uses_.push_back(0);
    ++uses_[it->second];
    return it->second;
  }
  // Fixes the numbering: the index of each noted id.
  void Rank() {
    // The stable sort keeps first-seen order among equal counts: after Note(a), Note(b), Note(b),
    // b ranks 0 and a ranks 1. Index, IndexOf and InOrder hold only after this call and until
    // another key is noted.
    std::vector<std::size_t> order(keys_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return uses_[a] > uses_[b]; });
    rank_.assign(keys_.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) rank_[order[i]] = static_cast<std::uint32_t>(i);
    order_ = std::move(order);
  }
  std::uint32_t Index(std::size_t id) const { return rank_[id]; }
  std::uint32_t IndexOf(const Key& k) const { return rank_[ids_.at(k)]; }
  const Key& InOrder(std::size_t i) const { return keys_[order_[i]]; }
  std::size_t Size() const { return keys_.size(); }

 private:
  std::map<Key, std::size_t> ids_;
  std::vector<Key> keys_;
  std::vector<std::size_t> uses_, order_;
  std::vector<std::uint32_t> rank_;
};

struct TLineRow {
  std::uint32_t offset;
  std::size_t file;     // id in fileNames_
  std::uint32_t line;   // 0: no line
};

// A half-open offset range [start, end); depth 0 is a top function and each inlined level adds 1.
struct TScopeEntry {
  std::uint32_t start, end;
  std::uint32_t depth;
  std::size_t name;      // id in the name table
  std::size_t callFile;  // id in the file table (inlined scopes)
  std::uint32_t callLine;
};

// "Class.routine", declaration line, declaration file ("" unknown).
using TNameKey = std::tuple<std::string, std::uint32_t, std::string>;
using TSiteKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // name, call file, call line indexes

// The fewest bytes, 1 to 4, holding every value up to `largest`: 255 needs 1, 256 needs 2.
int WidthOf(std::uint64_t largest) { return largest < (1u << 8) ? 1 : largest < (1u << 16) ? 2 : largest < (1u << 24) ? 3 : 4; }
void Put(std::string& b, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

class TCompactWriter {
 public:
  TCompactWriter(std::uint64_t base, const std::string& password) : base_(base), pool_(password) {}

  void AddRows(const std::vector<TRow>& rows) {
    for (const TRow& r : rows) {
      std::uint32_t offset;
      if (!Offset(r.address, offset)) continue;
      const TLineRow row{offset, r.line ? File(r.file) : 0, r.line};
      if (!lines_.empty() && lines_.back().offset == offset) lines_.back() = row;  // the last row at an address counts
      else lines_.push_back(row);
    }
    // Rows that repeat the one before add nothing.
    std::vector<TLineRow> kept;
    for (const TLineRow& r : lines_)
      if (kept.empty() || r.line != kept.back().line || (r.line && r.file != kept.back().file)) kept.push_back(r);
    lines_ = std::move(kept);
    // Each kept row counts one use of its file, so files named by many rows get the smallest
    // ranks.
    for (const TLineRow& r : lines_)
      if (r.line) files_.Note(fileNames_[r.file]);
  }

  void AddScope(const TScope& scope, const TRange& range, std::uint32_t depth) {
    std::uint32_t start, end;
    // The last byte's address is checked, and end is set one past its offset.
    if (!Offset(range.first, start) || !Offset(range.second - 1, end)) return;
    ++end;
    const std::string routine = scope.routine.empty() ? "?" : scope.routine;
    // Declaration files count towards ranking; an inlined scope also counts its call file,
    // "unknown.cpp" when DWARF gives none, while a top scope's call file stays 0.
    if (!scope.declFile.empty()) files_.Note(scope.declFile);
    TScopeEntry e{start, end, depth, names_.Note({routine, scope.declLine, scope.declFile}), 0, scope.callLine};
    if (depth > 0) e.callFile = files_.Note(scope.callFile.empty() ? "unknown.cpp" : scope.callFile);
    scopes_.push_back(e);
    // Inlined code lies in its caller's range: cut at its end what DWARF says beyond.
    for (const TScope& child : scope.children)
      for (const TRange& r : child.ranges)
        if (r.first >= range.first && r.first < range.second)
          AddScope(child, {r.first, std::min(r.second, range.second)}, depth + 1);
  }

  // Files and names are ranked first because site keys use their ranks; sorting by start, then
  // depth, puts the outer of two scopes at one start first, which Nest and the block writer rely
  // on.
  std::string Write(TCompactStats* stats) {
    files_.Rank();
    names_.Rank();
    std::stable_sort(scopes_.begin(), scopes_.end(), [](const TScopeEntry& a, const TScopeEntry& b) {
      return a.start != b.start ? a.start < b.start : a.depth < b.depth;
    });
    Nest();
    for (const TScopeEntry& e : scopes_) siteIds_.push_back(sites_.Note(Site(e)));
    sites_.Rank();
    CompactHeader h{};
    std::copy(std::begin(CompactDebugMagic), std::end(CompactDebugMagic), h.magic);
    h.layout = CompactDebugLayout;
    h.flags = pool_.Clear() ? CompactNamesInClear : 0;
    // The strings first: the widths of the records depend on their offsets.
    std::vector<std::uint32_t> fileStrings, classStrings, routineStrings;
    // File strings go in rank order, so a file's rank is its position in the files table.
    for (std::size_t i = 0; i < files_.Size(); ++i) fileStrings.push_back(pool_.Add(files_.InOrder(i)));
    std::uint32_t largestLine = 0;
    for (std::size_t i = 0; i < names_.Size(); ++i) {
      const auto& [routine, declLine, declFile] = names_.InOrder(i);
      // The text before the first dot is the class: "Foo.bar" gives class "Foo" and routine "bar";
      // with no dot, or a leading one, the class offset is 0.
      const std::size_t dot = routine.find('.');
      classStrings.push_back(dot == std::string::npos || dot == 0 ? 0 : pool_.Add(routine.substr(0, dot)));
      routineStrings.push_back(pool_.Add(dot == std::string::npos ? routine : routine.substr(dot + 1)));
      largestLine = std::max(largestLine, declLine);
    }
    for (std::size_t i = 0; i < sites_.Size(); ++i) largestLine = std::max(largestLine, std::get<2>(sites_.InOrder(i)));
    h.offsetWidth = static_cast<std::uint8_t>(WidthOf(pool_.Bytes().size()));
    h.nameWidth = static_cast<std::uint8_t>(WidthOf(names_.Size()));
    // The names table writes a declaration file as rank plus 1, 0 for none, so the width must hold
    // the count plus one.
    h.fileWidth = static_cast<std::uint8_t>(WidthOf(files_.Size() + 1));
    h.lineWidth = static_cast<std::uint8_t>(WidthOf(largestLine));
    // A file entry is a string offset; a name entry is class offset, routine offset, declaration
    // line and declaration file; a site entry is name rank, call file rank and call line, all at
    // the header's widths.
    std::string files, names, sites;
    for (std::uint32_t at : fileStrings) Put(files, at, h.offsetWidth);
    for (std::size_t i = 0; i < names_.Size(); ++i) {
      const auto& [routine, declLine, declFile] = names_.InOrder(i);
      Put(names, classStrings[i], h.offsetWidth);
      Put(names, routineStrings[i], h.offsetWidth);
      Put(names, declLine, h.lineWidth);
      Put(names, declFile.empty() ? 0 : files_.IndexOf(declFile) + 1, h.fileWidth);
      // Indexed by name rank; the row encoder reads the declaration's file rank, NoFile when
      // unknown, and line.
      declOf_.push_back({declFile.empty() ? NoFile : files_.IndexOf(declFile), declLine});
    }
    for (std::size_t i = 0; i < sites_.Size(); ++i) {
      const auto& [name, file, line] = sites_.InOrder(i);
      Put(sites, name, h.nameWidth);
      Put(sites, file, h.fileWidth);
      Put(sites, line, h.lineWidth);
    }
    std::string scopeIndex, blockData;
    WriteBlocks(scopeIndex, blockData);

    // The parts follow the header back to back, each offset counted from the start of the output.
    std::uint32_t at = sizeof h;
    const auto place = [&](const std::string& part, std::uint32_t& offset) {
      offset = at;
      at += static_cast<std::uint32_t>(part.size());
    };
    place(pool_.Bytes(), h.stringsOffset);
    h.stringsSize = static_cast<std::uint32_t>(pool_.Bytes().size());
    place(files, h.filesOffset);
    h.fileCount = static_cast<std::uint32_t>(files_.Size());
    place(names, h.namesOffset);
    h.nameCount = static_cast<std::uint32_t>(names_.Size());
    place(sites, h.sitesOffset);
    h.siteCount = static_cast<std::uint32_t>(sites_.Size());
    place(scopeIndex, h.scopeIndexOffset);
    h.scopeBlockCount = static_cast<std::uint32_t>(scopeIndex.size() / 8);
    place(blockData, h.blockDataOffset);
    h.blockDataSize = static_cast<std::uint32_t>(blockData.size());
    h.scopeCount = static_cast<std::uint32_t>(scopes_.size());
    h.rowCount = static_cast<std::uint32_t>(lines_.size());
    h.totalSize = at;
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    out += pool_.Bytes() + files + names + sites + scopeIndex + blockData;
    if (stats) {
      *stats = {pool_.Count(), files_.Size(), names_.Size(), lines_.size(), scopes_.size(),
                pool_.Bytes().size() + files.size() + names.size() + sites.size(), rowBytes_,
                scopeIndex.size() + blockData.size() - rowBytes_};
    }
    return out;
  }

 private:
  static constexpr std::uint32_t NoFile = 0xFFFFFFFF;

  // An address below one page past the base, or more than 32 bits beyond it, has no offset: with
  // base 0x400000, 0x401010 gives 0x10.
  bool Offset(std::uint64_t address, std::uint32_t& offset) const {
    if (address < base_ + 4096 || address - base_ - 4096 > std::numeric_limits<std::uint32_t>::max()) return false;
    offset = static_cast<std::uint32_t>(address - base_ - 4096);
    return true;
  }
  // Row files get ids in first-seen order, apart from the ranked files_ table; an empty name
  // becomes "unknown.cpp".
  std::size_t File(const std::string& name) {
    const std::string key = name.empty() ? "unknown.cpp" : name;
    auto [it, added] = fileIds_.emplace(key, fileNames_.size());
    if (added) fileNames_.push_back(key);
    return it->second;
  }

  // A scope lies in the open scope before it: one that passes that scope's end is cut
  // there, so that the reader's stack of open scopes is the chain.
  void Nest() {
    // With A at [0,100) and B at [10,120) after it, B is cut to [10,100); a scope starting at or
    // past an open end closes that one first. Needs the start-then-depth order set in Write.
    std::vector<std::uint32_t> ends;
    for (TScopeEntry& e : scopes_) {
      while (!ends.empty() && ends.back() <= e.start) ends.pop_back();
      if (!ends.empty() && e.end > ends.back()) e.end = ends.back();
      ends.push_back(e.end);
    }
  }

  TSiteKey Site(const TScopeEntry& e) const {
    const std::uint32_t name = names_.Index(e.name);
    if (!e.depth) return {name, 0, 0};
    return {name, files_.Index(e.callFile), e.callLine};
  }

  // Each block writes an index entry (first start, data offset), then the count of carried scopes,
  // the count of new ones, each carried scope's end relative to the start with its site, the
  // length-prefixed scope bytes and the rows.
  void WriteBlocks(std::string& index, std::string& data) {
    std::vector<std::size_t> open;  // the stack of open scopes, outermost first
    std::size_t row = 0;            // the first row after the current block's first offset
    for (std::size_t first = 0; first < scopes_.size();) {
      // A block ends where the start moves on, so that every scope starting at its
      // first offset lies in it.
      std::size_t end = std::min(scopes_.size(), first + ScopeBlockEntries);
      while (end < scopes_.size() && scopes_[end].start == scopes_[end - 1].start) ++end;
      // The block has now grown past 64 entries wherever the following scopes share the 64th one's
      // start.
      const std::uint32_t from = scopes_[first].start;
      U32(index, from);
      U32(index, static_cast<std::uint32_t>(data.size()));
      while (!open.empty() && scopes_[open.back()].end <= from) open.pop_back();
      // Carried and new scopes together stay within MaxBlockScopes; the rest begin the next block.
      if (open.size() + (end - first) > MaxBlockScopes) end = first + (MaxBlockScopes - open.size());
      // WriteScopes pops and pushes `open`, so the rows get the stack as it stood at the block's
      // start.
      const std::vector<std::size_t> openAtStart = open;
      Leb(data, open.size());
      Leb(data, end - first);
      for (std::size_t i : open) {
        Leb(data, scopes_[i].end - from);
        Leb(data, sites_.Index(siteIds_[i]));
      }
      // The scopes' bytes come first, so that a lookup can stop at its offset and go to the rows.
      std::string scopes;
      WriteScopes(first, end, from, open, scopes);
      Leb(data, scopes.size());
      data += scopes;
      // Rows run up to the next block's first start; the last block takes all the rest, as 2^32
      // lies past every offset.
      const std::uint64_t until = end < scopes_.size() ? scopes_[end].start : std::uint64_t(1) << 32;
      const std::size_t before = data.size();
      WriteRows(row, from, until, first, end, openAtStart, data);
      rowBytes_ += data.size() - before;
      first = end;
    }
  }

  // Each scope is a flag byte holding its pop count (capped at ScopePopEscape), ScopeMoved when it
  // starts away from its base, and its size when under 16, then the LEB128 values the byte leaves
  // out and its site rank.
  void WriteScopes(std::size_t first, std::size_t end, std::uint32_t from, std::vector<std::size_t>& open,
                   std::string& data) {
    std::uint32_t previousStart = from, lastEnd = from;
    for (std::size_t i = first; i < end; ++i) {
      const TScopeEntry& e = scopes_[i];
      std::uint64_t pops = 0;
      while (!open.empty() && scopes_[open.back()].end <= e.start) {
        lastEnd = scopes_[open.back()].end;
        open.pop_back();
        ++pops;
      }
      // The base is the block start for the first scope, the previous start when nothing closed,
      // else the last closed end: after a start of 100 and a scope closing at 140, a scope at 150
      // has one pop and step 10.
      const std::uint32_t base = i == first ? from : pops == 0 ? previousStart : lastEnd;
      const std::uint32_t step = e.start - base, size = e.end - e.start;
      // A size of 0, or of 16 or more, leaves these bits 0, meaning a LEB128 size follows.
      const std::uint8_t sizeBits = size < 16 ? static_cast<std::uint8_t>(size) : 0;
      data += static_cast<char>(std::min<std::uint64_t>(pops, ScopePopEscape) | (step ? ScopeMoved : 0) |
                                (sizeBits << ScopeSizeShift));
      if (pops >= ScopePopEscape) Leb(data, pops);
      if (step) Leb(data, step);
      if (!sizeBits) Leb(data, size);
      Leb(data, sites_.Index(siteIds_[i]));
      open.push_back(i);
      previousStart = e.start;
    }
  }

  // The rows from the block's first offset up to `until`, each told from the declaration
  // of the innermost scope at its address where it can be.
  void WriteRows(std::size_t& row, std::uint32_t from, std::uint64_t until, std::size_t first, std::size_t end,
                 std::vector<std::size_t> stack, std::string& data) {
    while (row < lines_.size() && lines_[row].offset <= from) ++row;
    // `last` is the first row at or past `until`; the rows at or before the block start were
    // skipped above.
    const std::size_t last = [&] {
      std::size_t r = row;
      while (r < lines_.size() && lines_[r].offset < until) ++r;
      return r;
    }();
    Leb(data, last - row);
    // The row at or just before the block start is written as the starting state, file rank plus 1
    // and line, or 0 when there is none or it is a gap.
    if (row > 0 && lines_[row - 1].line) {
      Leb(data, files_.IndexOf(fileNames_[lines_[row - 1].file]) + 1);
      Leb(data, lines_[row - 1].line);
    } else {
      Leb(data, 0);
    }
    // Each offset is a delta from the row before, the first from the block start.
    std::uint32_t at = from;
    std::size_t next = first;  // the next scope to open
    for (; row < last; ++row) {
      const TLineRow& r = lines_[row];
      // Scopes are opened in order up to the row's offset and ended ones popped, so the stack's
      // top is the innermost scope holding the row.
      while (next < end && scopes_[next].start <= r.offset) {
        while (!stack.empty() && scopes_[stack.back()].end <= scopes_[next].start) stack.pop_back();
        stack.push_back(next++);
      }
      while (!stack.empty() && scopes_[stack.back()].end <= r.offset) stack.pop_back();
      Leb(data, r.offset - at);
      at = r.offset;
      // A gap row is its delta and the one RowGap byte.
      if (!r.line) {
        data += static_cast<char>(RowGap);
        continue;
      }
      const std::uint32_t file = files_.IndexOf(fileNames_[r.file]);
      const auto [declFile, declLine] = stack.empty() ? std::pair<std::uint32_t, std::uint32_t>{NoFile, 0}
                                                      : declOf_[names_.Index(scopes_[stack.back()].name)];
      // A row in its scope's declaration file near the declaration line takes one byte, the
      // distance shifted by RowNearBase into [1, RowLine); otherwise RowLine and the line in that
      // file, or RowFileLine with file rank and line.
      const std::int64_t near = std::int64_t(r.line) - declLine + RowNearBase;
      if (file == declFile && declLine && near >= 1 && near < RowLine) {
        data += static_cast<char>(near);
      } else if (file == declFile) {
        data += static_cast<char>(RowLine);
        Leb(data, r.line);
      } else {
        data += static_cast<char>(RowFileLine);
        Leb(data, file);
        Leb(data, r.line);
      }
    }
  }

  std::uint64_t base_;
  TStringPool pool_;
  // fileIds_ and fileNames_ number row files by first sight; files_, names_ and sites_ are the
  // ranked tables written out.
  std::unordered_map<std::string, std::size_t> fileIds_;
  std::vector<std::string> fileNames_;
  TFrequencyTable<std::string> files_;
  TFrequencyTable<TNameKey> names_;
  TFrequencyTable<TSiteKey> sites_;
  std::vector<std::size_t> siteIds_;  // per scope entry
  std::vector<std::pair<std::uint32_t, std::uint32_t>> declOf_;  // per name index: file index, line
  std::vector<TLineRow> lines_;
  std::vector<TScopeEntry> scopes_;
  std::size_t rowBytes_ = 0;
};
}  // namespace

// Rows go in first, then each top range at depth 0 in the given order, and Write runs once.
std::string WriteCompactDebugData(const std::vector<TRow>& rows, const std::vector<TTopRange>& tops,
                                  std::uint64_t base, const std::string& password, TCompactStats* stats) {
  TCompactWriter writer(base, password);
  writer.AddRows(rows);
  for (const auto& [scope, range] : tops) writer.AddScope(*scope, range, 0);
  return writer.Write(stats);
}
