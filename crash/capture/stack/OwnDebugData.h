#pragma once
// A module's own compact debug data: units with their code ranges and line records
// that open procedures.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/stack/StackWalker.h"

namespace dz {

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
  TOwnDebugData(std::string bytes, int dataVersion, std::string password, bool passwordValid);
  bool Parse();

  // The location of `address` in a module loaded at `handle`; false when no unit
  // covers it. `memory` reads the procedure's first bytes for the line offset.
  bool Lookup(std::uintptr_t handle, std::uintptr_t address, const TMemoryAccess& memory, TOwnLocation& out) const;

  std::size_t UnitCount() const { return units_.size(); }
  const std::string& UnitName(std::size_t i) const { return units_.at(i).name; }

 private:
  struct Unit {
    std::string name;
    std::uint32_t firstLine = 0, codeStart = 0, codeSize = 0;
    std::size_t records = 0, recordsEnd = 0;  // offsets into bytes_
  };
  struct Reader;

  bool ReadName(Reader& r, std::string& name) const;
  std::string DecodeNameBytes(const std::string& raw) const;

  std::string bytes_;
  int version_;
  std::string password_;
  bool passwordValid_;
  std::vector<Unit> units_;
};

}  // namespace dz
