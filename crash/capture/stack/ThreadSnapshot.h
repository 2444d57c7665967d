#pragma once
// Another thread's registers and the top of its stack, copied while it was stopped
// for as short a time as possible, and the walk of that copy. The thread is never
// kept stopped while the copy is walked: it could hold a lock (the allocator's) that
// the walk needs.
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>
#include <vector>

#include "capture/stack/StackWalker.h"

namespace dz {

// Signal context: a thread that took a fatal signal records where it failed before it
// waits for its report. Its stack is then read from there, its real stack, and not
// from the alternate signal stack it is waiting on. Lock-free and allocation-free.
void RecordFaultContext(pid_t tid, const ucontext_t* context);

struct TThreadSnapshot {
  ucontext_t context{};
  std::vector<std::uint8_t> stack;  // from the stack pointer up, at most StackWindow bytes
  bool stopped = false;             // the thread could be stopped
  bool registers = false;           // and its registers read
  bool faulted = false;             // the registers are those of its own fatal signal

  std::uintptr_t Pc() const { return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]); }
  std::uintptr_t Sp() const { return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]); }
};

// Suspends thread `tid`, reads its registers, copies its stack from the stack pointer
// towards `stackBase`, and lets it go on. Runs on a reporter thread, never in a
// signal handler; the caller holds whatever keeps the thread list stable.
TThreadSnapshot SnapshotThread(pid_t tid, std::uintptr_t stackBase);

// Walks the copied stack as the live stack of `threadId`; `failureAddress` (0: none)
// heads the list.
void WalkSnapshot(TVaviroStackList& list, const TThreadSnapshot& snapshot, std::uint32_t threadId,
                  std::uintptr_t failureAddress, TAddressResolver& resolver);

}  // namespace dz
