/*
 * Reads a module's own debug data in one of two forms, chosen by its leading magic. Compact data
 * is handed to TCompactDebugData and read in place, either from bytes_ or from memory kept alive
 * by owner_. The older form in bytes_ is parsed into units, each with a name, first line, code
 * range and a span of records. IndexUnits then builds a nesting index when units nest cleanly.
 * Lookups find the chain of units holding an address, and Decode replays a unit's records up to
 * that address to get line, class and routine.
 */
#include "capture/stack/OwnDebugData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "capture/stack/CompactDebugData.h"
#include "capture/stack/CompactDebugFormat.h"

namespace dz {

namespace {
// One codec shared by every instance. The default decipher returns the bytes unchanged, and the
// default encode writes each byte as two uppercase hex digits, so bytes 0x1F 0xA0 become "1FA0".
TNameCodec& Codec() {
  static TNameCodec codec{[](const std::string& bytes, const std::string&) { return bytes; },
                          [](const std::string& bytes) {
                            static const char hex[] = "0123456789ABCDEF";
                            std::string out;
                            for (unsigned char c : bytes) out += {hex[c >> 4], hex[c & 15]};
                            return out;
                          }};
  return codec;
}
}  // namespace

// Replaces only the functions that are set, so an empty member keeps the current one.
void SetDebugNameCodec(TNameCodec codec) {
  if (codec.decipher) Codec().decipher = std::move(codec.decipher);
  if (codec.encode) Codec().encode = std::move(codec.encode);
}

// A cursor over data in which each read first checks that its bytes lie before the end and fails
// otherwise. Multi-byte values are copied as stored into the integer.
struct TOwnDebugData::Reader {
  const std::string& data;
  std::size_t at;
  bool Has(std::size_t n) const { return at + n <= data.size(); }
  bool U8(std::uint8_t& v) {
    if (!Has(1)) return false;
    v = static_cast<std::uint8_t>(data[at++]);
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (!Has(2)) return false;
    std::memcpy(&v, data.data() + at, 2);
    at += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (!Has(4)) return false;
    std::memcpy(&v, data.data() + at, 4);
    at += 4;
    return true;
  }
};

TOwnDebugData::TOwnDebugData(std::string bytes, int dataVersion, std::string password, bool passwordValid,
                             TCodeMode mode)
    : bytes_(std::move(bytes)), version_(dataVersion), password_(std::move(password)), passwordValid_(passwordValid),
      mode_(mode) {}

// Reads from data in place instead of owning a copy; only compact data is accepted this way (see
// Parse), and the mode is fixed to Bits64.
TOwnDebugData::TOwnDebugData(std::shared_ptr<const void> owner, const char* data, std::size_t size, int dataVersion,
                             std::string password, bool passwordValid)
    : owner_(std::move(owner)), data_(data), size_(size), version_(dataVersion), password_(std::move(password)),
      passwordValid_(passwordValid), mode_(TCodeMode::Bits64) {}

TOwnDebugData::~TOwnDebugData() = default;

std::size_t TOwnDebugData::UnitCount() const { return compact_ ? compact_->ScopeCount() : units_.size(); }

// Compact data starts with its magic; it is read in place and needs no units.
bool TOwnDebugData::ParseCompact() {
  const char* data = owner_ ? data_ : bytes_.data();
  const std::size_t size = owner_ ? size_ : bytes_.size();
  const std::string mark = passwordValid_ ? "" : "?";  // names that could not be read
  // The decoder captures this, which outlives compact_ because compact_ is a member; a "?" prefix
  // marks names read without a valid password.
  compact_ = std::make_unique<TCompactDebugData>(
      data, size, [this, mark](const std::string& raw) { return mark + DecodeNameBytes(raw); });
  indexed_ = compact_->Parse();
  // On failure compact_ is dropped, and with units_ left empty every later lookup finds nothing.
  if (!indexed_) compact_.reset();
  return indexed_;
}

std::string TOwnDebugData::DecodeNameBytes(const std::string& raw) const {
  // Versions before 500 XOR each byte with OptionsStreamKey. Later versions decipher with the
  // password when it is valid and otherwise encode the raw bytes, so unreadable names still show
  // as distinct strings.
  if (version_ < 500) {
    std::string out = raw;
    for (char& c : out) c = static_cast<char>(c ^ OptionsStreamKey);
    return out;
  }
  return passwordValid_ ? Codec().decipher(raw, password_) : Codec().encode(raw);
}

// A length byte and its bytes; from version 502 a set top bit continues the name
// with "." and another record.
bool TOwnDebugData::ReadName(Reader& r, std::string* name) const {
  // With a null name the records are only skipped. Example from version 502: bytes 0x83 'a' 'b'
  // 'c' 0x02 'd' 'e' give "abc.de", each part decoded on its own. Before 502 the whole byte is the
  // length.
  if (name) name->clear();
  for (;;) {
    std::uint8_t length;
    if (!r.U8(length)) return false;
    const bool continues = version_ >= 502 && (length & 0x80);
    if (version_ >= 502) length &= 0x7F;
    if (!r.Has(length)) return false;
    if (name) *name += DecodeNameBytes(r.data.substr(r.at, length));
    r.at += length;
    if (!continues) return true;
    if (name) *name += '.';
  }
}

bool TOwnDebugData::Parse() {
  units_.clear();
  compact_.reset();
  // In-place data that lacks the compact magic is refused, since the unit form is only parsed from
  // bytes_.
  if (owner_ ? HasCompactMagic(data_, size_) : HasCompactMagic(bytes_.data(), bytes_.size())) return ParseCompact();
  if (owner_) return false;  // only compact data is read in place
  Reader r{bytes_, 0};
  // Versions 405 to 499 begin with a u32-sized block that is skipped.
  if (version_ >= 405 && version_ <= 499) {
    std::uint32_t skip;
    if (!r.U32(skip) || !r.Has(skip)) return false;
    r.at += skip;
  }
  std::uint32_t count;
  if (!r.U32(count)) return false;
  // The cap keeps a damaged count from reserving more units than the bytes could hold.
  units_.reserve(std::min<std::size_t>(count, bytes_.size() / 17));  // a unit takes at least 17 bytes
  // Many units share a file: each name is deciphered once.
  std::unordered_map<std::string, std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    Unit u;
    const std::size_t nameAt = r.at;
    if (!ReadName(r, nullptr)) return false;
    const std::string raw = bytes_.substr(nameAt, r.at - nameAt);
    // The map is keyed by the raw record bytes, so equal stored names decode only once.
    if (const auto known = names.find(raw); known != names.end()) {
      u.name = known->second;
    } else {
      Reader again{bytes_, nameAt};
      ReadName(again, &u.name);
      if (!passwordValid_) u.name = "?" + u.name;
      else if (mode_ == TCodeMode::Bits32 && u.name.find('.') == std::string::npos) u.name += ".pas";  // C++ headers have none
      names.emplace(raw, u.name);
    }
    std::uint32_t rest;
    // rest is the byte length of the unit's records; it must fit in the data before the unit is
    // taken.
    if (!r.U32(u.firstLine) || !r.U32(u.codeStart) || !r.U32(u.codeSize) || !r.U32(rest) || !r.Has(rest)) return false;
    u.records = r.at;
    u.recordsEnd = r.at + rest;
    r.at = u.recordsEnd;
    units_.push_back(std::move(u));
  }
  // Parse succeeds even when indexing fails; indexed_ then stays false and lookups scan every
  // unit.
  IndexUnits();
  return true;
}

