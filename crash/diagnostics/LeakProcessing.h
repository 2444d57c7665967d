#pragma once
// The steps that turn the blocks never released into the leak report, in their order:
// library leaks set aside, at most 1025 blocks kept, call sites cleaned to call
// instructions, equal leaks counted together, an object's child blocks merged into it,
// and each remaining leak handed to the report hooks. Each runs on the list alone, with
// tracking already off, so it may allocate. A block's own size and signature stay as they
// are: the program may still release it afterwards.
#include <cstdint>
#include <functional>
#include <string>

#include "capture/options/OptionTypes.h"
#include "diagnostics/LeakTracker.h"

namespace dz {

struct TLeakProcessingContext {
  std::uint8_t Options = 0;  // the leak options' bits (TLeakOption)
  bool Has(TLeakOption option) const { return (Options >> static_cast<unsigned>(option)) & 1u; }
  // Whether `size` bytes at `address` can be read (a test may answer from a table).
  std::function<bool(std::uintptr_t address, std::size_t size)> Readable;
  // The class of an object block (empty for data): from the vtable its first word points to.
  std::function<std::string(const TTrackedBlockHeader&)> ClassOf;
  // Whether that class or an ancestor has this name.
  std::function<bool(const TTrackedBlockHeader&, const std::string& ancestor)> DerivesFrom;
  // Whether a word can be a return address at all: it lies in a module's code (null: any
  // readable word may be).
  std::function<bool(std::uintptr_t address)> InCode;
  // Whether a code address lies in the allocation functions (C library, C++ run time,
  // this layer): leading call sites there say nothing of the caller.
  std::function<bool(std::uintptr_t address)> InAllocator;
  // Whether a block was asked for by the program's own code (null: every block is): the
  // crash reporter's and the libraries' own blocks are set aside before the 1025 are kept.
  std::function<bool(const TTrackedBlockHeader&)> ProgramBlock;
};

void PurgeInvalidLeaks(TAllocatedList& list, const TLeakProcessingContext& c);
void RemoveExtraLeaks(TAllocatedList& list, std::size_t keep = 1025);
// A word is kept when the bytes before it are an x86-64 call; it becomes the call's address.
std::uintptr_t CallSiteOf(std::uintptr_t returnAddress, const TLeakProcessingContext& c);
// One block's call sites cleaned: call addresses only, the allocation functions' frames gone.
void CleanCallSites(std::uintptr_t (&sites)[LeakCallSites], const TLeakProcessingContext& c);
// Both of a block's stacks cleaned; the frame-pointer returns stand in for raw words without a call.
void PurgeCallStacks(TAllocatedList& list, const TLeakProcessingContext& c);
void CountAllLeaks(TAllocatedList& list);
void RemoveLeaksSons(TAllocatedList& list);
void HandleAnyLeak(TAllocatedList& list, const TLeakHooks& hooks, const TLeakProcessingContext& c);
// All steps, under the list's lock; then every block handed back with FreeLeaksAtExit.
void ProcessLeaks(TAllocatedList& list, const TLeakHooks& hooks, const TLeakProcessingContext& c);

}  // namespace dz
