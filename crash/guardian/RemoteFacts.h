#pragma once
// What the guardian reads about the program it reports from /proc: its file, when it
// started, its command line, and the failure object of the signal it failed with.
#include <sys/types.h>

#include <ctime>
#include <string>

#include "capture/engine/FailureTypes.h"
#include "guardian/RemoteModules.h"
#include "platform/GuardianProtocol.h"

namespace dz {

// The full name of the process's file (/proc/PID/exe); empty when it cannot be read.
std::string RemoteProgramPath(pid_t pid);
// When the process started (its start in /proc/PID/stat plus the boot time); 0 when unknown.
std::time_t RemoteStartTime(pid_t pid);
// The parameters of its command line (everything after the program), space-separated.
std::string RemoteParameters(pid_t pid);
// The failure as the program's own handler would have named it: class and message
// by signal, a memory fault with the module of the faulting code.
TFailureObject RemoteFailure(const TGuardianRequest& request, TRemoteModules& modules);

}  // namespace dz