// Units follow each other in address order and every unit nested after another lies
// inside it (the data the builder writes): a lookup then searches the outermost units
// and steps over the nested units that do not hold the address. Other data keeps the
// scan of every unit.
void TOwnDebugData::IndexUnits() {
  // Example: A[0,100), B[10,20), C[30,40), D[100,150) give tops {A, D} and after_ of A, B, C, D as
  // 3, 2, 3, 4. For each unit, after_ holds the index of the first later unit not nested in it,
  // and units_.size() when there is none.
  tops_.clear();
  after_.assign(units_.size(), units_.size());
  indexed_ = false;
  const auto end = [](const Unit& u) { return std::uint64_t(u.codeStart) + u.codeSize; };
  std::vector<std::size_t> open;  // the units the current one is nested in, outermost first
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const Unit& u = units_[i];
    // Closes each open unit that the current one starts after or before, recording where its
    // nested units end.
    while (!open.empty() && (u.codeStart >= end(units_[open.back()]) || u.codeStart < units_[open.back()].codeStart)) {
      after_[open.back()] = i;
      open.pop_back();
    }
    // A unit that reaches past its parent's end, or a top unit starting inside the previous top,
    // leaves indexed_ false.
    if (!open.empty() && end(u) > end(units_[open.back()])) return;  // overlaps the unit it follows
    if (open.empty()) {
      if (!tops_.empty() && u.codeStart < end(units_[tops_.back()])) return;
      tops_.push_back(i);
    }
    open.push_back(i);
  }
  indexed_ = true;
}

