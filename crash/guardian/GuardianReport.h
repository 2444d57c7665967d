#pragma once
// The report of a program that could not report its failure itself, made by its
// guardian from outside while the program is seized: the usual report layout, headed
// by a line that says why the guardian wrote it.
#include <sys/types.h>

#include <string>

#include "guardian/ProcessSeizure.h"
#include "guardian/RemoteModules.h"
#include "platform/GuardianProtocol.h"
#include "report/ReportBuilder.h"

namespace dz {

struct TGuardianReport {
  std::string ProgramPath;
  std::string ExceptionId;
  TReportTexts Texts;
};

// The line that heads the report (with its line break).
std::string GuardianHeadline(TGuardianReason reason);

// Builds the report of seized process `pid` with the options `o` of its program, from
// the files its modules were loaded from and its memory. `modules` is the process's.
TGuardianReport BuildGuardianReport(pid_t pid, const TGuardianRequest& request, const TProcessSeizure& seizure,
                                    TRemoteModules& modules, const std::vector<TRemoteMapping>& maps,
                                    const TVaviroModuleOptions& o);

}  // namespace dz
