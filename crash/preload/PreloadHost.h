#pragma once
// The preload form of the crash reporter (libdidazizez-preload.so): whether it starts in
// the program it was preloaded into, and the options it starts with there.
#include <string>

#include "capture/options/PreloadOptions.h"

namespace dz {

// What decides whether the reporter may start in a host program.
struct TPreloadHost {
  bool secureExecution = false;  // a setuid or setgid start (the loader's AT_SECURE)
  std::string carrierModule;     // a loaded module other than this library that carries a reporter
};

// Why the preloaded reporter stays out of the host; empty when it starts. A setuid
// program is not to be changed by what its user preloads, and a program that carries
// its own reporter keeps it.
std::string PreloadRefusal(const TPreloadHost& host);
// This process's facts, read in the start-up constructor.
TPreloadHost CurrentPreloadHost();

// Runs first in the start-up constructor: decides whether the reporter starts (silently:
// the host's standard error is its own), reads the options file once (a bad one is named
// on standard error, since its user asked for it, and the defaults serve) and makes the
// reporter's own options those above.
bool StartPreloadedReporter();

}  // namespace dz
