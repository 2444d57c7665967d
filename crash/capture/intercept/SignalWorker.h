#pragma once

namespace dz {
// The signal worker: a reporter thread that reports the failure a fatal signal handed
// over (FatalSignalHandler.h) while the failing thread waits in its handler.

// Normal context (start-up): readies the slot and starts the worker.
void StartSignalWorker();
// Normal context (shutdown): lets the worker end.
void StopSignalWorker();

}  // namespace dz
