#pragma once
// Measuring texts for the dialogs' layouts: a font's text widths and line height behind
// a small value type, so layouts can be computed (and tested) without widgets, and the
// wrapped-label height rule shared by every dialog.
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <functional>

namespace dz {

// How one font measures: the pixel width of a one-line text and the line height.
struct TTextMeasure {
  std::function<int(const QString&)> Width;
  int Height = 0;

  static TTextMeasure FromFont(const QFont& font);
  static TTextMeasure FromMetrics(const QFontMetrics& metrics);
};

// The height of `text` shown wrapped at the available width `width`: the text is split
// into lines (an empty line counts as a single space), each line into words cut after
// every separator character (the separator stays with the word before it). Each line
// adds one text height on its first word; the words' widths are added up, and when the
// running width reaches width - 6, that many more text heights (running div (width - 6))
// are added and the running width starts again at the word's own width.
int WrappedTextHeight(const QString& text, const TTextMeasure& measure, int width);
int WrappedTextHeight(const QString& text, const QFontMetrics& metrics, int width);

// Width of a button caption or label as shown: "&" marks a mnemonic and is not drawn
// ("&&" draws one "&").
QString WithoutMnemonic(const QString& caption);

// The fonts every dialog makes when it opens.
struct TDialogFonts {
  QFont Message;         // the system's message font
  QFont Bold;            // Message, bold
  QFont Underline;       // Message, underlined
  QFont BoldUnderline;   // Message, bold and underlined
  QFont Fixed;           // the fixed-pitch font

  static TDialogFonts System();
};

// The window metrics the layouts use, in pixels. The frame and caption only turn the
// outer sizes of the layout rules into client sizes; on this platform the window
// manager draws them.
struct TDialogMetrics {
  int BorderHeight = 1;
  int FrameWidth = 3;
  int FrameHeight = 3;
  int CaptionHeight = 18;
};

}  // namespace dz
