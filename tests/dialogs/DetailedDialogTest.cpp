// The detailed dialog's widgets on the offscreen platform: its two forms, its boxes, its
// pages and every way out.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "DetailedTestSupport.h"
#include "DialogTestSupport.h"
#include "dialogs/DetailedDialog.h"
#include "dialogs/OwnCaption.h"
#include "dialogs/RunDialog.h"

namespace {

using dz::TDetailsPage;
using dz::TDialogWindow;
using dztest::SetOption;

// Fixture that builds one detailed-dialog request with its settings file in a temporary directory
// and opens dialogs from it; tests change request_ before calling Open, since Open builds the
// dialog from it.
class DetailedDialogTest : public testing::Test {
 protected:
  // A 1280 x 1024 work area at (0, 0), mail delivery with screenshots and four options make send,
  // screenshot, copy and details all offered, so most tests start from the full compact form.
  DetailedDialogTest() {
    request_ = dztest::RequestIn(dir_, TDialogWindow::Detailed);
    request_.Texts = dztest::DetailedTexts();
    request_.WorkLeft = 0;
    request_.WorkTop = 0;
    request_.WorkWidth = 1280;
    request_.WorkHeight = 1024;
    request_.MailDelivery = true;
    request_.AttachScreenshot = true;
    for (auto option : {dz::OptShowSendOption, dz::OptShowScreenshotOption, dz::OptShowCopyToClipboard,
                        dz::OptShowDetailsButton})
      SetOption(request_, option);
  }

  // Opens the settings file the dialog was given, so tests can read what it saved or write what it
  // will load.
  dz::TDialogSettings Settings() const { return dz::TDialogSettings(QString::fromStdString(request_.SettingsPath)); }

  // Shows the dialog and waits until it is exposed and reports Painted(), so geometry checks see
  // the laid-out window; the environment defaults to FastEnvironment(1000).
  std::unique_ptr<dz::TDetailedDialog> Open(dz::TRaiseDialogEvent raise = {},
                                            dz::TDialogEnvironment env = dztest::FastEnvironment(1000)) {
    auto dialog = std::make_unique<dz::TDetailedDialog>(request_, std::move(raise), std::move(env));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->Painted(); }, 2000));
    return dialog;
  }

  // Holds the settings file; QTemporaryDir removes it when the fixture is destroyed.
  QTemporaryDir dir_;
  dz::TDialogRequest request_;
};

