#pragma once
// Writes the compact layout of a module's own debug data (see CompactDebugFormat.h)
// from a program's line rows and function ranges.
#include <cstdint>
#include <string>
#include <vector>

#include "DebugDataModel.h"

struct TCompactStats {
  std::size_t strings = 0, files = 0, names = 0, rows = 0, scopes = 0;
  std::size_t stringBytes = 0, lineBytes = 0, scopeBytes = 0;
};

// `rows` in address order; `tops` the functions' ranges in address order, none
// overlapping; `base` the program's link base. Names are enciphered with `password`.
std::string WriteCompactDebugData(const std::vector<TRow>& rows, const std::vector<TTopRange>& tops,
                                  std::uint64_t base, const std::string& password, TCompactStats* stats = nullptr);
