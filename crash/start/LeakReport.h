#pragma once
// The leak detector in this process: switched on at start by the program's embedded leak
// options (before any of its own code runs), reporting double releases and overruns at
// the release, and at the end of the process the leaks as one EMemoryLeak failure
// through the crash reporter's handling.
namespace dz {

void InstallLeakDetector();
// The leak report at the end of the process, run when the program's finalisation begins:
// the crash reporter's own globals, which the report needs, are still whole then (the
// blocks of the program's static objects still alive are counted as theirs).
void RegisterLeakReport();

}  // namespace dz
