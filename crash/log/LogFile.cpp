/*
 * Holds a program's log as a list of report texts: the constructor reads the file, ParseLog splits
 * it at runs of at least four line breaks, AddReport and WriteField change the list, and SaveLog
 * writes it back whole. Fields are items on lines "  <number> <caption>: value" with continuation
 * lines indented further. FindByField and FieldOf read ":_" in a stored value as ": " and a lone
 * "." line as an empty one.
 */
#include "log/LogFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/FileReplace.h"
#include "capture/options/LogFileName.h"
#include "report/LogItem.h"
#include "log/LogSections.h"
#include "log/LogXml.h"
#include "report/ReportFormats.h"

namespace dz {

namespace {
const std::string& CrLf = *new std::string("\r\n");  // never destroyed: reports are made during exit too
const std::string& FourBreaks = *new std::string("\r\n\r\n\r\n\r\n");

// Turns CR, LF and CR LF alike into CR LF: "a\rb\nc\r\nd" gives three CR LF, the LF after a CR
// being skipped rather than doubled.
std::string NormaliseBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += CrLf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += CrLf;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where the item line of `number` starts (at its CR LF), npos when the report has none.
std::size_t ItemLine(const std::string& report, const std::string& number) {
  // The trailing space keeps "1.1" from matching "1.10"; an item on the report's very first line,
  // with no CR LF before it, is not found.
  return report.find(CrLf + "  " + number + " ");
}

bool IsItemLine(const std::string& report, std::size_t lineStart) {
  // lineStart is just past a CR LF. An item line starts with two spaces and has no space as its
  // fourth character; continuation lines are indented to the value column, so they have one there.
  return report.compare(lineStart, 2, "  ") == 0 && lineStart + 3 < report.size() && report[lineStart + 3] != ' ';
}

// The value of an item: from after its first ": " to the line break before the next
// empty line or item line.
bool ValueRegion(const std::string& report, const std::string& number, std::size_t& begin, std::size_t& end) {
  // Example: in "\r\n  1.1 Name: x\r\n        y\r\n\r\n" the value runs from x to the CR LF after
  // y, since the line after y is empty.
  const std::size_t line = ItemLine(report, number);
  if (line == std::string::npos) return false;
  const std::size_t colon = report.find(": ", line + 2);
  if (colon == std::string::npos) return false;
  begin = colon + 2;
  end = report.find(CrLf, begin);
  while (end != std::string::npos) {
    const std::size_t next = end + 2;
    // Stops at the end of the text, before an empty line or before the next item line; `end` then
    // points at the CR LF that closes the value.
    if (next >= report.size() || report.compare(next, 2, CrLf) == 0 || IsItemLine(report, next)) break;
    end = report.find(CrLf, next);
  }
  if (end == std::string::npos) end = report.size();
  return true;
}
}  // namespace

namespace {
// What lies at a log path.
enum class TLogKind { Nothing, Log, Other };

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// A missing file, an empty one or blank lines hold nothing; a file with reports is a log;
// anything else (another kind of file, a pipe, a device, a folder) is not ours to
// overwrite. Only regular files are read, so a pipe cannot hold the step. `reports` gets
// a log's reports. Throws when a regular file cannot be read.
TLogKind InspectLog(const std::string& path, std::vector<std::string>& reports) {
  reports.clear();
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return TLogKind::Nothing;
    throw std::runtime_error("Cannot open the log file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return TLogKind::Other;
  // Cleared so that the open failure's own errno is reported, with EIO used when opening set none.
  errno = 0;
  std::string text;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open the log file " + path + ": " + std::strerror(errno ? errno : EIO));
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);  // the file buffer throws on a read error
  }
  if (in.bad()) throw std::runtime_error("Cannot read the log file " + path);
  if (IsBlank(text)) return TLogKind::Nothing;
  reports = TLogFile::ParseLog(std::move(text));
  return reports.empty() ? TLogKind::Other : TLogKind::Log;
}
}  // namespace

