/*
 * Decides from the loader's secure-execution flag and the loaded modules whether the preloaded
 * reporter may start. It then reads the preload options once and installs them as the override for
 * the reporter's own options.
 */
#include "preload/PreloadHost.h"

#include <sys/auxv.h>
#include <unistd.h>

#include "capture/intercept/Interception.h"
#include "capture/modules/ModuleDataLoader.h"
#include "platform/Modules.h"

namespace dz {

namespace {
void Say(const std::string& text) {
  const std::string line = "didazizez-preload: " + text + "\n";
  // Writes one call straight to descriptor 2, and the result is ignored.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
}  // namespace

std::string PreloadRefusal(const TPreloadHost& host) {
  if (host.secureExecution) return "the program runs with raised privileges (setuid or setgid)";
  if (!host.carrierModule.empty()) return host.carrierModule + " carries a crash reporter of its own";
  return {};
}

TPreloadHost CurrentPreloadHost() {
  TPreloadHost host;
  host.secureExecution = ::getauxval(AT_SECURE) != 0;
  const TModuleHandle self = CrashReporterModuleHandle();
  for (const TLoadedModule& m : LoadedModules()) {
    // This library itself, modules without a path and relative paths are not checked; the first
    // module found carrying reporter data ends the search.
    if (m.handle == self || m.path.empty() || m.path.front() != '/') continue;
    if (ModuleCarriesReporterData(m.path)) {
      host.carrierModule = m.path;
      break;
    }
  }
  return host;
}

bool StartPreloadedReporter() {
  // A refused start returns false before any options file is read.
  if (!PreloadRefusal(CurrentPreloadHost()).empty()) return false;
  std::string problem;
  const TPreloadSources sources =
      PreloadSourcesOfEnvironment(ExecutablePath(), ModuleFileName(CrashReporterModuleHandle()), problem);
  if (!problem.empty()) Say(problem);  // a bad file is said once, here
  // The override holds its own copy of the sources read here, and any exception thrown while
  // applying them is swallowed.
  SetOwnOptionsOverride([sources](TVaviroModuleOptions& o) {
    try {
      ApplyPreloadOptions(o, sources);
    } catch (...) {
      // checked at start-up: the text read then is read the same way now
    }
  });
  return true;
}

}  // namespace dz
