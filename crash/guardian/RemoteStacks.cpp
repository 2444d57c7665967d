#include "guardian/RemoteStacks.h"

#include "capture/stack/FrameWalker.h"

namespace dz {

TUnwindRegisters RegistersOf(const user_regs_struct& r) {
  // DWARF order: rax rdx rcx rbx rsi rdi rbp rsp r8..r15 rip.
  const unsigned long long values[UnwindRegisterCount] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi,
                                                          r.rbp, r.rsp, r.r8,  r.r9,  r.r10, r.r11,
                                                          r.r12, r.r13, r.r14, r.r15, r.rip};
  TUnwindRegisters out;
  for (int i = 0; i < UnwindRegisterCount; ++i) out.Set(i, static_cast<std::uintptr_t>(values[i]));
  return out;
}

namespace {
// The end of the stack a stack pointer lies in: the end of its mapping.
std::uintptr_t StackTopOf(const std::vector<TRemoteMapping>& maps, std::uintptr_t sp) {
  const TRemoteMapping* m = MappingAt(maps, sp);
  return m ? m->end : sp;
}

void WalkOne(TVaviroStackList& list, const TUnwindRegisters& registers, std::uintptr_t failureAddress, pid_t tid,
             const std::vector<TRemoteMapping>& maps, const TMemoryAccess& memory, const TUnwindTables& tables,
             TRemoteResolver& resolver) {
  const TFrameWalkRequest request{registers, failureAddress, StackTopOf(maps, registers.Sp()),
                                  static_cast<std::uint32_t>(tid)};
  WalkFrames(list, request, memory, tables, resolver);
}
}  // namespace

void WalkRemoteStacks(TVaviroStackList& list, const TRemoteStackRequest& request, const TProcessSeizure& seizure,
                      const std::vector<TRemoteMapping>& maps, const TMemoryAccess& memory, TRemoteModules& modules,
                      TRemoteResolver& resolver) {
  if (request.failureContext)
    WalkOne(list, dz::RegistersOf(*request.failureContext), request.failureAddress, request.failingThread, maps, memory,
            modules, resolver);
  for (pid_t tid : seizure.Threads()) {
    if (tid == request.failingThread) continue;  // its stopped registers are those of its signal handler
    user_regs_struct registers{};
    if (seizure.Registers(tid, registers)) WalkOne(list, RegistersOf(registers), 0, tid, maps, memory, modules, resolver);
  }
}

}  // namespace dz
