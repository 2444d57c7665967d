/*
 * Reads, edits and writes a log of CR LF text reports, each held as one string ending in the item
 * separator. ParseLog splits the file text at runs of four line breaks after normalising the
 * breaks. AddReport drops the oldest reports to keep within a maximum, and SaveLog writes the
 * reports back joined by CR LF. A field is located by its item line: a line break, two spaces, the
 * number and a space. ValueRegion finds where a value ends, and ReadField, FindByField and
 * WriteField undo, repeat or replace the multi-line encoding that TLogItem::AddItem writes.
 */
#include "LogFile.h"

#include <fstream>
#include <iterator>

#include "LogItem.h"
#include "ReportFormats.h"

namespace {
const std::string CrLf = "\r\n";
// Four line breaks end a report in the file: the separator's three plus the CR LF that joins
// reports.
const std::string FourBreaks = "\r\n\r\n\r\n\r\n";

// A lone CR or a lone LF becomes CR LF; a CR LF pair stays one break.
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
  // The trailing space keeps "1.1" from matching the line of "1.10".
  return report.find(CrLf + "  " + number + " ");
}

bool IsItemLine(const std::string& report, std::size_t lineStart) {
  // lineStart is the first character after a CR LF. A line counts as an item line when it starts
  // with two spaces and its fourth character is not a space, so continuation lines indented
  // further fail the test.
  return report.compare(lineStart, 2, "  ") == 0 && lineStart + 3 < report.size() && report[lineStart + 3] != ' ';
}

// The value of an item: from after its first ": " to the line break before the next
// empty line or item line.
bool ValueRegion(const std::string& report, const std::string& number, std::size_t& begin, std::size_t& end) {
  // For "\r\n  2.1 Name: a\r\n        b\r\n\r\n", the value runs from "a" to the end of "b",
  // taking in the continuation line, and stops before the empty line.
  const std::size_t line = ItemLine(report, number);
  if (line == std::string::npos) return false;
  const std::size_t colon = report.find(": ", line + 2);
  if (colon == std::string::npos) return false;
  begin = colon + 2;
  end = report.find(CrLf, begin);
  while (end != std::string::npos) {
    const std::size_t next = end + 2;
    // The value stops at a line break followed by the end of the text, an empty line or another
    // item line. Any other following line is a continuation.
    if (next >= report.size() || report.compare(next, 2, CrLf) == 0 || IsItemLine(report, next)) break;
    end = report.find(CrLf, next);
  }
  // A value on the last line runs to the end of the report.
  if (end == std::string::npos) end = report.size();
  return true;
}
}  // namespace

TLogFile::TLogFile(std::string path, bool readOnly) : LogPath(std::move(path)), readOnly_(readOnly) {
  std::ifstream in(LogPath, std::ios::binary);
  // A file that cannot be opened leaves Reports empty.
  if (in) Reports = ParseLog(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::vector<std::string> TLogFile::ParseLog(std::string text) {
  std::vector<std::string> reports;
  if (text.size() < 8) return reports;
  // A separator is appended when one is missing, so the last report also ends in a run of four
  // breaks and is found by the loop.
  if (text.compare(text.size() - 8, 8, FourBreaks) != 0) text += FourBreaks;
  text = NormaliseBreaks(text);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t run = text.find(FourBreaks, at);
    if (run == std::string::npos) break;
    const std::string report = text.substr(at, run - at) + ItemSeparator;
    // Only chunks holding a '-' at the end of a line, followed by a line starting with "|", are
    // kept as reports. Other text between runs is dropped.
    if (report.find("-\r\n|") != std::string::npos) reports.push_back(report);
    at = run + FourBreaks.size();
    while (text.compare(at, 2, CrLf) == 0) at += 2;
  }
  return reports;
}

std::string TLogFile::AllText() const {
  std::string text;
  for (const std::string& report : Reports) text += report + CrLf;
  return text;
}

void TLogFile::AddReport(const std::string& report, int maximum) {
  if (maximum != -1)
    while (!Reports.empty() && ReportCount() >= maximum) Reports.erase(Reports.begin());
  Reports.push_back(report + ItemSeparator);
}

bool TLogFile::SaveLog() const {
  // A read-only log is never written and reports failure.
  if (readOnly_) return false;
  std::string text = AllText();
  if (text.size() >= 10 && text.compare(text.size() - 10, 2, CrLf) == 0) text.resize(text.size() - 2);
  std::ofstream out(LogPath, std::ios::binary | std::ios::trunc);
  out << text;
  // Success is the stream's state after the flush, so an unopenable path or a failed write gives
  // false.
  return static_cast<bool>(out.flush());
}

std::string TLogFile::ReadField(const std::string& number, int index) const {
  if (index < 0 || index >= ReportCount()) return {};
  const std::string& report = Reports[static_cast<std::size_t>(index)];
  std::size_t begin = 0, end = 0;
  if (!ValueRegion(report, number, begin, end)) return {};
  // Continuation lines lose their indentation; then the multi-line encoding is undone.
  std::string value;
  // The spaces after each LF are dropped, which removes the value-column indentation of
  // continuation lines.
  for (std::size_t i = begin; i < end; ++i) {
    value += report[i];
    if (report[i] == '\n')
      while (i + 1 < end && report[i + 1] == ' ') ++i;
  }
  std::string decoded = value;
  // ":_" becomes ": ", a '.' right after a line break becomes a space, and so does a '.' right
  // before a CR. TrimText then strips the ends.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '_' && value[i - 1] == ':') decoded[i] = ' ';
    if (value[i] == '.' && value[i - 1] == '\n') decoded[i] = ' ';
    if (value[i - 1] == '.' && value[i] == '\r') decoded[i - 1] = ' ';
  }
  return TrimText(decoded);
}

