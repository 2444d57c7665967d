#include "report/LogItem.h"

#include <algorithm>

#include "report/ReportFormats.h"

namespace dz {

namespace {
const char* const CrLf = "\r\n";

// Every lone CR and lone LF becomes CR LF.
std::string NormaliseBreaks(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r') {
      out += CrLf;
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += CrLf;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHeader(const std::string& line) {
  const std::size_t colon = line.find(':');
  return !line.empty() && colon == line.size() - 1;
}
}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

void TLogItem::Reset() {
  SectionText.clear();
  HeaderNumber = static_cast<int>(FirstHeaderNumber);
  ItemNumber = 0;
}

void TLogItem::AddHeader(const std::string& caption) {
  ++HeaderNumber;
  ItemNumber = 0;
  if (!SectionText.empty()) SectionText += std::string(CrLf) + CrLf;
  SectionText += caption + ":" + CrLf + "-";
}

void TLogItem::AddItem(const std::string& caption, const std::string& value, bool visible) {
  ++ItemNumber;
  if (!visible) return;
  const std::string prefix = "  " + std::to_string(HeaderNumber) + "." + std::to_string(ItemNumber) + " " + caption + ": ";
  const std::string v = NormaliseBreaks(value);
  if (v.find(CrLf) == std::string::npos) {
    SectionText += CrLf + prefix + v;
    return;
  }
  // A value of several lines: ": " cannot appear in it, empty lines hold ".", and
  // continuation lines start with one space (the alignment pass moves them on).
  std::string encoded;
  for (std::size_t i = 0; i < v.size(); ++i) {
    encoded += v[i];
    if (v[i] == ':' && i + 1 < v.size() && v[i + 1] == ' ') {
      encoded += '_';
      ++i;
    }
  }
  std::vector<std::string> lines = SplitLines(encoded);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = TrimText(lines[i]).empty() ? "." : lines[i];
    if (i > 0) joined += std::string(CrLf) + " " + line;
    else joined += line;
  }
  SectionText += CrLf + prefix + joined;
}

std::string TLogItem::BuildText() const {
  std::vector<std::string> lines = SplitLines(SectionText);
  // 1. Groups without a visible item go.
  for (std::size_t i = 0; i < lines.size();) {
    if (!IsHeader(lines[i])) {
      ++i;
      continue;
    }
    if (i + 2 >= lines.size() || lines[i + 2].empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, lines.size())));
    } else {
      i += 3;
    }
  }
  // The block of a header: from the second line after it to the next empty line.
  const auto blockEnd = [&](std::size_t header) {
    std::size_t end = header + 2;
    while (end < lines.size() && !lines[end].empty()) ++end;
    return end;
  };
  // 2. Colons line up; continuation lines start in the value column.
  for (std::size_t h = 0; h < lines.size(); ++h) {
    if (!IsHeader(lines[h])) continue;
    const std::size_t end = blockEnd(h);
    std::size_t m = 0;
    for (std::size_t i = h + 2; i < end; ++i) {
      const std::size_t p = lines[i].find(": ");
      if (p != std::string::npos) m = std::max(m, p + 1);
    }
    for (std::size_t i = h + 2; i < end; ++i) {
      const std::size_t found = lines[i].find(": ");
      const std::size_t p = found == std::string::npos ? 0 : found + 1;
      lines[i].insert(p == 0 ? 0 : p - 1, std::string(m - p, ' '));
    }
  }
  // 3. Each rule as long as the longest line of its block.
  for (std::size_t h = 0; h + 1 < lines.size(); ++h) {
    if (!IsHeader(lines[h])) continue;
    std::size_t longest = 0;
    for (std::size_t i = h + 2; i < blockEnd(h); ++i) longest = std::max(longest, lines[i].size());
    lines[h + 1] = std::string(longest, '-');
  }
  std::string text;
  for (const std::string& line : lines) text += line + CrLf;
  return text;
}

}  // namespace dz
