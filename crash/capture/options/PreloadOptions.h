#pragma once
// The options of the crash reporter a program got from the preload library: the options
// file its user names, the per-user log, the helpers beside the library. The library
// makes its own options so at start-up, and the guardian makes them the same way for
// the program it reports.
#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

// The variable naming the preload form's options file, an INI as `dztool options` writes it.
inline constexpr const char* PreloadOptionsVariable = "DIDAZIZEZ_OPTIONS";

// What the options of the preloaded reporter are made from.
struct TPreloadSources {
  std::string optionsText;  // the options file's text; empty for none
  std::string program;      // the host program's full file name
  std::string library;      // the preload library's full file name
};

// The options file's text; throws std::runtime_error saying why it cannot be read.
std::string ReadPreloadOptionsFile(const std::string& path);

// The options file's options over those the library carries; then, unless the file
// chose a log, the log in the per-user folder (never beside a program in a system
// folder); then, unless it chose one, the helper folder that holds the dialog helper
// beside the library or in ../bin. Throws std::runtime_error for a bad options text.
void ApplyPreloadOptions(TVaviroModuleOptions& o, const TPreloadSources& sources);

// The sources of this environment: the options file $DIDAZIZEZ_OPTIONS names, checked.
// A file that cannot be read or holds bad options is left out (the defaults serve), and
// `problem` says why; empty when all is well.
TPreloadSources PreloadSourcesOfEnvironment(const std::string& program, const std::string& library,
                                            std::string& problem);

// ApplyPreloadOptions with the sources of this environment, for a process that inherited
// the program's environment (the guardian): it makes the options as the program did.
void ApplyPreloadOptionsOfEnvironment(TVaviroModuleOptions& o, const std::string& program, const std::string& library);

// $XDG_DATA_HOME/DidaziZez/<program>/<program>.dzl (the per-user folder), <program>
// being the program's file name without its extension.
std::string PreloadLogPath(const std::string& program);

}  // namespace dz
