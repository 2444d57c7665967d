#pragma once
// The preload form of the crash reporter (libdidazizez-preload.so): whether it starts in
// the program it was preloaded into, and the options it starts with there.
#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

// The variable naming the preload form's options file, an INI as `dztool options` writes it.
inline constexpr const char* PreloadOptionsVariable = "DIDAZIZEZ_OPTIONS";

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

// What the options of the preloaded reporter are made from.
struct TPreloadSources {
  std::string optionsText;  // the options file's text; empty for none
  std::string program;      // the host program's full file name
  std::string library;      // this library's full file name
};

// The options file's options over those the library carries; then, unless the file
// chose a log, the log in the per-user folder (never beside a program in a system
// folder); then, unless it chose one, the helper folder that holds the dialog helper
// beside the library or in ../bin. Throws std::runtime_error for a bad options text.
void ApplyPreloadOptions(TVaviroModuleOptions& o, const TPreloadSources& sources);

// $XDG_DATA_HOME/DidaziZez/<program>/<program>.dzl (the per-user folder), <program>
// being the program's file name without its extension.
std::string PreloadLogPath(const std::string& program);

// Runs first in the start-up constructor: decides whether the reporter starts (silently:
// the host's standard error is its own), reads the options file once (a bad one is named
// on standard error, since its user asked for it, and the defaults serve) and makes the
// reporter's own options those above.
bool StartPreloadedReporter();

}  // namespace dz
