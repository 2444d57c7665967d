#pragma once
// Where the guardian keeps the report it made: the program's own log, under the
// program's options and the same naming, lock and pending rules as a report made in
// the process, and the offline queue beside the log when the options ask for a delivery.
#include <sys/types.h>

#include <memory>

#include "capture/options/ModuleOptionsEx.h"
#include "guardian/GuardianReport.h"
#include "guardian/RemoteModules.h"

namespace dz {

// The options the program processes failures with: those its file carries (defaults
// without), replaced by those it published in its shared options block, if it did.
std::unique_ptr<TVaviroModuleOptionsEx> ProgramOptions(pid_t pid, TRemoteModules& modules, const std::string& program);

// Stores the report; throws when the log cannot take it. A report the log already
// holds (same exception identifier, duplicates counted) raises that report's count.
void StoreGuardianReport(const TVaviroModuleOptions& o, const TGuardianReport& report);

}  // namespace dz