TLogFile::TLogFile(const std::string& path, bool readOnly) : LogPath(UsableLogPath(path, true, readOnly)), readOnly_(readOnly) {
  std::vector<std::string> reports;
  TLogKind kind = InspectLog(LogPath, reports);
  if (kind == TLogKind::Other && !readOnly) {
    // Saving would replace someone else's file: the log moves to the per-user folder.
    const std::string moved = FallbackLogPath(LogPath, true);
    // No other place exists when the fallback equals the path; otherwise the fallback is inspected
    // and its reports, if any, replace those of the first path.
    if (moved == LogPath || (kind = InspectLog(moved, reports)) == TLogKind::Other)
      throw std::runtime_error("The file " + LogPath + " is not a log file, nor is " + moved +
                               "; neither is overwritten");
    SetAside = LogPath;
    LogPath = moved;
  }
  Reports = std::move(reports);
}

std::vector<std::string> TLogFile::ParseLog(std::string text) {
  std::vector<std::string> reports;
  // Fewer than eight characters give no report; otherwise four breaks are added when missing so
  // the last report is closed like the others, before every break becomes CR LF.
  if (text.size() < 8) return reports;
  if (text.compare(text.size() - 8, 8, FourBreaks) != 0) text += FourBreaks;
  text = NormaliseBreaks(text);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t run = text.find(FourBreaks, at);
    if (run == std::string::npos) break;
    const std::string report = text.substr(at, run - at) + ItemSeparator;
    // Only a piece with a line ending in "-" followed by a line starting with "|" counts as a
    // report; each kept one gets the item separator, as stored reports do.
    if (report.find("-\r\n|") != std::string::npos) reports.push_back(report);
    at = run + FourBreaks.size();
    while (text.compare(at, 2, CrLf) == 0) at += 2;
  }
  return reports;
}

std::string TLogFile::AllText() const {
  std::string text;
  // Each report already ends with three CR LF; the extra one makes the four that ParseLog splits
  // on.
  for (const std::string& report : Reports) text += report + CrLf;
  return text;
}

void TLogFile::AddReport(const std::string& report, int maximum) {
  // Drops the oldest reports until fewer than `maximum` remain, so the new one makes at most
  // `maximum`; 0 or any other negative value leaves just the new report.
  if (maximum != -1)
    while (!Reports.empty() && ReportCount() >= maximum) Reports.erase(Reports.begin());
  Reports.push_back(report + ItemSeparator);
}

void TLogFile::SaveLog() const {
  if (readOnly_) throw std::runtime_error("The log file " + LogPath + " was opened for reading only");
  std::string text = AllText();
  // When the pair ten characters from the end is a CR LF too, the text ends in five breaks and the
  // last is cut, so the file ends in four.
  if (text.size() >= 10 && text.compare(text.size() - 10, 2, CrLf) == 0) text.resize(text.size() - 2);
  ReplaceFileContents(LogPath, text);
}

std::string TLogFile::ReadField(const std::string& number, int index) const {
  if (index < 0 || index >= ReportCount()) return {};
  return FieldOf(Reports[static_cast<std::size_t>(index)], number);
}

std::string TLogFile::FieldOf(const std::string& report, const std::string& number) {
  std::size_t begin = 0, end = 0;
  if (!ValueRegion(report, number, begin, end)) return {};
  // Continuation lines lose their indentation; then the multi-line encoding is undone.
  std::string value;
  for (std::size_t i = begin; i < end; ++i) {
    value += report[i];
    if (report[i] == '\n')
      while (i + 1 < end && report[i + 1] == ' ') ++i;
  }
  std::string decoded = value;
  // Example: the stored lines "a:_b", "." and "c" become "a: b", " " and "c" once their
  // indentation is gone; a dot ending a line also becomes a space.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '_' && value[i - 1] == ':') decoded[i] = ' ';
    if (value[i] == '.' && value[i - 1] == '\n') decoded[i] = ' ';
    if (value[i - 1] == '.' && value[i] == '\r') decoded[i - 1] = ' ';
  }
  return TrimText(decoded);
}

