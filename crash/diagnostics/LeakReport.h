#pragma once
// The leak detector in this process: switched on at start by the program's embedded leak
// options (before any of its own code runs), reporting double releases and overruns at
// the release, and at the end of the process the leaks as one EMemoryLeak failure
// through the crash reporter's handling.
namespace dz {

// Also registers the leak report at the end of the process, to run after the program's
// static objects are destroyed and before the crash reporter shuts down.
void InstallLeakDetector();

}  // namespace dz
