#pragma once
// Reports that could not be added to their log in time (another program held the log's
// lock too long) wait beside it in files of their own, and the next writer of the log
// merges them in. Each is the owner's only.
#include <string>
#include <vector>

namespace dz {

// Writes `report` to a new pending file beside `logPath` and returns its name; throws
// when it cannot be written.
std::string KeepPendingReport(const std::string& logPath, const std::string& report);

struct TPendingReports {
  std::vector<std::string> Files;    // to remove once the log holding them is saved
  std::vector<std::string> Reports;  // oldest file first
};
// The pending reports of a log that this user may take: regular files of ours only, never
// through a link.
TPendingReports ReadPendingReports(const std::string& logPath);
void RemovePendingFiles(const TPendingReports& pending);

}  // namespace dz