// The compact form is recomputed here with the inputs the dialog uses: the message, its texts, the
// system message font, default metrics and footer 34 for the send and screenshot rows.
TEST_F(DetailedDialogTest, OpensCompactSizedToTheMessage) {
  auto d = Open();
  const dz::TDialogMetrics metrics;
  const auto form = dz::TDetailedCompactForm::Compute(
      "Boom.", d->Model().Texts(), dz::TTextMeasure::FromFont(dz::TDialogFonts::System().Message), metrics, 34);
  EXPECT_EQ(d->windowTitle(), "Oops");
  // The widget size is the client size, while centring uses the outer size.
  EXPECT_EQ(d->size(), form.Client);
  EXPECT_EQ(d->pos(), dz::CentredIn(QRect(0, 0, 1280, 1024), form.Outer));
  EXPECT_EQ(d->MessageLabel()->text(), "Boom.");
  EXPECT_EQ(d->MessageLabel()->geometry(), form.Message);
  EXPECT_FALSE(d->TabControl()->isVisible());
  EXPECT_EQ(d->DetailsButton()->text(), "&More >>");
  EXPECT_EQ(d->OkButton()->text(), "&OK");
  EXPECT_TRUE(d->OkButton()->isDefault());
  EXPECT_EQ(d->OkButton()->geometry(), d->Layout().Ok.Rect);
  EXPECT_EQ(d->SendBox()->text(), "&Send");
  EXPECT_EQ(d->ScreenshotBox()->geometry(), d->Layout().ScreenshotBox.Rect);
  EXPECT_TRUE(d->CopyBox()->isVisible());
  EXPECT_FALSE(d->CopyBox()->isChecked());
  EXPECT_FALSE(d->ExitButton()->isVisible());
  EXPECT_FALSE(d->HelpButton()->isVisible());
  EXPECT_FALSE(d->SupportLink()->isVisible());
  // Without OptStayOnTop the window gets no stay-on-top flag; SupportLinkOpensTheAddress checks
  // the other case.
  EXPECT_FALSE(d->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Unfolding reads the expanded geometry from the settings; folding writes it back and returns to
// the compact size.
TEST_F(DetailedDialogTest, DetailsButtonUnfoldsAndFoldsSavingTheGeometry) {
  auto d = Open();
  const QSize compact = d->size();
  QTest::mouseClick(d->DetailsButton(), Qt::LeftButton);
  ASSERT_TRUE(d->Model().DetailsShown());
  EXPECT_EQ(d->DetailsButton()->text(), "<< &More");
  EXPECT_EQ(d->MessageLabel()->text(), "Intro.");
  EXPECT_TRUE(d->TabControl()->isVisible());
  // The default geometry: 745 x (468 + footer) outside, centred.
  QTRY_COMPARE(d->size(), QSize(745 - 6, 468 + 34 - 24));
  // Centred from the outer size: (1280 - 745) / 2 = 267 and (1024 - 502) / 2 = 261.
  EXPECT_EQ(d->pos(), QPoint((1280 - 745) / 2, (1024 - 502) / 2));
  // The tabs fill the client less 4 at each side, 52 at the top, and 90 plus the 34 footer below.
  EXPECT_EQ(d->TabControl()->geometry(), QRect(4, 52, d->width() - 8, d->height() - 90 - 34));
  EXPECT_EQ(d->MessageLabel()->geometry(), QRect(48, 8, d->width() - 56, 42));

  // Changes size and place by hand so the saved values differ from the defaults.
  d->resize(600, 400);
  d->move(50, 60);
  QTRY_COMPARE(d->size(), QSize(600, 400));
  // Resizing lays the controls out again: 600 - 8 = 592 wide and 400 - 124 = 276 high.
  EXPECT_EQ(d->TabControl()->geometry(), QRect(4, 52, 592, 400 - 90 - 34)) << "laid out again on resize";
  QTest::mouseClick(d->DetailsButton(), Qt::LeftButton);
  EXPECT_FALSE(d->Model().DetailsShown());
  EXPECT_FALSE(d->TabControl()->isVisible());
  EXPECT_EQ(d->MessageLabel()->text(), "Boom.");
  // Folding goes back to the compact size measured before unfolding, whatever the expanded size
  // was.
  EXPECT_EQ(d->size(), compact);
  const auto settings = Settings();
  // The saved width is the outer one: 600 plus the 6 of the frame.
  EXPECT_EQ(settings.ReadInt("Coordinates", "Width", 0), 606);
  // 400 + 24 = 424 outside, less the 34 footer, gives 390.
  EXPECT_EQ(settings.ReadInt("Coordinates", "Height", 0), 400 + 24 - 34) << "without the footer";
  EXPECT_EQ(settings.ReadInt("Coordinates", "Left", 0), 50);
  EXPECT_EQ(settings.ReadInt("Coordinates", "Top", 0), 60);
  EXPECT_EQ(settings.ReadInt("Coordinates", "WindowsState", 0), 1);

  // Unfolded again, it comes back where it was.
  QTest::mouseClick(d->DetailsButton(), Qt::LeftButton);
  // The second unfold reads back what the fold saved, so size and place are restored.
  QTRY_COMPARE(d->size(), QSize(600, 400));
  EXPECT_EQ(d->pos(), QPoint(50, 60));
}

// With own colours the window is frameless and draws its own frame and caption, so the widget size
// includes them and every control is shifted by the frame and caption.
TEST_F(DetailedDialogTest, OwnColoursPaintTheCaptionAndOnlyTheUnfoldedFormResizes) {
  SetOption(request_, dz::OptOwnColours);
  auto d = Open();
  const QMargins margins(3, 21, 3, 3);  // frame and caption of the default metrics
  const auto form = dz::TDetailedCompactForm::Compute("Boom.", d->Model().Texts(),
                                                      dz::TTextMeasure::FromFont(dz::TDialogFonts::System().Message),
                                                      dz::TDialogMetrics(), 34);
  EXPECT_TRUE(d->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Frameless, the widget covers the outer area: the client grown by 3 at the sides and bottom and
  // by 21 at the top.
  EXPECT_EQ(d->size(), form.Client.grownBy(margins));
  EXPECT_EQ(d->OkButton()->geometry(), d->Layout().Ok.Rect.translated(3, 21)) << "the client area is inside the frame";
  EXPECT_EQ(d->MessageLabel()->geometry(), form.Message.translated(3, 21));

  // Renders the widget into an image to test the colours it paints itself.
  QImage picture(d->size(), QImage::Format_RGB32);
  d->render(&picture);
  // The expected colours are taken for the same active state the window reports.
  const auto colours = dz::TCaptionColours::Of(d->isActiveWindow());
  EXPECT_EQ(QColor(picture.pixel(0, 0)), colours.Frame);
  EXPECT_EQ(QColor(picture.pixel(1, 40)), colours.Border);
  EXPECT_EQ(QColor(picture.pixel(d->width() / 2, 30)), QColor(212, 208, 200)) << "the client background";
  // The error symbol at (8, 8) of the client area, its key colour left out.
  EXPECT_EQ(QColor(picture.pixel(3 + 8 + 16, 21 + 8 + 5)), QColor(220, 30, 30)) << "the red disc";
  EXPECT_EQ(QColor(picture.pixel(3 + 8, 21 + 8)), QColor(212, 208, 200)) << "its corner shows the background";

  // Dragging the bottom-right corner: the compact form keeps its size, the unfolded one grows.
  const auto drag = [&d](const QPoint& by) {
    // Presses on the last pixel of the bottom-right corner, moves by the offset and releases
    // there.
    const QPoint corner(d->width() - 1, d->height() - 1);
    QTest::mousePress(d.get(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(d.get(), corner + by);
    QTest::mouseRelease(d.get(), Qt::LeftButton, {}, corner + by);
  };
  const QSize compact = d->size();
  drag(QPoint(40, 30));
  // The compact form ignores the corner drag.
  EXPECT_EQ(d->size(), compact);
  QTest::mouseClick(d->DetailsButton(), Qt::LeftButton);
  // The stored outer size is the frameless window's own size.
  QTRY_COMPARE(d->size(), QSize(745, 468 + 34));
  drag(QPoint(40, 30));
  // The unfolded form grows by the drag: 745 + 40 and 502 + 30.
  QTRY_COMPARE(d->size(), QSize(785, 532));
  // The tab control keeps its client offset of (4, 52) inside the 3-pixel frame and the 21 pixels
  // of frame and caption above.
  EXPECT_EQ(d->TabControl()->geometry().topLeft(), QPoint(3 + 4, 21 + 52));
  QTest::mouseClick(d->DetailsButton(), Qt::LeftButton);
  // Folding saves the frameless size as it is: width 785 with nothing added, unlike the 606 of the
  // framed window, and height 532 less the 34 footer.
  EXPECT_EQ(Settings().ReadInt("Coordinates", "Width", 0), 785);
  EXPECT_EQ(Settings().ReadInt("Coordinates", "Height", 0), 532 - 34);
}

// left is the stored Left value; pos is where the dialog must then appear.
struct TExpandedCase {
  const char* name;
  int left;
  QPoint pos;
};

// OptStartExpanded opens straight into the unfolded form at the stored geometry; a stored place
// off the work area is replaced by the centred one.
TEST_F(DetailedDialogTest, StartsExpandedAtTheStoredPlaceOrCentred) {
  const TExpandedCase cases[] = {
      {"inside the work area", 100, QPoint(100, 50)},
      {"off the screen", -5000, QPoint((1280 - 600) / 2, (1024 - 434) / 2)},
  };
  SetOption(request_, dz::OptStartExpanded);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = Settings();
    ASSERT_TRUE(settings.WriteInt("Coordinates", "Width", 600));
    ASSERT_TRUE(settings.WriteInt("Coordinates", "Height", 400));
    ASSERT_TRUE(settings.WriteInt("Coordinates", "Left", c.left));
    ASSERT_TRUE(settings.WriteInt("Coordinates", "Top", 50));
    auto d = Open();
    EXPECT_TRUE(d->TabControl()->isVisible());
    // Client size from the stored 600 x 400 outer size plus the 34 footer: 600 - 6 by 434 - 24.
    EXPECT_EQ(d->size(), QSize(600 - 6, 400 + 34 - 24));
    // Off the screen the 600 x 434 outer window is centred: (1280 - 600) / 2 = 340 and (1024 -
    // 434) / 2 = 295.
    EXPECT_EQ(d->pos(), c.pos);
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(settings.ReadInt("Coordinates", "Left", 0), c.pos.x()) << "saved when it closes expanded";
  }
}

// ScreenshotChosen and the checked option tick the screenshot box, but without
// OptSendReportChecked the send box starts clear and the screenshot box stays disabled until send
// is ticked.
TEST_F(DetailedDialogTest, ScreenshotBoxUsableOnlyWhileSendIsChecked) {
  request_.ScreenshotChosen = true;
  SetOption(request_, dz::OptAttachScreenshotChecked);
  auto d = Open();
  EXPECT_FALSE(d->SendBox()->isChecked()) << "not checked the last time";
  EXPECT_TRUE(d->ScreenshotBox()->isChecked());
  EXPECT_FALSE(d->ScreenshotBox()->isEnabled());
  d->SendBox()->click();
  EXPECT_TRUE(d->SendBox()->isChecked());
  EXPECT_TRUE(d->ScreenshotBox()->isEnabled());
  // Unticks the screenshot box, so the reply carries send but no screenshot.
  d->ScreenshotBox()->click();
  QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  const auto reply = d->Reply();
  EXPECT_TRUE(reply.SendChosen);
  EXPECT_TRUE(reply.SendReportChecked);
  EXPECT_FALSE(reply.ScreenshotChosen);
  EXPECT_FALSE(reply.AttachScreenshotChecked);
}

// Duplicate removes the send box and so the screenshot box; with copy hidden and a support
// address, the link is the only footer item, in one 20-pixel row.
TEST_F(DetailedDialogTest, HiddenBoxesWithoutTheirOptions) {
  request_.Duplicate = true;  // no send box, and so no screenshot box
  SetOption(request_, dz::OptShowCopyToClipboard, false);
  request_.SupportPageAddress = "example.com/support";
  auto d = Open();
  EXPECT_FALSE(d->SendBox()->isVisible());
  EXPECT_FALSE(d->ScreenshotBox()->isVisible());
  EXPECT_FALSE(d->CopyBox()->isVisible());
  EXPECT_TRUE(d->SupportLink()->isVisible());
  EXPECT_EQ(d->Model().Offer().FooterHeight, 20);
}

// One way to leave the dialog and the reply flags it must set.
struct TWayOutCase {
  const char* name;
  std::function<void(dz::TDetailedDialog&)> act;
  bool sendChosen, copyChosen, cancelled, exitRequested;
};

// Each case opens a fresh dialog with send preset, ticks copy by hand and leaves one way; action 2
// with five failures gives the exit button. OK, the exit button and a close from the program keep
// both choices; Escape and the user's close box cancel and drop them.
TEST_F(DetailedDialogTest, EveryWayOutClosesWithItsFlags) {
  const TWayOutCase cases[] = {
      {"OK", [](dz::TDetailedDialog& d) { QTest::mouseClick(d.OkButton(), Qt::LeftButton); }, true, true, false, false},
      {"exit", [](dz::TDetailedDialog& d) { QTest::mouseClick(d.ExitButton(), Qt::LeftButton); }, true, true, false,
       true},
      {"Escape", [](dz::TDetailedDialog& d) { QTest::keyClick(d.OkButton(), Qt::Key_Escape); }, false, false, true,
       false},
      {"the close box",
       [](dz::TDetailedDialog& d) {
         QCloseEvent close;
         // Marks the event as spontaneous, the way a close from the window system arrives, which
         // the dialog treats as a cancel, unlike the plain close() of the last case.
         QSpontaneKeyEvent::setSpontaneous(&close);
         qApp->notify(&d, &close);
       },
       false, false, true, false},
      {"a close request from the program", [](dz::TDetailedDialog& d) { d.close(); }, true, true, false, false},
  };
  SetOption(request_, dz::OptSendReportChecked);
  request_.ExitButtonAction = 2;
  request_.FailureCount = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Open();
    ASSERT_TRUE(d->SendBox()->isChecked());
    // Copy is not preset, so it is ticked by hand to test that each way out keeps or drops it.
    d->CopyBox()->click();
    ASSERT_TRUE(d->CopyBox()->isChecked());
    c.act(*d);
    EXPECT_FALSE(d->isVisible());
    const auto reply = d->Reply();
    EXPECT_EQ(reply.SendChosen, c.sendChosen);
    EXPECT_EQ(reply.SendReportChecked, c.sendChosen);
    EXPECT_EQ(reply.CopyChosen, c.copyChosen);
    EXPECT_EQ(reply.DialogCancelled, c.cancelled);
    EXPECT_EQ(reply.ExitRequested, c.exitRequested);
    // No way out leads to another window.
    EXPECT_EQ(reply.NextWindow, TDialogWindow::None);
    EXPECT_TRUE(reply.DialogPainted);
  }
}

// Unticking the preset send box sends nothing; copy was never ticked.
TEST_F(DetailedDialogTest, UncheckedBoxesSendAndCopyNothing) {
  SetOption(request_, dz::OptSendReportChecked);
  auto d = Open();
  d->SendBox()->click();
  QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  EXPECT_FALSE(d->Reply().SendChosen);
  EXPECT_FALSE(d->Reply().SendReportChecked);
  EXPECT_FALSE(d->Reply().CopyChosen);
}

struct TExitButtonCase {
  int action, failures;
  bool shown;
  const char* text;
};

// With three failures allowed, the exit button appears only from the fourth failure and only with
// a nonzero action; its caption follows the action even when hidden, "&Kill" for 1 and "&Again"
// for 2 and 0.
TEST_F(DetailedDialogTest, ExitButtonOnlyAfterTheAllowedFailures) {
  const TExitButtonCase cases[] = {
      {1, 3, false, "&Kill"}, {1, 4, true, "&Kill"}, {2, 4, true, "&Again"}, {0, 4, false, "&Again"},
  };
  request_.ErrorsBeforeExitButton = 3;
  SetOption(request_, dz::OptShowHelpButton);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action << " " << c.failures);
    request_.ExitButtonAction = c.action;
    request_.FailureCount = c.failures;
    auto d = Open();
    EXPECT_EQ(d->ExitButton()->isVisible(), c.shown);
    EXPECT_EQ(d->ExitButton()->text(), c.text);
    // Help follows the exit button at ButtonWidth + 13, that is 5 + width + 8, or takes the left
    // margin 5 when exit is hidden.
    EXPECT_EQ(d->HelpButton()->x(), c.shown ? d->Layout().ButtonWidth + 13 : 5);
  }
}

// The help button raises a CustomButton event with a false flag; the handler's return value
// decides whether the dialog closes, and either way the reply is not a cancel.
TEST_F(DetailedDialogTest, HelpAsksTheProgramWhetherToClose) {
  SetOption(request_, dz::OptShowHelpButton);
  for (bool close : {false, true}) {
    SCOPED_TRACE(close);
    std::vector<std::pair<dz::TDialogEventKind, bool>> raised;
    // Records each event and answers with this round's close value.
    auto d = Open([&](dz::TDialogEventKind kind, bool flag) {
      raised.emplace_back(kind, flag);
      return close;
    });
    EXPECT_EQ(d->HelpButton()->text(), "&Help");
    QTest::mouseClick(d->HelpButton(), Qt::LeftButton);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].first, dz::TDialogEventKind::CustomButton);
    EXPECT_FALSE(raised[0].second);
    EXPECT_EQ(d->isVisible(), !close);
    EXPECT_FALSE(d->Reply().DialogCancelled);
  }
}