int TLogFile::FindByField(const std::string& number, const std::string& value) const {
  // The last report whose item matches wins; -1 when none does.
  int found = -1;
  for (int r = 0; r < ReportCount(); ++r) {
    const std::string& report = Reports[static_cast<std::size_t>(r)];
    const std::size_t line = ItemLine(report, number);
    if (line == std::string::npos) continue;
    const std::size_t colon = report.find(": ", line + 2);
    if (colon == std::string::npos) continue;
    // The value as the report would hold it under this item.
    std::string encoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      encoded += value[i];
      if (value[i] == ':' && i + 1 < value.size() && value[i + 1] == ' ') {
        encoded += '_';
        ++i;
      }
    }
    const std::vector<std::string> lines = SplitLines(encoded);
    // From the line's first character to the value: the label up to the colon plus the two of ":
    // ", so continuation lines line up under the value.
    const std::size_t indent = colon - (line + 2) + 2;
    std::string expected;
    // Later lines are indented to that column and a blank one is written as "."; every line ends
    // in CR LF, so a longer last line in the report does not match.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) expected += lines[i];
      else expected += std::string(indent, ' ') + (TrimText(lines[i]).empty() ? "." : lines[i]);
      expected += CrLf;
    }
    if (lines.empty()) expected = CrLf;
    if (report.compare(colon + 2, expected.size(), expected) == 0) found = r;
  }
  return found;
}

void TLogFile::WriteField(const std::string& number, const std::string& value, int index, const std::string& caption) {
  if (index < 0 || index >= ReportCount()) return;
  std::string& report = Reports[static_cast<std::size_t>(index)];
  std::size_t begin = 0, end = 0;
  if (ValueRegion(report, number, begin, end)) {
    report.replace(begin, end - begin, value);
    if (report.size() < 6 || report.compare(report.size() - 6, 6, ItemSeparator) != 0) report += CrLf;
    return;
  }
  // A hidden item goes after the last item of its group, aligned with it.
  const std::string group = number.substr(0, number.find('.'));
  std::size_t last = std::string::npos;
  std::string lastNumber;
  // Example: "2.7" belongs to group "2"; the highest-numbered of items 2.1 to 2.19 that is present
  // is taken, and nothing is written when the group has none.
  for (int k = 1; k <= 19; ++k) {
    const std::string n = group + "." + std::to_string(k);
    if (const std::size_t at = ItemLine(report, n); at != std::string::npos) {
      last = at;
      lastNumber = n;
    }
  }
  if (last == std::string::npos || !ValueRegion(report, lastNumber, begin, end)) return;
  // The label width of that item line, from its number to its colon; the new label is padded to it
  // so the colons align, and the line goes after the CR LF closing that item's value.
  const std::size_t width = report.find(": ", last + 2) - (last + 4);
  std::string label = number + " " + caption;
  if (label.size() < width) label.append(width - label.size(), ' ');
  report.insert(end + 2, "  " + label + ": " + value + CrLf);
}

std::string TLogFile::ReportVersion(int index) const {
  if (index < 0 || index >= ReportCount()) return {};
  const std::string& report = Reports[static_cast<std::size_t>(index)];
  const std::string title = report.substr(0, report.find(CrLf));
  // The text of the first line after its tenth character; empty when the line is ten characters or
  // fewer.
  return title.size() > 10 ? title.substr(10) : std::string();
}

namespace {
const std::string& At(const std::vector<std::string>& reports, int index) {
  static const std::string none;
  // Out of range gives an empty string, which the section and XML calls then receive.
  return index < 0 || index >= static_cast<int>(reports.size()) ? none : reports[static_cast<std::size_t>(index)];
}
}  // namespace

std::string TLogFile::GeneralPart(int index) const { return dz::GeneralPart(At(Reports, index)); }
std::string TLogFile::CallStackPart(int index) const { return dz::CallStackPart(At(Reports, index)); }
std::string TLogFile::ModulesPart(int index) const { return dz::ModulesPart(At(Reports, index)); }
std::string TLogFile::ProcessesPart(int index) const { return dz::ProcessesPart(At(Reports, index), ReportVersion(index)); }
std::string TLogFile::AssemblerPart(int index) const { return dz::AssemblerPart(At(Reports, index), ReportVersion(index)); }
std::string TLogFile::CpuPart(int index) const { return dz::CpuPart(At(Reports, index), ReportVersion(index)); }

std::string TLogFile::ReportToXml(int index) const {
  return dz::ReportToXml(At(Reports, index), ReportVersion(index), NamesPassword);
}

std::string TLogFile::LogToXml() const {
  std::string text = "<Doc>\r\n";
  for (int i = 0; i < ReportCount(); ++i) {
    // Every line of the report's XML moves two spaces in.
    for (const std::string& line : SplitLines(ReportToXml(i))) text += "  " + line + CrLf;
  }
  return text + "</Doc>";
}

void TLogFile::SaveXml(const std::string& fileName) const { ReplaceFileContents(fileName, LogToXml()); }

}  // namespace dz
