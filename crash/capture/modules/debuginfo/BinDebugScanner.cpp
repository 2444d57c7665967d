/*
 * Validates a block of binary debug data once in the constructor, then answers which unit,
 * procedure, line and source file hold a relative address. Each list is decoded by summing numbers
 * of differences into running totals. Lookups take the last entry at or below the address, bounded
 * below by the unit start. The procedure and line lists may be decoded once up front, but the unit
 * and source lists are decoded again on every query, and all queries give nothing when validation
 * failed.
 */
#include "capture/modules/debuginfo/BinDebugScanner.h"

#include <cstring>

namespace dz {

namespace {
constexpr std::size_t FirstCapacity = 64;
constexpr std::size_t MaxPackedLength = 255;
constexpr std::uint8_t MaskByte = 0xAA;
constexpr int MaxGroups = 5;  // 7-bit groups in a 32-bit number

std::uint32_t RotateRight8(std::uint32_t v) { return (v >> 8) | (v << 24); }

// Maps a 6-bit code to a name character: 1..10 give '0'..'9', 11..36 give 'A'..'Z', 37..62 give
// 'a'..'z' and anything higher gives '_', so 12 gives 'B'.
char PackedChar(std::uint32_t code) {
  if (code <= 10) return static_cast<char>('0' + code - 1);
  if (code <= 36) return static_cast<char>('A' + code - 11);
  if (code <= 62) return static_cast<char>('a' + code - 37);
  return '_';
}
}  // namespace

TDZBinDebugScanner::TDZBinDebugScanner(TByteView data, bool cacheData) : data_(data), cache_(cacheData) {
  valid_ = CheckFormat();
  if (valid_ && cache_) {
    procedures_ = DecodeList(ProceduresField, 3);
    lines_ = DecodeList(LinesField, 2);
  }
}

bool TDZBinDebugScanner::CheckFormat() const {
  // Data shorter than the header, or not made of whole 32-bit words, is refused before any field
  // is read.
  if (data_.Size() < MinimumSize || data_.Size() % 4 != 0) return false;
  if (std::memcmp(data_.Data(), "JDBG", 4) != 0 || data_.Data()[4] != 1) return false;
  std::uint8_t flag = 0;
  data_.U8(ChecksumFlagField, flag);
  return !flag || ChecksumHolds();
}

bool TDZBinDebugScanner::ChecksumHolds() const {
  std::uint32_t sum = 0, stored = 0;
  // Sums every whole little-endian 32-bit word with 32-bit wraparound; the stored value is then
  // subtracted and the result rotated right by 8 bits to match it.
  for (std::size_t at = 0; at + 4 <= data_.Size(); at += 4) {
    std::uint32_t word = 0;
    data_.U32(at, word);
    sum += word;
  }
  data_.U32(ChecksumField, stored);
  return RotateRight8(sum - stored) == stored;
}

// Each byte holds 7 bits, lowest group first, and a set top bit means another byte follows, so
// bytes 0x85 0x01 give 5 + (1 << 7) = 133. `pos` moves past every byte read, even on failure.
bool TDZBinDebugScanner::ReadNumber(std::size_t& pos, std::uint32_t& value) const {
  std::uint64_t result = 0;
  for (int group = 0; group < MaxGroups; ++group) {
    std::uint8_t b = 0;
    if (!data_.U8(pos++, b)) return false;
    result |= std::uint64_t(b & 0x7F) << (7 * group);
    if (!(b & 0x80)) {
      value = static_cast<std::uint32_t>(result);
      return true;
    }
  }
  return false;  // longer than a 32-bit number can be
}

std::vector<TDZBinDebugScanner::Entry> TDZBinDebugScanner::DecodeList(std::size_t field, int fields) const {
  std::vector<Entry> list;
  list.reserve(FirstCapacity);
  std::uint32_t offset = 0;
  if (!data_.U32(field, offset)) return list;
  std::size_t pos = offset;
  Entry running;
  while (true) {
    std::uint32_t delta[3] = {0, 0, 0};
    // A list ends at the EndOfList mark or at any unreadable number, and an entry cut short is
    // dropped.
    if (!ReadNumber(pos, delta[0]) || delta[0] == EndOfList) break;
    bool whole = true;
    for (int i = 1; i < fields && whole; ++i) whole = ReadNumber(pos, delta[i]);
    if (!whole) break;
    running.address += delta[0];  // differences wrap as 32-bit numbers
    running.first += delta[1];
    running.second += delta[2];
    if (list.size() == list.capacity()) list.reserve(list.size() + list.size() / 4);
    list.push_back(running);
  }
  return list;
}

const TDZBinDebugScanner::Entry* TDZBinDebugScanner::LastAtOrBelow(const std::vector<Entry>& list, std::uint32_t r,
                                                                    std::uint32_t floor) {
  // Scans the whole list and keeps the last entry in list order at or below `r`. With addresses
  // 0x10, 0x40 and 0x80 and r 0x50 it picks 0x40, and a floor of 0x48 then gives null.
  const Entry* found = nullptr;
  for (const Entry& e : list)
    if (e.address <= r) found = &e;
  return found && found->address >= floor ? found : nullptr;
}

bool TDZBinDebugScanner::UnitAt(std::uint32_t r, std::string& name, std::uint32_t& start) const {
  if (!valid_) return false;
  const std::vector<Entry> units = DecodeList(UnitsField, 2);
  const Entry* unit = LastAtOrBelow(units, r, 0);
  if (!unit) return false;
  name = NameAt(unit->first);
  start = unit->address;
  return !name.empty();  // a unit whose name cannot be read covers nothing
}

bool TDZBinDebugScanner::ProcedureAt(std::uint32_t r, std::uint32_t unitStart, std::string& name,
                                     std::uint32_t& start) const {
  if (!valid_) return false;
  const std::vector<Entry> decoded = cache_ ? std::vector<Entry>() : DecodeList(ProceduresField, 3);
  const Entry* p = LastAtOrBelow(cache_ ? procedures_ : decoded, r, unitStart);
  if (!p) return false;
  name = NameAt(p->first);
  // A second name is appended as "name.second" only when its value is non-zero and it reads as
  // non-empty.
  if (const std::string second = p->second ? NameAt(p->second) : std::string(); !second.empty()) name += "." + second;
  start = p->address;
  return true;
}

std::uint32_t TDZBinDebugScanner::LineAt(std::uint32_t r, std::uint32_t unitStart) const {
  if (!valid_) return 0;
  const std::vector<Entry> decoded = cache_ ? std::vector<Entry>() : DecodeList(LinesField, 2);
  const Entry* line = LastAtOrBelow(cache_ ? lines_ : decoded, r, unitStart);
  return line ? line->first : 0;
}

std::string TDZBinDebugScanner::SourceFileAt(std::uint32_t r, std::uint32_t unitStart) const {
  if (!valid_) return {};
  const std::vector<Entry> sources = DecodeList(SourcesField, 2);
  const Entry* source = LastAtOrBelow(sources, r, unitStart);
  return source ? NameAt(source->first) : std::string();
}

std::string TDZBinDebugScanner::NameAt(std::uint32_t value) const {
  std::uint32_t names = 0;
  if (value == 0 || !data_.U32(NamesField, names)) return {};
  std::size_t pos = std::size_t(names) + (value - 1);
  std::uint8_t form = 0;
  if (!data_.U8(pos, form)) return {};
  std::string out;
  if (form == 1) {  // masked text up to a zero byte
    std::uint8_t b = 0;
    // Each byte is XORed with MaskByte, except a byte equal to MaskByte, which is kept as it is.
    for (++pos; data_.U8(pos, b) && b != 0; ++pos) out += static_cast<char>(b == MaskByte ? b : b ^ MaskByte);
    return out;
  }
  // Any first byte other than 1 or 2 is itself the first packed byte.
  if (form == 2) {
    out = "@";
    ++pos;
  }
  // Packed: four 6-bit codes in every three bytes, ending at code 0.
  for (std::size_t count = 0; count < MaxPackedLength; ++count) {
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    // Code `count` lies in three-byte group count / 4. For count 5 that is the group at pos + 3,
    // and the code is the top 2 bits of its first byte plus the low 4 bits of its second.
    const std::size_t group = pos + (count / 4) * 3;
    std::uint32_t code = 0;
    switch (count % 4) {
      case 0:
        if (!data_.U8(group, b0)) return out;
        code = b0 & 0x3F;
        break;
      case 1:
        if (!data_.U8(group, b0) || !data_.U8(group + 1, b1)) return out;
        code = (b0 >> 6) | ((b1 & 0x0F) << 2);
        break;
      case 2:
        if (!data_.U8(group + 1, b1) || !data_.U8(group + 2, b2)) return out;
        code = (b1 >> 4) | ((b2 & 0x03) << 4);
        break;
      default:
        if (!data_.U8(group + 2, b2)) return out;
        code = b2 >> 2;
        break;
    }
    if (code == 0) break;
    out += PackedChar(code);
  }
  return out;
}

}  // namespace dz
