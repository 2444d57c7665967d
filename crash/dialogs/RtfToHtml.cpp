/*
 * Converts the RTF subset the report uses into Qt rich text inside one preformatted div. A single
 * pass gathers plain characters into a pending run. Colour and bold switches first write that run
 * out and close its span; the next non-empty run opens a new span with the style then in force.
 * The colour table group becomes "#rrggbb" strings indexed by \cf numbers, the font table group is
 * skipped, and the last \tx gives the tab stop in pixels. Control words it does not know produce
 * no output.
 */
#include "dialogs/RtfToHtml.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace dz {

namespace {
// One parsed control word; HasValue tells a bare "\b" from "\b0", which both leave Value at 0.
struct TWord {
  std::string Name;
  bool HasValue = false;
  long Value = 0;
};

// A control word after its backslash: letters, an optional signed number, and the space
// that may end it.
TWord ReadWord(const std::string& rtf, std::size_t& at) {
  TWord w;
  while (at < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[at]))) w.Name += rtf[at++];
  // The number may start with one minus sign, but only a digit after it makes it a number, so a
  // lone "-" stays text. strtol starts at `at` to take the sign too. Example: "\li-20 x" gives
  // Name "li", Value -20, and `at` ends on "x".
  const std::size_t digits = at + (at < rtf.size() && rtf[at] == '-' ? 1 : 0);
  if (digits < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[digits]))) {
    char* end = nullptr;
    w.Value = std::strtol(rtf.c_str() + at, &end, 10);
    w.HasValue = true;
    at = static_cast<std::size_t>(end - rtf.c_str());
  }
  // Only one space is the delimiter; a second space is text.
  if (at < rtf.size() && rtf[at] == ' ') ++at;
  return w;
}

// The colour table's entries: "\red0\green100\blue100;" each, the first (empty) one the default.
std::vector<QString> ReadColours(const std::string& table) {
  std::vector<QString> colours;
  int rgb[3] = {0, 0, 0};
  bool any = false;
  for (std::size_t at = 0; at < table.size();) {
    if (table[at] == ';') {
      // Each ';' ends an entry, and each component is printed as two zero-padded hex digits:
      // "\red255\green0\blue16;" gives "#ff0010". An entry without any red, green or blue word
      // gives an empty string, so the leading ";" makes index 0 the default that \cf0 picks.
      colours.push_back(any ? QStringLiteral("#%1%2%3").arg(rgb[0], 2, 16, QLatin1Char('0')).arg(rgb[1], 2, 16, QLatin1Char('0')).arg(rgb[2], 2, 16, QLatin1Char('0'))
                            : QString());
      rgb[0] = rgb[1] = rgb[2] = 0;
      any = false;
      ++at;
    } else if (table[at] == '\\') {
      ++at;
      const TWord w = ReadWord(table, at);
      const int component = w.Name == "red" ? 0 : w.Name == "green" ? 1 : w.Name == "blue" ? 2 : -1;
      if (component >= 0) {
        rgb[component] = static_cast<int>(w.Value);
        any = true;
      }
    } else {
      ++at;
    }
  }
  return colours;
}

// The end of the group that starts at `open` (its closing brace), escapes skipped.
std::size_t GroupEnd(const std::string& rtf, std::size_t open) {
  // Depth counts from the brace at `open`, and a backslash skips the character after it, so "\{"
  // and "\}" do not count. An unbalanced group ends at rtf.size(), and the caller's end + 1 then
  // stops its loop.
  int depth = 0;
  for (std::size_t at = open; at < rtf.size(); ++at) {
    if (rtf[at] == '\\') ++at;
    else if (rtf[at] == '{') ++depth;
    else if (rtf[at] == '}' && --depth == 0) return at;
  }
  return rtf.size();
}
}  // namespace

TRichPage RtfToHtml(const std::string& rtf) {
  TRichPage page;
  std::vector<QString> colours;
  std::string text;  // UTF-8 of the current run
  QString html = QStringLiteral("<div style=\"white-space:pre\">");
  int colour = 0;
  bool bold = false, open = false;
  // A span opens only when text is pending and the style is not the default, so a switch with
  // nothing after it writes no empty span. A \cf index outside the table, or naming an empty
  // entry, adds no colour; if bold is also off, the span has an empty style.
  const auto flush = [&] {
    if (text.empty()) return;
    if (!open && (colour > 0 || bold)) {
      QString style;
      if (colour > 0 && colour < static_cast<int>(colours.size()) && !colours[static_cast<std::size_t>(colour)].isEmpty())
        style += QStringLiteral("color:%1;").arg(colours[static_cast<std::size_t>(colour)]);
      if (bold) style += QStringLiteral("font-weight:bold;");
      html += QStringLiteral("<span style=\"%1\">").arg(style);
      open = true;
    }
    // The run is gathered as bytes and decoded as UTF-8 here. Escaping keeps report characters
    // such as '<' and '&' as text.
    html += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
    text.clear();
  };
  // The pending run is flushed before the style changes, so it keeps the style it was written in.
  const auto restyle = [&] {
    flush();
    if (open) html += QStringLiteral("</span>");
    open = false;
  };
  int depth = 0;
  for (std::size_t at = 0; at < rtf.size();) {
    const char c = rtf[at];
    if (c == '{') {
      // The font and colour tables are groups of their own inside the document's group.
      if (depth >= 1 && rtf.compare(at, 10, "{\\colortbl") == 0) {
        const std::size_t end = GroupEnd(rtf, at);
        colours = ReadColours(rtf.substr(at + 10, end - at - 10));
        at = end + 1;
        continue;
      }
      if (depth >= 1 && rtf.compare(at, 9, "{\\fonttbl") == 0) {
        at = GroupEnd(rtf, at) + 1;
        continue;
      }
      ++depth;
      ++at;
    } else if (c == '}') {
      // Groups only gate the table match; closing one does not restore the colour or bold set
      // inside it.
      --depth;
      ++at;
    } else if (c == '\r' || c == '\n') {
      ++at;  // line breaks of the RTF source are not text
    } else if (c == '\\' && at + 1 < rtf.size() && (rtf[at + 1] == '\\' || rtf[at + 1] == '{' || rtf[at + 1] == '}')) {
      text += rtf[at + 1];
      at += 2;
    } else if (c == '\\') {
      ++at;
      const TWord w = ReadWord(rtf, at);
      if (w.Name == "par") text += '\n';
      else if (w.Name == "tab") text += '\t';
      else if (w.Name == "tx") page.TabStopPixels = static_cast<int>(w.Value / 15);  // twips
      else if (w.Name == "cf") {
        restyle();
        colour = static_cast<int>(w.Value);
      } else if (w.Name == "b") {
        restyle();
        // "\b" and "\b1" turn bold on; "\b0" turns it off.
        bold = !w.HasValue || w.Value != 0;
      }
    } else {
      text += c;
      ++at;
    }
  }
  // Writes the last run and closes any open span before the div is closed.
  restyle();
  page.Html = html + QStringLiteral("</div>");
  return page;
}

}  // namespace dz
