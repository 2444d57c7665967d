// The steps request: its layout for the prompt's height, and every way out keeping the
// trimmed text.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <functional>

#include "DialogTestSupport.h"
#include "dialogs/StepsRequestDialog.h"
#include "dialogs/StepsRequestModel.h"

namespace {

using dz::TStepsRequestLayout;

struct TStepsLayoutCase {
  const char* name;
  std::string prompt;
  int captionHeight;
  int promptHeight;  // wrapped at 333 - 6 with 6-pixel characters, 13 a line
};

// For a one-line prompt with an 18-pixel caption, h is 13 and outerHeight is 230. The text box is
// then 230 - 13 - 83 = 134 high and starts at y 27. The button sits at y 13 + 134 + 20 = 167, and
// its right edge, 268 + 75, lines up with the prompt's 10 + 333. Outer is 230 + 13 - 10 = 233
// high, and Client is 233 - 18 - 6 = 209. The button's bottom pixel, 189, is inside that.
TEST(StepsRequestLayout, GrowsWithThePromptAndTheCaption) {
  const TStepsLayoutCase cases[] = {
      {"one-line prompt", "Steps:", 18, 13},
      {"wrapped prompt", "aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa ", 18, 26},
      {"taller caption", "Steps:", 24, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::TDialogRequest request;
    request.Texts = dztest::ShortTexts();
    request.Texts[dz::TextStepsPrompt] = c.prompt;
    dz::TDialogMetrics metrics;
    metrics.CaptionHeight = c.captionHeight;
    const auto l = TStepsRequestLayout::Compute(request, dztest::FixedMeasure(6, 13), metrics);
    const int h = c.promptHeight;
    const int outerHeight = 230 + c.captionHeight - 18;  // before growing for the prompt
    const int textHeight = outerHeight - h - 83;
    EXPECT_EQ(l.PromptRect, QRect(10, 10, 333, h));
    EXPECT_EQ(l.TextRect, QRect(10, h + 14, 333, textHeight));
    EXPECT_EQ(l.ButtonRect, QRect(268, h + textHeight + 20, 75, 23));
    EXPECT_EQ(l.Outer, QSize(360, outerHeight + h - 10));
    EXPECT_EQ(l.Client, QSize(354, l.Outer.height() - c.captionHeight - 6));
    EXPECT_LE(l.ButtonRect.bottom(), l.Client.height()) << "the button is inside the window";
    EXPECT_EQ(l.Title, "Ask");
    EXPECT_EQ(l.ButtonText, "&Fine");
  }
}

// With no texts set, the title, the prompt and the button each fall back to their defaults.
TEST(StepsRequestLayout, DefaultTexts) {
  dz::TDialogRequest request;
  const auto l = TStepsRequestLayout::Compute(request, dztest::FixedMeasure(6, 13), {});
  EXPECT_EQ(l.Title, "Request");
  EXPECT_EQ(l.Prompt, "Please describe the steps to reproduce the error:");
  EXPECT_EQ(l.ButtonText, "&OK");
}

struct TStepsExitCase {
  const char* name;
  std::function<void(dz::TStepsRequestDialog&)> act;
};

// Every case starts from "opened" and moves the cursor to the end, so the typed text is appended.
// " the file  " then trims to "opened the file". Waiting for Painted matters, because a dialog
// never painted leaves the text alone. Each way out, Escape included, hides the dialog without
// marking it cancelled.
TEST(StepsRequestDialog, EveryWayOutKeepsTheTrimmedText) {
  const TStepsExitCase cases[] = {
      {"OK button", [](dz::TStepsRequestDialog& d) { QTest::mouseClick(d.OkButton(), Qt::LeftButton); }},
      {"Escape", [](dz::TStepsRequestDialog& d) { QTest::keyClick(d.StepsBox(), Qt::Key_Escape); }},
      {"the close box",
       [](dz::TStepsRequestDialog& d) {
         // A close event built here is not spontaneous, so setSpontaneous marks it like one from
         // the close box, unlike the d.close() case below.
         QCloseEvent close;
         QSpontaneKeyEvent::setSpontaneous(&close);
         qApp->notify(&d, &close);  // as the window system delivers it: spontaneous
       }},
      {"a close request", [](dz::TStepsRequestDialog& d) { d.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::TDialogRequest request;
    request.Window = dz::TDialogWindow::StepsRequest;
    request.UserStepsText = "opened";
    dz::TStepsRequestDialog d(request);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTRY_VERIFY_WITH_TIMEOUT(d.Painted(), 2000);
    EXPECT_EQ(d.StepsBox()->toPlainText(), "opened");
    d.StepsBox()->moveCursor(QTextCursor::End);
    QTest::keyClicks(d.StepsBox(), " the file  ");
    c.act(d);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.Reply().UserStepsText, "opened the file");
    EXPECT_TRUE(d.Reply().DialogPainted);
    EXPECT_FALSE(d.Reply().DialogCancelled);
  }
}

// The dialog hides by itself after its auto-close time and still trims "  kept  " to "kept". Each
// widget's geometry must equal the rectangle that Layout computed.
TEST(StepsRequestDialog, ShowsItsTextsAndAutoCloses) {
  dz::TDialogRequest request;
  request.Texts = dztest::ShortTexts();
  request.DialogAutoCloseSeconds = 2;
  request.UserStepsText = "  kept  ";
  dztest::SetOption(request, dz::OptStayOnTop);
  dz::TStepsRequestDialog d(request, dztest::FastEnvironment(30));
  EXPECT_EQ(d.windowTitle(), "Ask");
  EXPECT_EQ(d.PromptLabel()->text(), "Steps:");
  EXPECT_EQ(d.OkButton()->text(), "&Fine");
  EXPECT_EQ(d.OkButton()->geometry(), d.Layout().ButtonRect);
  EXPECT_EQ(d.StepsBox()->geometry(), d.Layout().TextRect);
  EXPECT_EQ(d.size(), d.Layout().Client);
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  // Without OwnColours the window colour is not the fixed 212, 208, 200 that OwnColours sets.
  EXPECT_NE(d.palette().color(QPalette::Window), QColor(212, 208, 200)) << "system colours without OwnColours";
  d.show();
  QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 2000);
  EXPECT_EQ(d.Reply().UserStepsText, "kept");
}

TEST(StepsRequestDialog, OwnColoursPaintTheBackground) {
  dz::TDialogRequest request;
  dztest::SetOption(request, dz::OptOwnColours);
  dz::TStepsRequestDialog d(request);
  EXPECT_EQ(d.palette().color(QPalette::Window), QColor(212, 208, 200));
}

// Every paint is blocked, yet the dialog still goes away by itself. Since it was never painted,
// the reply is not marked painted and its text keeps its spaces untrimmed.
TEST(StepsRequestDialog, NeverPaintedLeavesTheTextAlone) {
  dz::TDialogRequest request;
  request.UserStepsText = "  as before ";
  dz::TStepsRequestDialog d(request, dztest::FastEnvironment(1000, 50));
  dztest::TPaintBlocker blocker(&d);
  d.show();
  QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 2000);
  EXPECT_FALSE(d.Reply().DialogPainted);
  EXPECT_EQ(d.Reply().UserStepsText, "  as before ");
}

}  // namespace
