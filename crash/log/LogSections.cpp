#include "log/LogSections.h"

#include "report/ReportFormats.h"

namespace dz {

namespace {
const std::string& CrLf = *new std::string("\r\n");  // never destroyed: reports are made during exit too
constexpr std::size_t npos = std::string::npos;

// Where the call-stack table's top border meets its header row.
std::size_t TableMark(const std::string& report) { return report.find("-\r\n|"); }

std::size_t LineStart(const std::string& text, std::size_t at) {
  const std::size_t br = text.rfind(CrLf, at);
  return br == npos ? 0 : br + 2;
}

// The start of the border line under the n-th heading ("caption:" over a rule) after
// the call stack; npos when there are fewer headings.
std::size_t HeadingBorder(const std::string& report, int n) {
  std::size_t at = TableMark(report);
  if (at == npos) return npos;
  for (int i = 0; i < n; ++i) {
    at = report.find(":\r\n-", at + 1);
    if (at == npos) return npos;
  }
  return at + 3;
}

// A table from the start of its top border to the last "-" of its bottom border.
std::string TableFrom(const std::string& report, std::size_t borderLine) {
  const std::size_t bottom = report.find("-\r\n\r\n", borderLine);
  return bottom == npos ? report.substr(borderLine) : report.substr(borderLine, bottom + 1 - borderLine);
}

std::string TableUnderHeading(const std::string& report, int n) {
  const std::size_t border = HeadingBorder(report, n);
  if (border == npos) return {};
  const std::size_t next = report.find(CrLf, border);
  if (next == npos || report.compare(next + 2, 1, "|") != 0) return {};
  return TableFrom(report, border);
}

// The position right after the n-th empty line following `from` (npos when missing).
std::size_t AfterEmptyLines(const std::string& report, std::size_t from, int n) {
  std::size_t at = from;
  for (int i = 0; i < n; ++i) {
    at = report.find("\r\n\r\n", at);
    if (at == npos) return npos;
    at += 2;
  }
  return at;
}

int SectionsBeforeCpu(const std::string& version) { return VersionAtLeast(version, "6.0") ? 4 : 2; }
}  // namespace

bool VersionAtLeast(const std::string& version, const std::string& minimum) { return version >= minimum; }

std::string GeneralPart(const std::string& report) {
  const std::size_t table = TableMark(report);
  if (table == npos) return {};
  const std::size_t borderLine = LineStart(report, table);
  if (borderLine < 3) return {};
  const std::size_t captionLine = LineStart(report, borderLine - 3);
  if (captionLine < 2) return {};
  const std::size_t last = report.find_last_not_of("\r\n ", captionLine - 1);
  return last == npos ? std::string() : report.substr(0, last + 1);
}

std::string CallStackPart(const std::string& report) {
  const std::size_t table = TableMark(report);
  return table == npos ? std::string() : TableFrom(report, LineStart(report, table));
}

std::string ModulesPart(const std::string& report) { return TableUnderHeading(report, 1); }

std::string ProcessesPart(const std::string& report, const std::string& version) {
  return VersionAtLeast(version, "6.0") ? TableUnderHeading(report, 2) : std::string();
}

std::string AssemblerPart(const std::string& report, const std::string& version) {
  if (!VersionAtLeast(version, "6.0")) return {};
  const std::size_t border = HeadingBorder(report, 3);
  if (border == npos) return {};
  const std::size_t first = report.find(CrLf, border);
  if (first == npos || report.compare(first, 4, "\r\n\r\n") == 0) return {};
  const std::size_t end = report.find("\r\n\r\n", first + 2);
  return report.substr(first + 2, end == npos ? npos : end - (first + 2));
}

std::string CpuPart(const std::string& report, const std::string& version) {
  const std::size_t table = TableMark(report);
  if (table == npos) return {};
  const std::size_t start = AfterEmptyLines(report, table, SectionsBeforeCpu(version));
  if (start == npos) return {};
  const std::size_t secondEmpty = AfterEmptyLines(report, start + 2, 2);
  const std::size_t end = secondEmpty == npos ? report.size() : secondEmpty - 2;
  std::string part = report.substr(start + 2, end - (start + 2));
  // 32-bit reports name the accumulator EAX, 64-bit ones RAX.
  if (part.find("EAX") == npos && part.find("RAX") == npos) return {};
  return part;
}

std::string TrailingPart(const std::string& report, const std::string& version) {
  const std::size_t table = TableMark(report);
  if (table == npos) return {};
  const std::size_t cpu = AfterEmptyLines(report, table, SectionsBeforeCpu(version));
  const std::size_t after = cpu == npos ? npos : AfterEmptyLines(report, cpu + 2, 2);
  return after == npos ? std::string() : TrimText(report.substr(after));
}

}  // namespace dz
