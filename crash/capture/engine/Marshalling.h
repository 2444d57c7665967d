#pragma once
// Events run on the failing thread: while it waits in ProcessFailure, procedures
// posted from the worker go through a one-slot mailbox that it polls.
#include <cstdint>
#include <functional>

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

}  // namespace dz
