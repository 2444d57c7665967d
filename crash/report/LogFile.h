#pragma once
// The log file: the reports of a program in one text file, oldest first, each followed
// by the item separator. Reports are found by scanning for the separator; fields are
// the numbered items of the report's general section.
#include <string>
#include <vector>

inline constexpr const char* ItemSeparator = "\r\n\r\n\r\n";

class TLogFile {
 public:
  // Reads the file when it exists; a missing file is an empty log.
  explicit TLogFile(std::string path, bool readOnly = false);

  std::string LogPath;
  std::vector<std::string> Reports;
  std::string NamesPassword;

  // The reports of a log text, by the reading rule.
  static std::vector<std::string> ParseLog(std::string text);

  int ReportCount() const { return static_cast<int>(Reports.size()); }
  std::string AllText() const;
  // Keeps at most `maximum` reports with the new one (-1: no limit).
  void AddReport(const std::string& report, int maximum);
  // Writes the log; false when the file cannot be written.
  bool SaveLog() const;

  int FindByField(const std::string& number, const std::string& value) const;
  std::string ReadField(const std::string& number, int index) const;
  void WriteField(const std::string& number, const std::string& value, int index, const std::string& caption);
  std::string ReportVersion(int index) const;

 private:
  bool readOnly_;
};
