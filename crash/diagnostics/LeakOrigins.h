#pragma once
// Who asked for a leaked block: the leak processing looks at every word of every block's
// recorded stack, so the questions it asks of an address (is it code, is it inside the
// allocation functions, whose code is it) are answered from tables made once, at the end
// of the process, instead of asking the dynamic linker each time.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/stack/StackList.h"
#include "diagnostics/LeakTracker.h"

namespace dz {

class TLeakOrigins {
 public:
  // Reads the loaded modules' code segments and this layer's allocation entries.
  TLeakOrigins();

  // Whether `size` bytes at `address` lie in a loaded module's code.
  bool InCode(std::uintptr_t address, std::size_t size = 1) const;
  // The allocation functions proper (this layer's, the C library's malloc family, the C++
  // run time's operator new): the first words of a recorded stack there say nothing of
  // who asked for the block.
  bool InAllocator(std::uintptr_t address) const;
  // The allocation stack from the code that asked for the block on; empty when that code
  // is not the program's (this reporter's own blocks, those a library made for itself).
  std::vector<TStackEntry> ProgramStack(const std::uintptr_t (&sites)[LeakCallSites]);
  // The same decision alone, from what each call site resolved to before.
  bool FromProgram(const std::uintptr_t (&sites)[LeakCallSites]);

 private:
  struct TRange {
    std::uintptr_t Start, End;
  };
  enum class TSiteKind : std::uint8_t { StandardTemplate, Program, Other };
  TSiteKind KindOf(std::uintptr_t site);
  const TRange* RangeOf(std::uintptr_t address) const;

  std::vector<TRange> code_;       // sorted by start
  std::vector<TRange> entries_;    // the allocation functions proper
  std::unordered_map<std::uintptr_t, TSiteKind> kinds_;
};

}  // namespace dz
