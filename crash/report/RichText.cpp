/*
 * Turns the plain text of a report's general, assembler and CPU pages into RTF with coloured and
 * bold runs. Each converter first escapes the text and cuts it at CR LF with EscapedLines. It then
 * rewrites every line with a line styler for its format, which inserts \cf colour-table indices
 * and \b switches, and wraps the lines in Frame's shared header of font table, colour table and
 * font size. The stylers find fields by fixed separators such as ": ", three spaces and ";", so
 * they depend on the layout the report writers produce. GeneralLine, RegisterLine and DumpLine
 * return a line lacking their separators unchanged.
 */
#include "report/RichText.h"

#include <functional>
#include <vector>

#include "report/LogItem.h"
#include "report/ReportFormats.h"

namespace dz {

namespace {
const char* const CrLf = "\r\n";
const std::string& Par = *new std::string("\\par");  // never destroyed: reports are made during exit too

// The escaped text cut into its lines, each still ending with "\par".
std::vector<std::string> EscapedLines(const std::string& text) {
  // Splitting after escaping keeps "\par" at the end of every line that had a CR LF; a last piece
  // without one has none, and a trailing CR LF adds no empty line. Example: "a" CR LF "b" escapes
  // to "a\par" CR LF "b" and gives the lines "a\par" and "b".
  std::vector<std::string> lines;
  const std::string escaped = RtfEscape(text);
  std::size_t start = 0;
  while (start < escaped.size()) {
    const std::size_t end = escaped.find(CrLf, start);
    if (end == std::string::npos) {
      lines.push_back(escaped.substr(start));
      break;
    }
    lines.push_back(escaped.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Frame(const std::vector<std::string>& lines, const TRtfFont& font) {
  // \fs takes half points, so Size 9 becomes \fs18. The lines are joined by CR LF with none after
  // the last, and the closing brace ends the document.
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset" +
                    std::to_string(font.Charset) + " " + font.Name + ";}}" + CrLf +
                    "{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;"
                    "\\red0\\green0\\blue160;\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}" +
                    CrLf + "\\f0\\fs" + std::to_string(font.Size * 2) + CrLf;
  for (std::size_t i = 0; i < lines.size(); ++i) rtf += lines[i] + (i + 1 < lines.size() ? CrLf : "");
  return rtf + "}";
}

bool EndsWithPar(const std::string& line) {
  return line.size() >= Par.size() && line.compare(line.size() - Par.size(), Par.size(), Par) == 0;
}

std::string GeneralLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  // A heading is an unindented line whose first colon sits right before its closing \par, such as
  // "Exception:\par"; it is drawn bold in colour 3.
  if (colon != std::string::npos && line[0] != ' ' && EndsWithPar(line) && colon + 1 == line.size() - Par.size())
    return "\\cf3\\b " + line + "\\b0";
  if (!line.empty() && line[0] == '-') return "\\cf3 " + line;
  const std::size_t p = line.find(": ");
  if (p == std::string::npos) return line;
  // For an item such as "  1.1 Start: x", head is "  1.1 Start", and colour 2 goes in at the space
  // after the number, giving "\cf5   1.1\cf2  Start\cf4 : x".
  std::string head = line.substr(0, p);
  const std::size_t number = head.find_first_not_of(' ');
  const std::size_t afterNumber = number == std::string::npos ? std::string::npos : head.find(' ', number);
  if (afterNumber != std::string::npos) head.insert(afterNumber, "\\cf2 ");
  return "\\cf5 " + head + "\\cf4 " + line.substr(p);
}

std::string AssemblerLine(std::string line) {
  if (line.empty() || line[0] != ';') {
    const std::size_t address = line.find(' ');
    if (address != std::string::npos) {
      line.insert(address + 1, "\\cf4\\b ");
      // 7 is the length of the "\cf4\b " just inserted, so the mnemonic search starts right after
      // it. The next space ends the mnemonic and switches to plain colour 7 for the operands.
      const std::size_t mnemonic = address + 1 + 7;
      const std::size_t start = line.find_first_not_of(' ', mnemonic);
      const std::size_t space = start == std::string::npos ? std::string::npos : line.find(' ', start);
      if (space != std::string::npos)
        line.insert(space, "\\b0\\cf7 ");
      else
        line += "\\b0";
    }
    line = "\\cf5 " + line;
  }
  // Runs on every line, so both a line starting with ";" and an instruction's trailing comment
  // switch to colour 6 from the first semicolon.
  const std::size_t comment = line.find(';');
  if (comment != std::string::npos) line.insert(comment, "\\cf6 ");
  return line;
}

// Every value after ": " up to the next space wrapped in the value colour.
std::string RegisterLine(const std::string& line) {
  std::string out;
  std::size_t from = 0;
  // Example: "EAX: 0001 EBX: 0002\par" becomes "EAX: \cf4 0001\cf2  EBX: \cf4 0002\cf2 \par". The
  // last value stops before \par, so \par stays outside the colour.
  for (std::size_t p = line.find(": "); p != std::string::npos; p = line.find(": ", from)) {
    const std::size_t start = p + 2;
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = EndsWithPar(line) ? line.size() - Par.size() : line.size();
    out += line.substr(from, start - from) + "\\cf4 " + line.substr(start, end - start) + "\\cf2 ";
    from = end;
  }
  return out + line.substr(from);
}

std::string DumpLine(const std::string& line) {
  const std::size_t value = line.find(": ");
  const std::size_t gap = value == std::string::npos ? std::string::npos : line.find("   ", value);
  const std::size_t memory = gap == std::string::npos ? std::string::npos : line.find(": ", gap);
  // The line must read a value after ": ", three spaces, a second label with ": ", then at least
  // 49 characters taken as the byte column; a shorter line is returned as it is. The gap becomes a
  // tab, the bytes take colour 4 and the rest colour 5, and \par moves after the closing colour
  // switch.
  if (memory == std::string::npos || line.size() < memory + 2 + 49) return line;
  const std::size_t bytes = memory + 2;
  const std::size_t characters = bytes + 49;
  std::string body = line.substr(characters);
  if (EndsWithPar(body)) body.erase(body.size() - Par.size());
  return line.substr(0, value + 2) + "\\cf4 " + line.substr(value + 2, gap - value - 2) + "\\cf2 " + "\\tab " +
         line.substr(gap + 3, bytes - gap - 3) + "\\cf4 " + line.substr(bytes, 49) + "\\cf5 " + body + "\\cf2 " +
         (EndsWithPar(line) ? Par : "");
}
}  // namespace

std::string RtfEscape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += c;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += Par + CrLf;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string GeneralToRtf(const std::string& text, const TRtfFont& font) {
  std::vector<std::string> lines = EscapedLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = i == 0 ? "\\cf1\\b " + lines[i] + "\\b0" : GeneralLine(lines[i]);
  return Frame(lines, font);
}

std::string AssemblerToRtf(const std::string& text, const TRtfFont& font) {
  std::vector<std::string> lines = EscapedLines(text);
  for (std::string& line : lines) line = AssemblerLine(line);
  return Frame(lines, font);
}

std::string CpuToRtf(const std::string& text, const TRtfFont& font, int stackColumnPixels) {
  std::vector<std::string> lines = EscapedLines(text);
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (i == 0) {
      lines[i] = "\\cf3\\b " + lines[i] + "\\cf2\\b0";
    } else if (i == 1) {
      lines[i] = "\\cf3 " + lines[i] + "\\cf2";
    } else if (lines[i] == Par) {
      break;  // the end of the registers
    } else {
      lines[i] = RegisterLine(lines[i]);
    }
  }
  // The stack heading, its rules, then the dump; the stack column ends at the rules' gap.
  const std::size_t heading = i + 1, rules = i + 2;
  if (rules < lines.size()) {
    const std::size_t gap = lines[rules].find("   ");
    // The heading is split at the same column as the rules line's three-space gap, or at 21
    // without one. Both halves are trimmed and joined by a tab.
    const std::size_t column = gap == std::string::npos ? 21 : gap + 3;
    std::string& h = lines[heading];
    std::string plain = EndsWithPar(h) ? h.substr(0, h.size() - Par.size()) : h;
    // \tx is in twips, 15 per pixel at 96 DPI, so 140 pixels set the tab stop at 2100.
    h = "\\pard\\tx" + std::to_string(stackColumnPixels * 15) + "\\cf3\\b " + TrimText(plain.substr(0, column)) +
        "\\tab " + TrimText(plain.size() > column ? plain.substr(column) : std::string()) + "\\cf2\\b0" +
        (EndsWithPar(h) ? Par : "");
    if (gap != std::string::npos) lines[rules].replace(gap, 3, "\\tab ");
    lines[rules] = "\\cf3 " + lines[rules] + "\\cf2";
    // Every line after the rules is treated as a dump line; DumpLine leaves lines that do not fit
    // its layout alone.
    for (std::size_t k = rules + 1; k < lines.size(); ++k) lines[k] = DumpLine(lines[k]);
  }
  return Frame(lines, font);
}

}  // namespace dz
