#pragma once

namespace dz {
// The freeze watch: a thread that posts a no-op to the main loop and reports a frozen
// application when the loop leaves it unrun for FreezeSeconds, again after each
// further period of silence.
void StartFreezeWatch();
void StopFreezeWatch();
bool FreezeWatchRunning();

}  // namespace dz
