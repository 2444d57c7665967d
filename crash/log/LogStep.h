#pragma once
// The log file's part in the processing of a failure: the duplicate check (with the
// count), the reset on a new program version, storing the report, and the XML copy
// that delivery attaches.
#include <string>

#include "capture/engine/FailureTypes.h"
#include "log/LogFile.h"
#include "capture/options/ModuleOptions.h"

namespace dz {

// How long a step waits while another program writes the same log (10 s unless set);
// past it, a report waits beside the log in a pending file that the next writer merges.
void SetLogLockWaitSeconds(double seconds);

// The log file of the options in force, variables expanded.
std::string LogPathOf(const TVaviroModuleOptions& o);

// The one cached log: reopened when another name is asked for, read again otherwise
// only after CloseLogFile. Each step opens it and closes it right after.
TLogFile& OpenLogFile(const std::string& logPath);
void CloseLogFile();

// True when a stored report has this exception identifier; with `count`, its "2.8"
// goes up by one and the log is saved. Throws when the log cannot be read or written.
bool CheckLogDuplicate(const std::string& logPath, const std::string& exceptionId, bool count);
// Deletes the log when its last report was written by another version of the program.
void DeleteLogOnVersionChange(const std::string& logPath, const std::string& currentVersion);
// Adds the report (unless it is a duplicate) and, with `save` and WriteLogFile, writes the
// log; `reportToSend` becomes the whole log with SendWholeLog. Throws on failure. A file of
// another kind at the log path is left alone: the log goes to the per-user folder, with
// an eeLogError warning that names both files.
void SaveReportToLog(const TVaviroModuleOptions& o, const std::string& report, bool duplicate, bool save,
                     std::string& reportToSend);
// Writes the XML form of the log copy in `tempFolder` beside it (".xml"), deciphering
// names with `password`. Throws when it cannot be written.
void WriteXmlCopy(const TVaviroModuleOptions& o, const std::string& tempFolder, const std::string& password);

}  // namespace dz
