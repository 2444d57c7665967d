#include "log/LogStep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "capture/engine/Warnings.h"
#include "capture/options/ExpandVariables.h"
#include "capture/options/LogFileName.h"
#include "platform/DescriptorReserve.h"
#include "platform/FileLock.h"
#include "platform/Modules.h"
#include "log/LogPending.h"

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

// How long a writer waits while another program rewrites the same log.
double logLockSeconds = 10;

// One step's use of the log: the reserved descriptors are given back for it, the log's
// folder is locked against other programs writing the same log (a rewrite is read, change,
// replace: two at once would lose one report), and the cached log is closed however the
// step ends. The log is read once the lock is held, or when no lock can be had here at
// all (a folder that cannot be opened); only another writer's lock keeps it closed.
std::string LockedFolderOf(const std::string& path) {
  const std::string folder = FolderPart(UsableLogPath(ExpandVariables(path), true, false));
  return folder.empty() ? "." : folder;
}

struct TLogSession {
  explicit TLogSession(const std::string& path) : lock(LockedFolderOf(path), logLockSeconds) {
    if (!lock.TimedOut()) log = &OpenLogFile(path);
  }
  ~TLogSession() {
    if (log) CloseLogFile();
  }
  TDescriptorRelease reserve;
  TFileLock lock;
  TLogFile* log = nullptr;
};

int CountOf(const TLogFile& log, int index) {
  try {
    return std::max(1, std::stoi(log.ReadField("2.8", index)));
  } catch (const std::exception&) {
    return 1;
  }
}

void RaiseCount(TLogFile& log, int index, int by) {
  log.WriteField("2.8", std::to_string(CountOf(log, index) + by), index, "Count");
}

// Reports that waited beside the log join it: with `count`, one of a failure the log
// already holds adds its count to that report instead.
void MergePending(TLogFile& log, const TPendingReports& pending, int maximum, bool count) {
  for (const std::string& stored : pending.Reports) {
    const std::string id = TLogFile::FieldOf(stored, "2.7");
    const int found = count && !id.empty() ? log.FindByField("2.7", id) : -1;
    if (found >= 0) {
      RaiseCount(log, found, std::max(1, std::atoi(TLogFile::FieldOf(stored, "2.8").c_str())));
    } else {
      log.AddReport(stored.substr(0, stored.size() - std::string(ItemSeparator).size()), maximum);
    }
  }
}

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

void SetLogLockWaitSeconds(double seconds) { logLockSeconds = seconds; }

// Worked out with the descriptor reserve given back: the name is checked by writing a probe
// beside it, and a program short of descriptors would otherwise take its log's folder for
// unwritable and move its log (making the per-user folder) for nothing.
std::string LogPathOf(const TVaviroModuleOptions& o) {
  const TDescriptorRelease reserve;
  return ExpandVariables(o.LogFileName());
}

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
  // Unlocked, the count could be lost: the failure is taken as new and its report stored.
  if (!session.log) throw std::runtime_error("[Log] The log is busy: " + session.lock.Reason());
  TLogFile& log = *session.log;
  const int found = log.FindByField("2.7", exceptionId);
  if (found < 0) return false;
  if (count) {
    RaiseCount(log, found, 1);
    SaveAndTell(log);
  }
  return true;
}

void DeleteLogOnVersionChange(const std::string& logPath, const std::string& currentVersion) {
  TLogSession session(logPath);
  if (!session.log) return;  // another program is writing it: it is of this version or soon reset
  const std::string stored = session.log->ReadField("1.3", session.log->ReportCount() - 1);
  if (stored.empty() || stored == currentVersion) return;
  std::remove(session.log->LogPath.c_str());  // a read-only log goes too: its folder decides
}

void SaveReportToLog(const TVaviroModuleOptions& o, const std::string& report, bool duplicate, bool save,
                     std::string& reportToSend) {
  TLogSession session(LogPathOf(o));
  const bool store = save && o.WriteLogFile();
  if (!session.log) {
    // Another program holds the log too long: the report waits beside it for the next writer.
    if (store && !duplicate) {
      const std::string kept = KeepPendingReport(UsableLogPath(LogPathOf(o), true, false), report + ItemSeparator);
      Warn(TDidaziZezErrorCode::eeLogError, "[Log] " + session.lock.Reason() + "; the report is kept in " + kept +
                                                " and joins the log at its next report");
    }
    return;
  }
  TLogFile& log = *session.log;
  const TPendingReports pending = store ? ReadPendingReports(log.LogPath) : TPendingReports{};
  MergePending(log, pending, o.LogMaxEntries(), o.LogFileOptions().Contains(TLogFileOption::CountDuplicates));
  if (!duplicate) log.AddReport(report, o.LogMaxEntries());
  if (o.DeliveryOptions().Contains(TDeliveryOption::SendWholeLog)) reportToSend = log.AllText();
  if (!store) return;
  SaveAndTell(log);
  RemovePendingFiles(pending);
}

void WriteXmlCopy(const TVaviroModuleOptions& o, const std::string& tempFolder, const std::string& password) {
  const std::string copy = tempFolder + FilePart(o.LogFileName());
  TDescriptorRelease reserve;
  TLogFile log(copy, true);
  log.NamesPassword = password;
  log.SaveXml(ChangeFileExt(copy, ".xml"));
}

}  // namespace dz
