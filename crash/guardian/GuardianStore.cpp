#include "guardian/GuardianStore.h"

#include <cstdio>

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

std::unique_ptr<TVaviroModuleOptionsEx> ProgramOptions(pid_t pid, TRemoteModules& modules, const std::string& program) {
  TVaviroModuleInfo* main = modules.Program();
  std::unique_ptr<TVaviroModuleOptionsEx> o;
  if (main && main->ModuleOptions) o = std::move(main->ModuleOptions);
  else o = std::make_unique<TVaviroModuleOptionsEx>(program);
  if (main) ReadSharedOptionsOf(*o, pid, main->ModuleHandle);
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