// Forced open with modules off and assembler on gives four tabs, General, CallStack, Assembler and
// Cpu, so page Cpu is tab 3. Changing tabs replaces the page widget and restarts the auto-close
// count.
TEST_F(DetailedDialogTest, TabsSwitchPagesAndRestartTheAutoCloseCount) {
  request_.ForcedDetailed = true;
  request_.ModulesAndProcessesSections = false;
  request_.AssemblerAndCpuSections = true;
  request_.FirstDetailsPage = int(TDetailsPage::Cpu);
  request_.CallStackText = "main\r\ncaller";
  request_.CpuText = "EAX=0";
  request_.DialogAutoCloseSeconds = 1000;
  auto d = Open({}, dztest::FastEnvironment(10));
  EXPECT_FALSE(d->DetailsButton()->isVisible()) << "forced open: nothing to fold";
  EXPECT_TRUE(d->TabControl()->isVisible());
  ASSERT_EQ(d->TabBar()->count(), 4);
  EXPECT_EQ(d->TabBar()->tabText(2), "Asm");
  EXPECT_EQ(d->TabBar()->currentIndex(), 3);
  ASSERT_NE(d->CurrentPage(), nullptr);
  EXPECT_EQ(d->CurrentPage()->Page(), TDetailsPage::Cpu);
  EXPECT_EQ(d->CurrentPage()->Title()->text(), "CpuInfo");
  EXPECT_EQ(d->CurrentPage()->Content()->toPlainText(), "EAX=0");
  EXPECT_TRUE(d->CurrentPage()->Content()->isReadOnly());

  // Waits until the auto-close count has advanced at least twice, so the reset below is visible.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->Guard().AutoClose().Count() >= 2; }, 2000));
  const QPointer<QWidget> before = d->CurrentPage();
  d->TabBar()->setCurrentIndex(1);
  EXPECT_EQ(d->Guard().AutoClose().Count(), 0);
  // QPointer becomes null when its widget is deleted, which shows the old page was destroyed
  // rather than hidden.
  EXPECT_TRUE(before.isNull()) << "the page before is destroyed";
  EXPECT_EQ(d->CurrentPage()->Page(), TDetailsPage::CallStack);
  // The page shows the "\r\n" line break as "\n".
  EXPECT_EQ(d->CurrentPage()->Content()->toPlainText(), "main\ncaller");
  EXPECT_EQ(d->CurrentPage()->Title()->height(), dz::TDetailsPageWidget::TitleHeight);
  EXPECT_TRUE(d->CurrentPage()->isVisible());
  EXPECT_TRUE(d->TabControl()->rect().contains(d->CurrentPage()->geometry()));
}

