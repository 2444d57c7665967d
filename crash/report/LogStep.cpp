#include "LogStep.h"

#include <sys/stat.h>

#include <cstdio>

#include "Events.h"
#include "ExpandVariables.h"
#include "LogFile.h"
#include "Warnings.h"

std::string LogPathOf(const TVaviroModuleOptions& o) { return ExpandVariables(o.LogFileName()); }

bool CheckLogDuplicate(const std::string& logPath, const std::string& exceptionId, bool count) {
  TLogFile log(logPath);
  const int found = log.FindByField("2.7", exceptionId);
  if (found < 0) return false;
  if (count) {
    int n = 1;
    try {
      n = std::stoi(log.ReadField("2.8", found));
    } catch (const std::exception&) {
      n = 1;
    }
    log.WriteField("2.8", std::to_string(n + 1), found, "Count");
    log.SaveLog();
  }
  return true;
}

void DeleteLogOnVersionChange(const std::string& logPath, const std::string& currentVersion) {
  std::string stored;
  {
    TLogFile log(logPath, true);
    stored = log.ReadField("1.3", log.ReportCount() - 1);
  }
  if (stored.empty() || stored == currentVersion) return;
  ::chmod(logPath.c_str(), 0644);  // a read-only log is deleted too
  std::remove(logPath.c_str());
}

bool SaveReportToLog(TVaviroExceptionRecord& record, const TVaviroModuleOptions& o, const std::string& report,
                     bool duplicate, std::string& reportToSend) {
  bool ok = RaiseActionEvent(record, acBeforeLog);
  for (;;) {
    ClearLastError();
    try {
      TLogFile log(LogPathOf(o));
      if (!duplicate) log.AddReport(report, o.LogMaxEntries());
      if (o.DeliveryOptions().Contains(TDeliveryOption::SendWholeLog)) reportToSend = log.AllText();
      if (ok && o.WriteLogFile() && !log.SaveLog()) throw std::runtime_error("Cannot write the log file " + log.LogPath);
    } catch (const std::exception&) {
      WarnFromException(TDidaziZezErrorCode::eeLogError, "Log");
      ok = false;
    }
    if (ok || !RaiseErrorEvent(record, acAfterLog)) break;
    ok = true;  // a handler asked for another try
  }
  RaiseActionEvent(record, acAfterLog);
  return ok;
}
