#pragma once
// The minidump of a process the guardian reports, written from outside while the
// process is seized: every stopped thread's registers (the failing thread's as its fault
// left them), and memory read through process_vm_readv.
#include <sys/types.h>

#include <string>

#include "capture/options/ModuleOptions.h"
#include "guardian/ProcessSeizure.h"
#include "platform/GuardianProtocol.h"

namespace dz {

// Writes the dump beside the program's log as "<program>-<id>.dmp"; its path, or empty
// (MinidumpKind None, or the write failed: the reason on standard error).
std::string WriteGuardianMinidump(pid_t pid, const TGuardianRequest& request, const TProcessSeizure& seizure,
                                  const TVaviroModuleOptions& o, const std::string& programPath,
                                  const std::string& exceptionId);

}  // namespace dz
