#pragma once
// Whether the crash reporter starts in this process at all.

namespace dz {

// True for a program or library built to carry the reporter (the weak default of the
// start layer). The preload library links its own answer: it leaves alone the programs
// it must not change. Runs first in the start-up constructor, before anything is hooked.
bool ReporterStartsHere();

}  // namespace dz
