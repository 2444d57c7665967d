// The preload library's answer to whether the reporter starts: linked into the library
// itself (not an archive), so that it wins over the start layer's weak default.
#include "preload/PreloadHost.h"
#include "start/StartGate.h"

namespace dz {

bool ReporterStartsHere() { return StartPreloadedReporter(); }

}  // namespace dz
