/*
 * Builds text measurers from Qt fonts and estimates how tall a text wraps with a word-summing
 * rule. It also strips mnemonic ampersands from captions and assembles the dialogs' font set from
 * the application font. The measurer's width function holds its own copy of the font metrics.
 */
#include "dialogs/TextMeasure.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>

namespace dz {

TTextMeasure TTextMeasure::FromMetrics(const QFontMetrics& metrics) {
  // The metrics are captured by value, so the measurer stays usable after the font it came from is
  // gone.
  return {[metrics](const QString& text) { return metrics.horizontalAdvance(text); }, metrics.height()};
}

TTextMeasure TTextMeasure::FromFont(const QFont& font) { return FromMetrics(QFontMetrics(font)); }

namespace {

bool IsSeparator(QChar c) {
  static const QString separators = QStringLiteral(" !%()-?[]{}\u00A7\u00B0");
  return separators.contains(c);
}

// The lines of a text as a string list splits it: a final line break ends the last
// line rather than starting an empty one.
QStringList TextLines(const QString& text) {
  if (text.isEmpty()) return {};
  QString t = text;
  // "\r\n" is replaced before lone '\r', so a Windows line break counts as one break, not two.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = t.split(QLatin1Char('\n'));
  // "a\n" gives ["a"], while "a\n\n" still gives ["a", ""].
  if (t.endsWith(QLatin1Char('\n'))) lines.removeLast();
  return lines;
}

}  // namespace

int WrappedTextHeight(const QString& text, const TTextMeasure& measure, int width) {
  // The limit is at least 1 so the division below never divides by zero when width is 6 or less.
  const int limit = std::max(1, width - 6);
  int height = 0;
  for (QString line : TextLines(text)) {
    if (line.isEmpty()) line = QStringLiteral(" ");
    int running = 0;
    bool first = true;
    QString word;
    auto addWord = [&] {
      if (word.isEmpty()) return;
      if (first) height += measure.Height;
      first = false;
      const int w = measure.Width(word);
      running += w;
      // Example with limit 100: words 60 then 50 add one height, then at 110 one more, and running
      // restarts at 50. A single 250-wide word on a new line adds 1 + 2 heights.
      if (running >= limit) {
        height += (running / limit) * measure.Height;
        running = w;
      }
      word.clear();
    };
    for (QChar c : line) {
      word += c;
      if (IsSeparator(c)) addWord();
    }
    addWord();
  }
  return height;
}

int WrappedTextHeight(const QString& text, const QFontMetrics& metrics, int width) {
  return WrappedTextHeight(text, TTextMeasure::FromMetrics(metrics), width);
}

QString WithoutMnemonic(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == QLatin1Char('&')) {
      // "&&" emits one '&' and skips the second; a lone '&', even at the end, is dropped.
      if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) shown += QLatin1Char('&'), ++i;
      continue;
    }
    shown += caption[i];
  }
  return shown;
}

TDialogFonts TDialogFonts::System() {
  TDialogFonts fonts;
  fonts.Message = QGuiApplication::font();
  fonts.Bold = fonts.Message;
  fonts.Bold.setBold(true);
  fonts.Underline = fonts.Message;
  fonts.Underline.setUnderline(true);
  fonts.BoldUnderline = fonts.Bold;
  fonts.BoldUnderline.setUnderline(true);
  // Fixed comes from the system's fixed-pitch font, not from Message, so its size can differ.
  fonts.Fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return fonts;
}

}  // namespace dz
