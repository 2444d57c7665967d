/*
 * Builds a thread's stack list: the failure address or pc comes first, then each frame that
 * UnwindStep yields from the call-frame tables. When the tables are lost, the raw scan takes the
 * rest of the stack. Each frame address is resolved into one entry per inlined level.
 */
#include "capture/stack/FrameWalker.h"

#include <cstring>
#include <vector>

namespace dz {

namespace {
constexpr int MaxFrames = 1024;

// Stops at the first entry the list refuses, so a full list drops this frame's remaining inlined
// levels.
void AddFrame(TVaviroStackList& list, TAddressResolver& resolver, std::uintptr_t address, std::uint32_t thread,
              bool atFailure) {
  std::vector<TStackEntry> entries;
  resolver.ResolveFrame(address, thread, atFailure, true, entries);
  for (TStackEntry& e : entries) {
    NormaliseNames(e);
    if (!list.Add(e)) return;
  }
}
}  // namespace

bool TCopiedRangeMemory::Read(std::uintptr_t address, void* destination, std::size_t size) const {
  // The first two tests keep address - original_ within the copy, so the third cannot wrap; a read
  // running past the copy's end goes wholly to rest_.
  if (address >= original_ && address - original_ <= size_ && size <= size_ - (address - original_)) {
    std::memcpy(destination, copy_ + (address - original_), size);
    return true;
  }
  return rest_.Read(address, destination, size);
}

void WalkFrames(TVaviroStackList& list, const TFrameWalkRequest& request, const TMemoryAccess& memory,
                const TUnwindTables& tables, TAddressResolver& resolver) {
  TUnwindRegisters registers = request.registers;
  const std::uintptr_t first = request.failureAddress ? request.failureAddress : registers.Pc();
  AddFrame(list, resolver, first, request.threadId, request.failureAddress != 0);
  bool exact = true;
  // Bounded by MaxFrames and by the list's capacity, so a looping frame chain still ends.
  for (int frame = 1; frame < MaxFrames && list.Count() < TVaviroStackList::MaxEntries; ++frame) {
    const TUnwindResult step = UnwindStep(memory, tables, registers, exact);
    if (step == TUnwindResult::Outermost) return;
    if (step == TUnwindResult::Lost) {
      // The tables end here: the raw scan takes the rest of the stack.
      if (registers.known[DwarfRsp] && registers.Sp() < request.stackTop) {
        const TWalkRequest rest{0, registers.Sp(), request.stackTop, request.threadId, true, TCodeMode::Bits64};
        WalkStack(list, rest, memory, resolver);
      }
      return;
    }
    const std::uintptr_t pc = registers.Pc();
    // When exact, pc itself is the frame address; otherwise the start of the call instruction
    // before it is used.
    std::uintptr_t call = exact ? pc : CallInstructionBefore(memory, pc, TCodeMode::Bits64);
    if (!call) call = pc - 1;  // not after a call (a signal trampoline's caller): inside the instruction before
    AddFrame(list, resolver, call, request.threadId, false);
  }
}

}  // namespace dz