// Four seconds in the fast environment end the dialog on their own; the close counts as a request,
// keeping the preset send choice.
TEST_F(DetailedDialogTest, AutoClosesAfterItsSeconds) {
  request_.DialogAutoCloseSeconds = 4;
  SetOption(request_, dz::OptSendReportChecked);
  auto d = Open({}, dztest::FastEnvironment(30));
  QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 2000);
  const auto reply = d->Reply();
  EXPECT_FALSE(reply.DialogCancelled) << "a close request, not Escape";
  EXPECT_TRUE(reply.SendChosen);
  EXPECT_TRUE(reply.DialogPainted);
}

// The support address is opened with its surrounding spaces trimmed, through the opener the test
// installs, and the dialog stays open.
TEST_F(DetailedDialogTest, SupportLinkOpensTheAddress) {
  request_.SupportPageAddress = "  https://example.com/support ";
  SetOption(request_, dz::OptStayOnTop);
  auto d = Open();
  std::vector<QUrl> opened;
  d->SetUrlOpener([&](const QUrl& url) { opened.push_back(url); });
  EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_TRUE(d->SupportLink()->isVisible());
  EXPECT_EQ(d->SupportLink()->text(), "Support");
  EXPECT_EQ(d->SupportLink()->geometry(), d->Layout().SupportLink.Rect);
  QTest::mouseClick(d->SupportLink(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://example.com/support"));
  EXPECT_TRUE(d->isVisible());
}

// TPaintBlocker keeps the dialog from painting; the dialog then closes by itself and reports that
// it was never painted.
TEST_F(DetailedDialogTest, ADialogNeverPaintedClosesAsUnshown) {
  dz::TDetailedDialog d(request_, {}, dztest::FastEnvironment(1000, 50));
  dztest::TPaintBlocker blocker(&d);
  d.show();
  QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 2000);
  EXPECT_FALSE(d.Reply().DialogPainted);
}

// RunDialog blocks until the dialog closes, so a 10 ms timer finds the active modal dialog and
// clicks OK once it has painted; seen makes that happen only once.
TEST_F(DetailedDialogTest, RunDialogShowsItAndNothingFollows) {
  SetOption(request_, dz::OptSendReportChecked);
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<dz::TDetailedDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->Painted() || seen) return;
    seen = true;
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
  });
  poll.start(10);
  const auto reply = dz::RunDialog(request_, {}, dztest::FastEnvironment(1000));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(reply.DialogPainted);
  EXPECT_FALSE(reply.DialogUnavailable);
  EXPECT_TRUE(reply.SendChosen);
  EXPECT_EQ(reply.NextWindow, TDialogWindow::None);
}

}  // namespace
