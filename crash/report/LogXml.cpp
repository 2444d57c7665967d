/*
 * Turns the general section of a stored report back into XML. GeneralPart cuts the report off
 * before the caption of its first table. GeneralToXml then reads that text line by line. An
 * unindented line ending in ":" sets the current group label, an indented "number caption: value"
 * line opens a Line element, and any other text line extends the pending value. A Line's Value
 * attribute is written only when the next item, label, blank line or the end arrives, after
 * DecodedValue has undone the multi-line encoding.
 */
#include "LogXml.h"

#include <vector>

#include "LogItem.h"
#include "ReportFormats.h"

namespace {
// Undoes the multi-line encoding of a value.
std::string DecodedValue(std::string value) {
  // A value starting with "." and CR LF drops the dot, so ".\r\nabc" becomes "\r\nabc".
  if (value.rfind(".\r\n", 0) == 0) value.erase(0, 1);
  if (value.size() >= 3 && value.compare(value.size() - 3, 3, "\r\n.") == 0) value.pop_back();
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // ":_" stands for ": ", and ++i together with the loop step consumes both characters.
    if (value.compare(i, 2, ":_") == 0) {
      out += ": ";
      ++i;
    } else if (value.compare(i, 3, "\n.\r") == 0) {
      out += "\n\r";
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}
}  // namespace

std::string GeneralPart(const std::string& report) {
  // A border line ending in "-" followed by a row starting with "|" marks the first table. The
  // caption line two line breaks before it is excluded, along with trailing breaks and spaces.
  const std::size_t table = report.find("-\r\n|");
  if (table == std::string::npos) return {};
  const std::size_t borderLine = report.rfind("\r\n", table);
  if (borderLine == std::string::npos) return {};
  const std::size_t captionLine = report.rfind("\r\n", borderLine - 1);
  if (captionLine == std::string::npos) return {};
  const std::size_t last = report.find_last_not_of("\r\n ", captionLine);
  return last == std::string::npos ? std::string() : report.substr(0, last + 1);
}

void GeneralToXml(const std::string& general, TXMLItem& parent) {
  TXMLItem& root = parent.AddChild("General");
  TXMLItem* group = nullptr;
  TXMLItem* line = nullptr;
  std::string groupLabel, value;
  const auto finishLine = [&] {
    if (line) line->AddAttribute("Value", DecodedValue(value));
    line = nullptr;
  };
  const std::vector<std::string> lines = SplitLines(general);
  // Starts at 1 so the report's title line never becomes an item.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string trimmed = TrimText(lines[i]);
    if (trimmed.empty()) {
      finishLine();
      group = nullptr;
      continue;
    }
    // Rule lines of dashes neither end an item nor start a group.
    if (trimmed.find_first_not_of('-') == std::string::npos) continue;  // a rule
    const bool item = lines[i].rfind("  ", 0) == 0 && trimmed.find(": ") != std::string::npos;
    if (!item && trimmed.back() == ':' && lines[i][0] != ' ') {
      finishLine();
      groupLabel = trimmed.substr(0, trimmed.size() - 1);
      group = nullptr;
      continue;
    }
    if (!item) {  // a continuation line
      value += "\r\n" + trimmed;
      continue;
    }
    finishLine();
    const std::string number = trimmed.substr(0, trimmed.find(' '));
    const std::size_t colon = trimmed.find(": ");
    // A Group is created lazily at the first item after a label; its ID is the number before its
    // first dot, so "2.7" gives "2".
    if (!group) {
      group = &root.AddChild("Group");
      group->AddAttribute("ID", number.substr(0, number.find('.')));
      group->AddAttribute("Label", groupLabel);
    }
    line = &group->AddChild("Line");
    line->AddAttribute("ID", number);
    // The label is the text between the number and the first ": ", trimmed.
    line->AddAttribute("Label", TrimText(trimmed.substr(number.size(), colon - number.size())));
    value = trimmed.substr(colon + 2);
  }
  finishLine();
}
