#pragma once
// The call stack of a live thread from its registers: frame by frame by the modules'
// call-frame information, which gives exactly the frames a debugger gives; where that
// information runs out before the thread's first frame (code without unwind tables, a
// damaged stack), the raw scan goes on from the last frame found.
#include <cstdint>

#include "capture/stack/CfiUnwinder.h"
#include "capture/stack/StackWalker.h"

namespace dz {

struct TFrameWalkRequest {
  TUnwindRegisters registers;     // where the thread stands (a signal or saved context)
  std::uintptr_t failureAddress;  // the first entry's address, marked as the failure; 0: the pc, unmarked
  std::uintptr_t stackTop;        // end of the stack (its base), for the raw scan
  std::uint32_t threadId;
};

// Appends the thread's entries, most recent frame first, one per inlined level.
// Call-site entries carry the start of the call instruction. Runs on a reporter thread.
void WalkFrames(TVaviroStackList& list, const TFrameWalkRequest& request, const TMemoryAccess& memory,
                const TUnwindTables& tables, TAddressResolver& resolver);

// Memory reads where a copied range answers for the original addresses it was copied
// from: a stack copied while its thread was stopped, walked after it went on.
class TCopiedRangeMemory : public TMemoryAccess {
 public:
  TCopiedRangeMemory(std::uintptr_t original, const std::uint8_t* copy, std::size_t size, const TMemoryAccess& rest)
      : original_(original), copy_(copy), size_(size), rest_(rest) {}
  bool Read(std::uintptr_t address, void* destination, std::size_t size) const override;

 private:
  std::uintptr_t original_;
  const std::uint8_t* copy_;
  std::size_t size_;
  const TMemoryAccess& rest_;
};

}  // namespace dz
