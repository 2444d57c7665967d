#include "capture/stack/ThreadSnapshot.h"

#include <algorithm>

#include "platform/Memory.h"
#include "platform/ThreadControl.h"

namespace dz {

TThreadSnapshot SnapshotThread(pid_t tid, std::uintptr_t stackBase) {
  TThreadSnapshot s;
  if (!SuspendThread(tid)) return s;
  s.stopped = true;
  s.registers = GetThreadContext(tid, s.context);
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
  const auto start = reinterpret_cast<std::uintptr_t>(snapshot.stack.data());
  const TWalkRequest walk{failureAddress, start, start + snapshot.stack.size(), threadId, true, TCodeMode::Bits64};
  WalkStack(list, walk, TLiveMemory(), resolver);
}

}  // namespace dz
