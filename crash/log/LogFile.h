#pragma once
// The log file: the reports of a program in one text file, oldest first, each followed
// by the item separator. Reports are found by scanning for the separator; fields are
// the numbered items of the report's general section.
#include <string>
#include <vector>

namespace dz {

inline constexpr const char* ItemSeparator = "\r\n\r\n\r\n";

class TLogFile {
 public:
  // Reads the file when it exists; a missing file is an empty log. The path passes the
  // write test (or, read-only, the read test) and may move to the per-user folder.
  // A file of another kind is never overwritten: the log moves to the per-user folder
  // (SetAside names the file left alone), and the constructor throws when that place
  // holds another kind of file too. Throws when an existing file cannot be read, so that
  // saving cannot overwrite it.
  explicit TLogFile(const std::string& path, bool readOnly = false);

  std::string LogPath;
  std::string SetAside;  // the file at the asked-for path that is not a log; empty normally
  std::vector<std::string> Reports;
  std::string NamesPassword;

  // The reports of a log text, by the reading rule.
  static std::vector<std::string> ParseLog(std::string text);

  int ReportCount() const { return static_cast<int>(Reports.size()); }
  std::string AllText() const;
  // Keeps at most `maximum` reports with the new one (-1: no limit).
  void AddReport(const std::string& report, int maximum);
  // Writes the whole log; throws when the file cannot be written.
  void SaveLog() const;

  int FindByField(const std::string& number, const std::string& value) const;
  std::string ReadField(const std::string& number, int index) const;
  // The value of the item `number` in one stored report.
  static std::string FieldOf(const std::string& report, const std::string& number);
  void WriteField(const std::string& number, const std::string& value, int index, const std::string& caption);
  std::string ReportVersion(int index) const;

  // The sections of a stored report (empty for an index out of range).
  std::string GeneralPart(int index) const;
  std::string CallStackPart(int index) const;
  std::string ModulesPart(int index) const;
  std::string ProcessesPart(int index) const;
  std::string AssemblerPart(int index) const;
  std::string CpuPart(int index) const;

  // The XML form of one report, of the whole log ("<Doc>" ... "</Doc>"), and that
  // written to a file (throws when it cannot be written).
  std::string ReportToXml(int index) const;
  std::string LogToXml() const;
  void SaveXml(const std::string& fileName) const;

 private:
  bool readOnly_;
};

}  // namespace dz