std::vector<const TOwnDebugData::Unit*> TOwnDebugData::UnitsHolding(std::uintptr_t handle, std::uintptr_t address) const {
  const auto start = [&](const Unit& u) { return handle + 4096 + u.codeStart; };
  const auto contains = [&](const Unit& u) { return address >= start(u) && address < start(u) + u.codeSize; };
  std::vector<const Unit*> chain;
  if (indexed_) {
    // upper_bound finds the first top starting after address, and the one before it is the last
    // top starting at or before it. Example: an offset of 35 in the units above gives top A.
    auto top = std::upper_bound(tops_.begin(), tops_.end(), address,
                                [&](std::uintptr_t a, std::size_t i) { return a < start(units_[i]); });
    if (top == tops_.begin() || !contains(units_[*--top])) return chain;
    chain.push_back(&units_[*top]);
    // Down the nested units: into one that holds the address, over one that does not.
    for (std::size_t j = *top + 1, end = after_[*top]; j < end && start(units_[j]) <= address;) {
      if (contains(units_[j])) {
        chain.push_back(&units_[j]);
        end = after_[j];
        ++j;
      } else {
        j = after_[j];
      }
    }
    return chain;
  }
  // Without an index, the first unit holding the address is the outer one, and the scan stops at
  // the first later unit starting outside it.
  std::size_t first = units_.size();
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (contains(units_[i])) {
      first = i;
      break;
    }
  if (first == units_.size()) return chain;
  const Unit& outer = units_[first];
  chain.push_back(&outer);
  // Units nested inside its range that also hold the address; the last of them is the innermost.
  for (std::size_t j = first + 1; j < units_.size(); ++j) {
    const std::uintptr_t s = start(units_[j]);
    if (s < start(outer) || s >= start(outer) + outer.codeSize) break;
    if (contains(units_[j])) chain.push_back(&units_[j]);
  }
  return chain;
}

std::vector<TOwnLocation> TOwnDebugData::LookupCompact(std::uintptr_t handle, std::uintptr_t address,
                                                       bool innermostOnly) const {
  // Offsets count from handle + 4096 and must fit in u32; addresses below that base, or too far
  // above it, find nothing.
  if (address < handle + 4096 || address - handle - 4096 > std::numeric_limits<std::uint32_t>::max()) return {};
  return compact_->Lookup(static_cast<std::uint32_t>(address - handle - 4096), innermostOnly);
}

bool TOwnDebugData::Lookup(std::uintptr_t handle, std::uintptr_t address, const TMemoryAccess& memory,
                           TOwnLocation& out) const {
  if (compact_) {
    std::vector<TOwnLocation> levels = LookupCompact(handle, address, true);
    if (levels.empty()) return false;
    // Both forms put the innermost level first: the compact list's front here, the unit chain's
    // back below.
    out = std::move(levels.front());
    return true;
  }
  const std::vector<const Unit*> chain = UnitsHolding(handle, address);
  if (chain.empty()) return false;
  out = Decode(*chain.back(), handle, address, memory);
  return true;
}

std::vector<TOwnLocation> TOwnDebugData::LookupInlined(std::uintptr_t handle, std::uintptr_t address,
                                                       const TMemoryAccess& memory) const {
  if (compact_) return LookupCompact(handle, address);
  const std::vector<const Unit*> chain = UnitsHolding(handle, address);
  std::vector<TOwnLocation> levels;
  // Walks the chain in reverse so that the innermost unit comes first, matching LookupCompact.
  for (auto unit = chain.rbegin(); unit != chain.rend(); ++unit) levels.push_back(Decode(**unit, handle, address, memory));
  return levels;
}

