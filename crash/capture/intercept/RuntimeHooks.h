#pragma once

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

}  // namespace dz
