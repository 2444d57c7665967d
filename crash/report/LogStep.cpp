#include "report/LogStep.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "capture/engine/Warnings.h"
#include "capture/options/ExpandVariables.h"
#include "platform/Modules.h"

namespace dz {

namespace {
struct TCachedLog {
  std::string name;  // as asked for; the file may lie in the fallback folder
  std::unique_ptr<TLogFile> log;
};

TCachedLog& Cached() {
  static TCachedLog& cached = *new TCachedLog;  // never destroyed: the leak report comes after
  return cached;
}

// Closes the cached log however the step ends.
struct TLogSession {
  explicit TLogSession(const std::string& path) : log(OpenLogFile(path)) {}
  ~TLogSession() { CloseLogFile(); }
  TLogFile& log;
};

// Saves the log; when it went to the per-user folder because the file at the log path
// is of another kind, a warning says where the report went.
void SaveAndTell(const TLogFile& log) {
  log.SaveLog();
  if (!log.SetAside.empty())
    Warn(TDidaziZezErrorCode::eeLogError, "[Log] The file " + log.SetAside +
                                              " is not a log file and is left as it is; the report is stored in " +
                                              log.LogPath);
}
}  // namespace

std::string LogPathOf(const TVaviroModuleOptions& o) { return ExpandVariables(o.LogFileName()); }

TLogFile& OpenLogFile(const std::string& logPath) {
  TCachedLog& cached = Cached();
  const std::string path = ExpandVariables(logPath);
  if (cached.log && cached.name != path) cached.log.reset();
  if (!cached.log) {
    cached.log = std::make_unique<TLogFile>(path);
    cached.name = path;
  }
  return *cached.log;
}

void CloseLogFile() { Cached().log.reset(); }

bool CheckLogDuplicate(const std::string& logPath, const std::string& exceptionId, bool count) {
  TLogSession session(logPath);
  TLogFile& log = session.log;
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
    SaveAndTell(log);
  }
  return true;
}

void DeleteLogOnVersionChange(const std::string& logPath, const std::string& currentVersion) {
  std::string stored, path;
  {
    TLogSession session(logPath);
    stored = session.log.ReadField("1.3", session.log.ReportCount() - 1);
    path = session.log.LogPath;
  }
  if (stored.empty() || stored == currentVersion) return;
  ::chmod(path.c_str(), 0644);  // a read-only log is deleted too
  std::remove(path.c_str());
}

void SaveReportToLog(const TVaviroModuleOptions& o, const std::string& report, bool duplicate, bool save,
                     std::string& reportToSend) {
  TLogSession session(LogPathOf(o));
  TLogFile& log = session.log;
  if (!duplicate) log.AddReport(report, o.LogMaxEntries());
  if (o.DeliveryOptions().Contains(TDeliveryOption::SendWholeLog)) reportToSend = log.AllText();
  if (save && o.WriteLogFile()) SaveAndTell(log);
}

void WriteXmlCopy(const TVaviroModuleOptions& o, const std::string& tempFolder, const std::string& password) {
  const std::string copy = tempFolder + FilePart(o.LogFileName());
  TLogFile log(copy, true);
  log.NamesPassword = password;
  log.SaveXml(ChangeFileExt(copy, ".xml"));
}

}  // namespace dz