TOwnLocation TOwnDebugData::Decode(const Unit& unitRef, std::uintptr_t handle, std::uintptr_t address,
                                   const TMemoryAccess& memory) const {
  const Unit* unit = &unitRef;
  const auto start = [&](const Unit& u) { return handle + 4096 + u.codeStart; };
  // Each record moves the address by a and the line by d, and may open a routine whose name
  // follows.
  Reader r{bytes_, unit->records};
  std::uintptr_t running = start(*unit);
  std::uint32_t line = unit->firstLine, foundLine = unit->firstLine;
  std::string cls, routine, foundClass, foundRoutine;
  std::uint32_t procFirstLine = 0, foundProcFirstLine = 0;
  std::uintptr_t procStart = 0, foundProcStart = 0;
  bool opened = false, foundOpened = false;
  while (r.at < unit->recordsEnd) {
    std::uint8_t b;
    if (!r.U8(b)) break;
    std::uint32_t a = 0, d = 0;
    bool opens = false;
    // Record of one byte with no opening: a is 1 to 32 and d is 1 to 4. Example: 0x46 gives a = 3
    // + 1 = 4 and d = 1 + 1 = 2.
    if ((b & 1) == 0) {
      a = ((b >> 1) & 31) + 1;
      d = (b >> 6) + 1;
    } else if ((b & 3) == 1) {
      opens = true;
      a = ((b >> 2) & 7) + 1;
      d = (b >> 5) + 1;
    } else if ((b & 8) == 0) {
      std::uint8_t high;
      if (!r.U8(high)) break;
      const std::uint32_t v = b | (std::uint32_t(high) << 8);
      opens = v & 4;
      a = ((v >> 4) & 127) + 1;
      d = (v >> 11) + 1;
    } else {
      std::uint8_t rest[3];
      if (!r.Has(3)) break;
      std::memcpy(rest, r.data.data() + r.at, 3);
      r.at += 3;
      const std::uint32_t v = b | (std::uint32_t(rest[0]) << 8) | (std::uint32_t(rest[1]) << 16) | (std::uint32_t(rest[2]) << 24);
      opens = v & 4;
      const std::uint32_t f = v >> 4;
      // From version 423 this value of f means two u16 follow, holding d - 1 and then a - 1.
      if (f == 0x0FFEFFFE && version_ > 422) {
        std::uint16_t first, second;
        if (!r.U16(first) || !r.U16(second)) break;
        d = first + 1u;
        a = second + 1u;
      } else {
        d = (f & 0xFFFF) + 1;
        // Otherwise the low 16 bits give d - 1 and the top 12 bits give a - 1; the value 4095
        // there means no address step.
        a = (f >> 16) == 4095 ? 0 : (f >> 16) + 1;
      }
    }
    running += a;
    line += d;
    if (opens) {
      std::string name;
      if (!ReadName(r, &name)) break;
      const std::string mark = !passwordValid_ && version_ >= 500 ? "?" : "";  // names that could not be read
      // A leading '.' sets only the routine and keeps the previous class; a name with a dot is
      // split at its first dot; a name without one clears the class.
      if (!name.empty() && name[0] == '.') {
        routine = mark + name.substr(1);
      } else if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        cls = mark + name.substr(0, dot);
        routine = mark + name.substr(dot + 1);
      } else {
        cls.clear();
        routine = mark + name;
      }
      opened = true;
      procFirstLine = line;
      procStart = running;
    }
    // Records are applied before this test, so the found values are those of the last record at or
    // below the address.
    if (running > address) break;
    foundLine = line;
    foundClass = cls;
    foundRoutine = routine;
    foundOpened = opened;
    foundProcFirstLine = procFirstLine;
    foundProcStart = procStart;
  }
  TOwnLocation out;
  out.unit = unit->name;
  out.className = foundClass;
  out.routine = foundRoutine;
  out.sourceLine = foundLine;
  if (foundOpened) {
    // head starts zeroed, so a read that leaves it untouched counts the routine as unframed.
    std::uint8_t head[3] = {};
    if (mode_ == TCodeMode::Bits32) memory.Read(foundProcStart, head, 3);
    const bool framed = mode_ == TCodeMode::Bits64 || (head[0] == 0x55 && head[1] == 0x8B && head[2] == 0xEC) || head[0] == 0x53;
    const std::int64_t offset = foundRoutine == "Initialization" || framed
                                    ? std::int64_t(foundLine) - foundProcFirstLine
                                    : std::int64_t(foundLine) - (std::int64_t(foundProcFirstLine) - 1);
    out.routineLine = offset < 0 ? 0 : static_cast<std::uint32_t>(offset);
  }
  return out;
}

}  // namespace dz
