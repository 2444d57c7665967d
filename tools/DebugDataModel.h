#pragma once
// What the debug-data builders take from a program's DWARF: its line rows and its
// functions with the calls inlined into them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One row of a line table; `line` 0 marks the end of a sequence (no code until the next row).
struct TRow {
  std::uint64_t address;
  std::uint32_t line;
  std::string file;
};

using TRange = std::pair<std::uint64_t, std::uint64_t>;

// A function's out-of-line code, or one inlined call inside it.
struct TScope {
  std::string routine;
  std::uint32_t declLine = 0;
  std::string declFile;  // where it is declared
  std::string callFile;  // for an inlined call: where its caller calls it
  std::uint32_t callLine = 0;
  std::vector<TRange> ranges;
  std::uint64_t entry = 0;  // where a call enters it
  std::vector<TScope> children;
};

// One code range of a function, in address order with the others.
using TTopRange = std::pair<const TScope*, TRange>;
