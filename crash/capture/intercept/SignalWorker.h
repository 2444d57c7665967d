#pragma once

namespace dz {
// The signal worker: a reporter thread that reports the failure a fatal signal handed
// over (FatalSignalHandler.h) while the failing thread waits in its handler.

// Normal context (start-up): readies the slot and starts the worker. With
// `guardianSeconds` above 0 the worker first starts the guardian (Guardian.h) with that
// wait: off the main thread, and from a thread that lives as long as the reporter, since
// the guardian ends with the thread that started it.
void StartSignalWorker(int guardianSeconds = 0);
// Normal context (shutdown): lets the worker end.
void StopSignalWorker();

}  // namespace dz
