#include "capture/stack/ThreadSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "capture/stack/FrameWalker.h"
#include "platform/Memory.h"
#include "platform/ThreadControl.h"

namespace dz {

namespace {
struct TFaultContext {
  std::atomic<pid_t> tid{0};
  std::atomic<const ucontext_t*> context{nullptr};
};
TFaultContext faults[64];

const ucontext_t* FaultContextOf(pid_t tid) {
  for (TFaultContext& f : faults)
    if (f.tid.load() == tid) return f.context.load();
  return nullptr;
}
}  // namespace

void RecordFaultContext(pid_t tid, const ucontext_t* context) {
  for (TFaultContext& f : faults) {
    pid_t free = 0;
    if (f.tid.load() == tid || f.tid.compare_exchange_strong(free, tid)) {
      f.context.store(context);
      return;
    }
  }
}

TThreadSnapshot SnapshotThread(pid_t tid, std::uintptr_t stackBase) {
  TThreadSnapshot s;
  if (!SuspendThread(tid)) return s;
  s.stopped = true;
  if (const ucontext_t* fault = FaultContextOf(tid)) {
    // It waits in the fatal-signal handler: its registers are those of its fault.
    std::memcpy(&s.context, fault, sizeof s.context);
    s.registers = s.faulted = true;
  } else {
    s.registers = GetThreadContext(tid, s.context);
  }
  // Only the stack pointer counts: in 64-bit code RBP is often a plain register.
  const std::uintptr_t sp = s.registers ? s.Sp() : 0;
  if (sp && stackBase > sp) {
    s.stack.resize(std::min<std::size_t>(stackBase - sp, StackWindow));
    if (!ReadMemory(reinterpret_cast<const void*>(sp), s.stack.data(), s.stack.size())) s.stack.clear();
  }
  ResumeThread(tid);
  return s;
}

void WalkSnapshot(TVaviroStackList& list, const TThreadSnapshot& snapshot, std::uint32_t threadId,
                  std::uintptr_t failureAddress, TAddressResolver& resolver) {
  if (snapshot.stack.empty()) return;
  // The copy answers for the stack it was taken from: the thread went on meanwhile.
  const TLiveMemory live;
  const TCopiedRangeMemory memory(snapshot.Sp(), snapshot.stack.data(), snapshot.stack.size(), live);
  const TLoadedUnwindTables tables;
  const TFrameWalkRequest walk{RegistersOf(snapshot.context), failureAddress, snapshot.Sp() + snapshot.stack.size(),
                               threadId};
  WalkFrames(list, walk, memory, tables, resolver);
}

}  // namespace dz
