#pragma once
// The answer every reader of this folder gives for an address, from what its data
// says about it.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/stack/StackList.h"

namespace dz {

struct TLookupFacts {
  std::string unit;           // unit or module name
  std::string routineName;    // empty below the unit's first procedure
  std::uint32_t sourceLine = 0;
  std::uint32_t procedureStartLine = 0;  // the line of the procedure's first address
  std::string sourceFile;
};

// CodeAddress, names and lines; RoutineLine is the line's distance from the
// procedure's first line, never negative.
inline void FillLocation(std::uintptr_t address, const TLookupFacts& facts, const void* reader, TDZLocationInfo& info) {
  info = TDZLocationInfo{};
  info.CodeAddress = address;
  info.UnitFile = facts.unit;
  info.RoutineName = facts.routineName;
  info.SourceLine = facts.sourceLine;
  info.RoutineLine = facts.sourceLine > facts.procedureStartLine ? facts.sourceLine - facts.procedureStartLine : 0;
  info.SourceFile = facts.sourceFile;
  info.Reader = reader;
}

// The 32-bit relative address the map, JEDI and TD32 data count in; none when the
// address lies below the module's code or too far above it.
inline std::optional<std::uint32_t> Relative32(const TDZDebugInfoSource& reader, std::uintptr_t address) {
  if (address < reader.ModuleHandle() + 4096) return std::nullopt;
  const std::uintptr_t r = reader.RelativeAddress(address);
  if (r > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(r);
}

// The lookup of the map and JEDI scanners, which answer the same four questions of a
// relative address: its unit, its procedure, its line and its source file.
template <typename TScanner>
bool LookupInScanner(const TDZDebugInfoSource& reader, const TScanner* scanner, std::uintptr_t address,
                     TDZLocationInfo& info) {
  const std::optional<std::uint32_t> r = Relative32(reader, address);
  TLookupFacts facts;
  std::uint32_t unitStart = 0;
  if (!scanner || !r || !scanner->UnitAt(*r, facts.unit, unitStart)) return false;
  std::uint32_t procedureStart = *r;
  scanner->ProcedureAt(*r, unitStart, facts.routineName, procedureStart);
  facts.sourceLine = scanner->LineAt(*r, unitStart);
  facts.procedureStartLine = scanner->LineAt(procedureStart, unitStart);
  facts.sourceFile = scanner->SourceFileAt(*r, unitStart);
  FillLocation(address, facts, &reader, info);
  return true;
}

}  // namespace dz
