// The wrapped-label height rule, captions without mnemonics and the text table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include "DialogTestSupport.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/TextMeasure.h"

namespace {

using dz::WrappedTextHeight;
using dztest::FixedMeasure;

// One case: the text, the width handed to WrappedTextHeight and the height expected, counted in
// lines so that the loop below turns it into pixels by multiplying by 13.
struct TWrapCase {
  const char* name;
  QString text;
  int width;
  int expected;  // in lines of 13 pixels
};

// Traces at 6 pixels a character with a limit of 60: "aaa aaa " is 24 + 24 = 48, so one line;
// "aaaa aaaa " is 30 + 30 = 60, which reaches the limit and so makes two lines; "aaaaa " is 36,
// and a second one gives 72, so each further word starts a line, which makes three. The
// 25-character word is 150 pixels and takes three lines.
TEST(WrappedTextHeight, FollowsTheLineAndWordRules) {
  // 6 pixels a character, 13 a line. Width 66 leaves a running limit of 60.
  const TWrapCase cases[] = {
      {"empty text has no lines", "", 100, 0},
      {"one short line", "abc", 100, 1},
      {"an empty line counts as a space", "a\n\nb", 100, 3},
      {"CR LF separates lines", "a\r\nb", 100, 2},
      {"a final line break adds no line", "a\r\n", 100, 1},
      {"a lone empty line is one line", "\n", 100, 1},
      {"words that fit stay on one line", "aaa aaa ", 66, 1},
      {"reaching the limit exactly starts a line", "aaaa aaaa ", 66, 2},
      {"the running width restarts at the word", "aaaaa aaaaa aaaaa ", 66, 3},
      {"one long word counts its whole overflow", "aaaaaaaaaaaaaaaaaaaaaaaaa", 66, 3},
      {"lines wrap independently", "aaaaa aaaaa \naaaa", 66, 3},
  };
  const auto measure = FixedMeasure(6, 13);
  for (const auto& c : cases)
    EXPECT_EQ(WrappedTextHeight(c.text, measure, c.width), c.expected * 13) << c.name;
}

TEST(WrappedTextHeight, CutsWordsAfterEverySeparator) {
  // Three 6-character words of 36 pixels wrap at a limit of 60 into three lines; the
  // same characters joined by a non-separator are one word of 108 pixels: two lines.
  const auto measure = FixedMeasure(6, 13);
  // Each of these characters ends a word, including U+00A7 and U+00B0 outside ASCII.
  for (const QString separator : {" ", "!", "%", "(", ")", "-", "?", "[", "]", "{", "}", "\u00A7", "\u00B0"}) {
    const QString word = QStringLiteral("aaaaa") + separator;
    // Each word is "aaaaa" plus the separator, 6 characters and 36 pixels, so the second and the
    // third word each start a new line: 3 × 13 = 39.
    EXPECT_EQ(WrappedTextHeight(word + word + word, measure, 66), 39) << separator.toStdString();
  }
  // These characters do not end a word: the 18 characters form one word of 108 pixels, which gives
  // 2 × 13 = 26.
  for (const QString other : {"x", ",", ".", ":", "/"}) {
    const QString word = QStringLiteral("aaaaa") + other;
    EXPECT_EQ(WrappedTextHeight(word + word + word, measure, 66), 26) << other.toStdString();
  }
}

// Uses the application's font, so only relations between the results are checked, never exact
// pixel counts.
TEST(WrappedTextHeight, MeasuresWithARealFont) {
  const QFontMetrics metrics(QApplication::font());
  const QString text = QStringLiteral("The application has encountered a problem. We are sorry for the inconvenience.");
  // A width of 100000 keeps the sentence on a single line, so the height is one line of the font's
  // metrics.
  EXPECT_EQ(WrappedTextHeight(text, metrics, 100000), metrics.height());
  // The overload that takes QFontMetrics must give the same height as the TTextMeasure built from
  // the same metrics.
  EXPECT_EQ(WrappedTextHeight(text, metrics, 200), WrappedTextHeight(text, dz::TTextMeasure::FromMetrics(metrics), 200));
  // A narrower width can only add lines, so 120 pixels must measure taller than 400.
  EXPECT_GT(WrappedTextHeight(text, metrics, 120), WrappedTextHeight(text, metrics, 400));
}

TEST(WithoutMnemonic, DropsTheMarkers) {
  // A single '&' is dropped, a doubled "&&" leaves one literal '&', and a '&' at the end is
  // dropped as well.
  const std::pair<QString, QString> cases[] = {
      {"&Send Error Report", "Send Error Report"}, {"&Don't Send", "Don't Send"}, {"Save && Quit", "Save & Quit"},
      {"Plain", "Plain"}, {"End&", "End"}};
  for (const auto& [caption, shown] : cases) EXPECT_EQ(dz::WithoutMnemonic(caption), shown) << caption.toStdString();
}

// With an empty TDialogRequest every text comes from the built-in English table.
TEST(DialogTexts, UseTheTableAndFallBackToEnglish) {
  dz::TDialogRequest request;
  const dz::TDialogTexts texts(request);
  EXPECT_EQ(texts.Text(dz::TextErrorOccurred), "Error occurred");
  EXPECT_EQ(texts.Text(dz::TextInvalidEmail), "Invalid email.");
  EXPECT_EQ(texts.Text(dz::TextStepsPrompt), "Please describe the steps to reproduce the error:");
  // The English text keeps its mnemonic marker; WithoutMnemonic strips it only for display.
  EXPECT_EQ(texts.Text(dz::TextDontSend), "&Don't Send");

  // texts was built before this assignment, so the expectations below hold only because Text reads
  // the request when it is called.
  request.Texts = {"Informação.", "Pergunta.", "Erro.", "Ocorreu um erro"};
  EXPECT_EQ(texts.Text(dz::TextErrorCaption), QString::fromUtf8("Erro."));
  EXPECT_EQ(texts.Text(dz::TextErrorOccurred), QString::fromUtf8("Ocorreu um erro"));
  // Only four entries are given, so an id past them falls back to English.
  EXPECT_EQ(texts.Text(dz::TextHelp), "&Help") << "beyond the table's end";
  // Index 0 selects the first entry of request.Texts.
  EXPECT_EQ(texts.Text(0), QString::fromUtf8("Informação."));
}

TEST(DialogTexts, DecodeUtf8OrLatin1AndNormaliseLineEnds) {
  // The word given as UTF-8 bytes is decoded as UTF-8.
  EXPECT_EQ(dz::DialogString("Informa\xC3\xA7\xC3\xA3o"), QString::fromUtf8("Informação"));
  // The same word as single bytes, which are not valid UTF-8, is read as Latin-1 and gives the
  // same text.
  EXPECT_EQ(dz::DialogString("Informa\xE7\xE3o"), QString::fromUtf8("Informação"));
  // CR LF and a lone CR both become a single LF.
  EXPECT_EQ(dz::DialogString("one\r\ntwo\rthree\nfour"), "one\ntwo\nthree\nfour");
}

}  // namespace
