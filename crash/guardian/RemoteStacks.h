#pragma once
// The call stacks of every thread of a seized process, walked from outside with the
// same call-frame unwinder (and raw scan where the tables end) as a report made in the
// process: the failing thread from its registers at the fault, the others from the
// registers they stopped with.
#include <sys/types.h>
#include <ucontext.h>

#include <vector>

#include "capture/stack/StackList.h"
#include "guardian/ProcessSeizure.h"
#include "guardian/RemoteMaps.h"
#include "guardian/RemoteResolver.h"

namespace dz {

struct TRemoteStackRequest {
  pid_t failingThread = 0;
  const ucontext_t* failureContext = nullptr;
  std::uintptr_t failureAddress = 0;
};

// Appends the failing thread's entries first (marked as the failure), then every other
// stopped thread's, in the order the seizure lists them.
void WalkRemoteStacks(TVaviroStackList& list, const TRemoteStackRequest& request, const TProcessSeizure& seizure,
                      const std::vector<TRemoteMapping>& maps, const TMemoryAccess& memory, TRemoteModules& modules,
                      TRemoteResolver& resolver);

// The general registers a task stopped with, in the unwinder's order.
TUnwindRegisters RegistersOf(const user_regs_struct& r);

}  // namespace dz
