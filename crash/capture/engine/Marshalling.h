#pragma once
// Events run on the failing thread: while it waits in ProcessFailure, procedures
// posted from the worker go through a one-slot mailbox; a wake signal tells each side
// at once that the other has posted or finished.
#include <cstdint>
#include <functional>

#include "platform/WakeSignal.h"

namespace dz {

// The waiting thread (0: no failure is being processed).
void SetFailingThread(std::uintptr_t threadId);
std::uintptr_t FailingThread();

// Runs `procedure` on the failing thread and returns when it has run; any exception
// it raises is swallowed. Nothing runs while events are suppressed.
void RunOnFailingThread(const std::function<void()>& procedure);

// Called by the waiting thread in its wait loop: runs a posted procedure, if any.
void RunPostedProcedure();

void SetEventsSuppressed(bool suppressed);

// Bumped when a procedure is posted or has run, and by whoever ends the failing thread's
// wait: that thread sleeps on it between its rounds.
TWakeSignal& HandOffSignal();

}  // namespace dz
