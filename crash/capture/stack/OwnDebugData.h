#pragma once
// A module's own debug data: units with their code ranges and line records that open
// procedures, or the compact layout of line rows and function scopes (CompactDebugData).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/stack/StackWalker.h"

namespace dz {

class TCompactDebugData;

// The key byte that scrambles strings of the options stream and the debug names of
// data older than version 500.
inline constexpr std::uint8_t OptionsStreamKey = 0xA5;

// How enciphered names are read: deciphered with a valid password, else encoded
// for display. The module-data loader installs both; until then they pass bytes through.
struct TNameCodec {
  std::function<std::string(const std::string& bytes, const std::string& password)> decipher;
  std::function<std::string(const std::string& bytes)> encode;
};
void SetDebugNameCodec(TNameCodec codec);

struct TOwnLocation {
  std::string unit;
  std::string className;
  std::string routine;
  std::uint32_t sourceLine = 0;
  std::uint32_t routineLine = 0;
};

class TOwnDebugData {
 public:
  // `bytes` is the debug data as carried by the module; false from Parse when it is malformed.
  // In 64-bit code a line offset counts from the procedure's first line: its prologue
  // has no fixed bytes to tell a framed procedure by.
  TOwnDebugData(std::string bytes, int dataVersion, std::string password, bool passwordValid,
                TCodeMode mode = TCodeMode::Bits32);
  // Debug data in the compact layout read where it lies (a mapped section): `owner`
  // keeps the `size` bytes at `data` valid.
  TOwnDebugData(std::shared_ptr<const void> owner, const char* data, std::size_t size, int dataVersion,
                std::string password, bool passwordValid);
  ~TOwnDebugData();
  TOwnDebugData(const TOwnDebugData&) = delete;
  TOwnDebugData& operator=(const TOwnDebugData&) = delete;
  bool Parse();

  // The location of `address` in a module loaded at `handle`; false when no unit
  // covers it. `memory` reads the procedure's first bytes for the line offset.
  bool Lookup(std::uintptr_t handle, std::uintptr_t address, const TMemoryAccess& memory, TOwnLocation& out) const;
  // Every unit holding `address`, innermost first: a unit nested in another describes
  // code inlined there, and the outer unit gives the line of the call. Empty when no
  // unit covers it.
  std::vector<TOwnLocation> LookupInlined(std::uintptr_t handle, std::uintptr_t address,
                                          const TMemoryAccess& memory) const;

  // Units, or scopes of the compact layout.
  std::size_t UnitCount() const;
  // Whether lookups search an index (units in address order, nested ones inside the unit
  // they follow; the compact layout always).
  bool Indexed() const { return indexed_; }
  bool Compact() const { return compact_ != nullptr; }
  // The bytes of the debug data as stored (the compact layout: as mapped).
  std::size_t Size() const { return owner_ ? size_ : bytes_.size(); }
  const std::string& UnitName(std::size_t i) const { return units_.at(i).name; }

 private:
  struct Unit {
    std::string name;
    std::uint32_t firstLine = 0, codeStart = 0, codeSize = 0;
    std::size_t records = 0, recordsEnd = 0;  // offsets into bytes_
  };
  struct Reader;

  bool ParseCompact();
  std::vector<TOwnLocation> LookupCompact(std::uintptr_t handle, std::uintptr_t address, bool innermostOnly = false) const;

  // Reads a name, or (with no `name`) only steps over it.
  bool ReadName(Reader& r, std::string* name) const;
  // The units holding `address`, outermost first.
  std::vector<const Unit*> UnitsHolding(std::uintptr_t handle, std::uintptr_t address) const;
  void IndexUnits();
  TOwnLocation Decode(const Unit& unit, std::uintptr_t handle, std::uintptr_t address, const TMemoryAccess& memory) const;
  std::string DecodeNameBytes(const std::string& raw) const;

  std::string bytes_;
  std::shared_ptr<const void> owner_;  // mapped compact data
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<TCompactDebugData> compact_;
  int version_;
  std::string password_;
  bool passwordValid_;
  TCodeMode mode_;
  std::vector<Unit> units_;
  // Where units do not overlap, the outermost ones in address order with the number of
  // units nested after each: a lookup then searches instead of scanning them all.
  std::vector<std::size_t> tops_;
  std::vector<std::size_t> after_;  // per unit: the first unit after those nested in it
  bool indexed_ = false;
};

}  // namespace dz
