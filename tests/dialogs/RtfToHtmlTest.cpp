// The report's rich text as Qt rich text: its colours and bold, paragraphs, tabs and tab
// stop, escaped characters, and nothing of its font and colour tables as text.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "dialogs/RtfToHtml.h"

using namespace dz;

namespace {
// In the colour table the first entry is empty, so \cf1 is 0,100,100, written as #006464, and \cf3
// is 40,40,40, written as #282828. The sample also holds bold, \tx2520, \tab, the escaped braces
// and backslash, and "plain" after the last \par.
const std::string Rtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Monospace;}}\r\n"
    "{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;}\r\n"
    "\\f0\\fs18\r\n"
    "\\cf1\\b Registers:\\b0\\par\r\n"
    "\\pard\\tx2520\\cf3 Stack\\tab Memory \\{dump\\} a\\\\b\\cf2\\par\r\n"
    "plain}";

TEST(RtfToHtml, ColoursBoldParagraphsTabsAndEscapes) {
  const TRichPage page = RtfToHtml(Rtf);
  // 2520 twips divided by 15 twips a pixel (1440 to an inch at 96 pixels an inch) gives 168.
  EXPECT_EQ(page.TabStopPixels, 168) << "2520 twips";
  QTextDocument document;
  document.setHtml(page.Html);
  EXPECT_EQ(document.toPlainText().toStdString(), "Registers:\nStack\tMemory {dump} a\\b\nplain");
  EXPECT_NE(page.Html.indexOf("color:#006464;font-weight:bold;"), -1) << page.Html.toStdString();
  EXPECT_NE(page.Html.indexOf("color:#282828;"), -1);
  EXPECT_EQ(page.Html.indexOf("Monospace"), -1) << "the font table is no text";
  EXPECT_EQ(page.Html.indexOf("red0"), -1) << "nor is the colour table";
}

// A \par straight after the first line and a \par on a line of its own give "Title\n\nnext", so
// neither the first line nor the empty paragraph is dropped.
TEST(RtfToHtml, TheFirstLineAndEmptyLinesStay) {
  const TRichPage page = RtfToHtml("{\\rtf1{\\colortbl ;\\red0\\green100\\blue100;}\r\n\\cf1\\b Title\\par\\b0\r\n\\par\r\nnext}");
  QTextDocument document;
  document.setHtml(page.Html);
  EXPECT_EQ(document.toPlainText().toStdString(), "Title\n\nnext") << page.Html.toStdString();
}

// Text with no \cf or \b is still output. Its <, & and > must come back from QTextDocument as
// plain characters, not markup. Without any \tx the tab stop is 0.
TEST(RtfToHtml, TextOutsideAnyStyleAndMarkupCharacters) {
  const TRichPage page = RtfToHtml("{\\rtf1 a < b & c > d\\par}");
  QTextDocument document;
  document.setHtml(page.Html);
  EXPECT_EQ(document.toPlainText().toStdString(), "a < b & c > d") << "a last paragraph mark adds no empty line";
  EXPECT_EQ(page.TabStopPixels, 0);
}
}  // namespace
