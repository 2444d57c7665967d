#pragma once
// Turns a raw stack into call-stack entries: every stack slot that points just after
// a call instruction is taken as a return address.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "x86/CodeMemory.h"
#include "x86/InstructionLength.h"
#include "x86/JumpStub.h"
#include "capture/stack/StackList.h"

namespace dz {

// Fills an entry for a code address (ResolveAddress for the live process).
class TAddressResolver {
 public:
  virtual ~TAddressResolver() = default;
  virtual void Resolve(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live, TStackEntry& entry) = 0;
  // The entries of one frame, innermost first: one per level of inlined calls at the
  // address. By default the one entry Resolve gives.
  virtual void ResolveFrame(std::uintptr_t address, std::uint32_t thread, bool atFailure, bool live,
                            std::vector<TStackEntry>& entries);
};

struct TWalkRequest {
  std::uintptr_t failureAddress = 0;  // 0: none
  std::uintptr_t stackStart = 0;      // lowest address to scan
  std::uintptr_t stackTop = 0;        // end of the stack (its base)
  std::uint32_t threadId = 0;
  bool live = true;
  TCodeMode mode = TCodeMode::Bits64;
};

inline constexpr std::size_t StackWindow = 102400;

// Appends the entries of one stack, most recent frame first, and runs the clean-up
// passes over what it appended.
void WalkStack(TVaviroStackList& list, const TWalkRequest& request, const TMemoryAccess& memory,
               TAddressResolver& resolver);

// The start of the call instruction that ends at `returnAddress`, or 0 when none does.
std::uintptr_t CallInstructionBefore(const TMemoryAccess& memory, std::uintptr_t returnAddress, TCodeMode mode);

// The clean-up passes over entries [first, list end): duplicates of the next entry
// and stale values between a procedure's entry point and an earlier entry inside it
// are hidden.
void CleanUpEntries(TVaviroStackList& list, std::size_t first);

}  // namespace dz
