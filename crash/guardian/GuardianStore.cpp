#include "guardian/GuardianStore.h"

#include <cstdio>

#include "capture/options/PreloadOptions.h"
#include "capture/options/SharedOptionsBlock.h"
#include "delivery/OfflineQueue.h"
#include "log/LogStep.h"

namespace dz {

namespace {
bool DeliveryAsked(const TVaviroModuleOptions& o) {
  return o.MailDelivery() != TMailDelivery::None || o.WebDelivery() != TWebDelivery::None;
}

bool Duplicate(const TVaviroModuleOptions& o, const std::string& exceptionId) {
  if (!o.LogFileOptions().Contains(TLogFileOption::CountDuplicates)) return false;
  try {
    return CheckLogDuplicate(LogPathOf(o), exceptionId, true);
  } catch (const std::exception&) {
    return false;  // an unreadable log cannot hold the duplicate: the report is stored as new
  }
}
}  // namespace

// The options of the module that names the program's log, as the program itself chooses
// them: the main program when it carries the reporter's data, else the module that carries
// the reporter (the preload library, with the options it makes), else the main program's
// defaults.
std::unique_ptr<TVaviroModuleOptionsEx> ProgramOptions(pid_t pid, TRemoteModules& modules, const std::string& program) {
  TVaviroModuleInfo* owner = modules.Program();
  if (!owner || !owner->HasReporterData)
    for (std::size_t i = 0; i < modules.Count(); ++i)
      if (modules[i].HasReporterData && modules[i].ModuleOptions) {
        owner = &modules[i];
        break;
      }
  std::unique_ptr<TVaviroModuleOptionsEx> o;
  if (owner && owner->ModuleOptions) o = std::move(owner->ModuleOptions);
  else o = std::make_unique<TVaviroModuleOptionsEx>(program);
  // The preload library's options are made at the program's start from its environment,
  // which the guardian inherited: made again here the same way.
  if (owner && owner != modules.Program()) ApplyPreloadOptionsOfEnvironment(*o, program, owner->FileName);
  if (owner) ReadSharedOptionsOf(*o, pid, owner->ModuleHandle);
  return o;
}

void StoreGuardianReport(const TVaviroModuleOptions& o, const TGuardianReport& report) {
  const bool duplicate = Duplicate(o, report.ExceptionId);
  std::string toSend = report.Texts.ReportToSend;
  SaveReportToLog(o, report.Texts.FullReportText, duplicate, true, toSend);
  if (duplicate || !DeliveryAsked(o) || !o.QueueFailedReports()) return;
  // The program cannot send it now: its next start delivers it from the queue.
  TOfflineQueue queue(TOfflineQueue::FolderFor(LogPathOf(o)));
  if (!queue.Add(std::string(), std::string(), toSend, report.Texts.FullReportText))
    std::fprintf(stderr, "dzguard: the report could not be queued for delivery in %s\n", queue.Folder().c_str());
}

}  // namespace dz
