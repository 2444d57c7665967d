#pragma once
#include <cstdint>
#include <memory>

#include "capture/engine/Engine.h"
#include "capture/stack/StackList.h"

namespace dz {
// The C++ runtime's interception points: every throw (its raise record and a snapshot
// of the stack), the end of a catch (reported when caught failures are wanted), the
// terminate handler (a throw nothing catches), and dlopen, so that libraries loaded
// later get the same hooks. Installed through each module's imports (GOT).

// Normal context (start-up): hooks the imports of every loaded module.
void InstallRuntimeHooks();
// Normal context (shutdown): the previous terminate handler back.
void RemoveRuntimeHooks();

// The raise snapshot's buffer, allocated at start-up (never while failing).
void AllocateRaiseSnapshot();
void FreeRaiseSnapshot();

// Normal context, on the thread that threw: the call stack of its last throw, from the
// snapshot taken in the throw hook, headed by `failureAddress`. The live stack above a
// catch handler no longer holds the throw's frames. Null when this thread has none.
std::unique_ptr<TVaviroStackList> ThrowSnapshotStack(std::uintptr_t failureAddress);
// The same snapshot's bytes into `request` (raiseStack, raiseStackFrom), for the failure's
// minidump, when this thread's last throw was at `request.address` and its registers were
// saved with it.
void AddThrowSnapshot(TProcessRequest& request);

}  // namespace dz
