#pragma once
// The log file's part in the processing of a failure: the duplicate check (with the
// count), the reset on a new program version, and storing the report.
#include <string>

#include "FailureTypes.h"
#include "ModuleOptions.h"

// The log file of the options in force, variables expanded.
std::string LogPathOf(const TVaviroModuleOptions& o);
// True when a stored report has this exception identifier; with `count`, its "2.8"
// goes up by one and the log is saved.
bool CheckLogDuplicate(const std::string& logPath, const std::string& exceptionId, bool count);
// Deletes the log when its last report was written by another version of the program.
void DeleteLogOnVersionChange(const std::string& logPath, const std::string& currentVersion);
// Adds the report (unless it is a duplicate) and saves the log, with the action and error
// events around it; `reportToSend` becomes the whole log with SendWholeLog.
bool SaveReportToLog(TVaviroExceptionRecord& record, const TVaviroModuleOptions& o, const std::string& report,
                     bool duplicate, std::string& reportToSend);