int TLogFile::FindByField(const std::string& number, const std::string& value) const {
  int found = -1;
  for (int r = 0; r < ReportCount(); ++r) {
    const std::string& report = Reports[static_cast<std::size_t>(r)];
    const std::size_t line = ItemLine(report, number);
    if (line == std::string::npos) continue;
    const std::size_t colon = report.find(": ", line + 2);
    if (colon == std::string::npos) continue;
    // The value as the report would hold it under this item.
    std::string encoded;
    // Encodes the value the way TLogItem::AddItem does: each ": " becomes ":_", empty lines become
    // ".", and continuation lines are indented to the value column.
    for (std::size_t i = 0; i < value.size(); ++i) {
      encoded += value[i];
      if (value[i] == ':' && i + 1 < value.size() && value[i + 1] == ' ') {
        encoded += '_';
        ++i;
      }
    }
    const std::vector<std::string> lines = SplitLines(encoded);
    // The colon's offset from the line start, plus the two characters of ": ", gives the value
    // column. In "  1.2 Name: " the colon is at 10, so the column is 12.
    const std::size_t indent = colon - (line + 2) + 2;
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) expected += lines[i];
      else expected += std::string(indent, ' ') + (TrimText(lines[i]).empty() ? "." : lines[i]);
      expected += CrLf;
    }
    if (lines.empty()) expected = CrLf;
    // The stored value must begin with the expected text at the value column. A later match
    // overwrites an earlier one, so the newest matching report wins, and -1 means no report
    // matched.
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
    // The replacement adds no line break, so CR LF is appended when the report no longer ends in
    // the separator.
    if (report.size() < 6 || report.compare(report.size() - 6, 6, ItemSeparator) != 0) report += CrLf;
    return;
  }
  // A hidden item goes after the last item of its group, aligned with it.
  const std::string group = number.substr(0, number.find('.'));
  std::size_t last = std::string::npos;
  std::string lastNumber;
  // Items 1 to 19 of the group are looked up; the last one found is where the new item line goes.
  for (int k = 1; k <= 19; ++k) {
    const std::string n = group + "." + std::to_string(k);
    if (const std::size_t at = ItemLine(report, n); at != std::string::npos) {
      last = at;
      lastNumber = n;
    }
  }
  if (last == std::string::npos || !ValueRegion(report, lastNumber, begin, end)) return;
  // The label width runs from the number's first character to the colon, so the new label is
  // padded to end where the last item's label ends.
  const std::size_t width = report.find(": ", last + 2) - (last + 4);
  std::string label = number + " " + caption;
  if (label.size() < width) label.append(width - label.size(), ' ');
  // Inserted after the CR LF that ends the last item's value, as a new item line.
  report.insert(end + 2, "  " + label + ": " + value + CrLf);
}

std::string TLogFile::ReportVersion(int index) const {
  if (index < 0 || index >= ReportCount()) return {};
  const std::string& report = Reports[static_cast<std::size_t>(index)];
  const std::string title = report.substr(0, report.find(CrLf));
  // The version is whatever follows the first ten characters of the title line; a title of ten
  // characters or fewer gives an empty version.
  return title.size() > 10 ? title.substr(10) : std::string();
}
