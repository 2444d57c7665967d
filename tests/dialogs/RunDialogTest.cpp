// Running a dialog request modally, as the helper does, and the failure message box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "DialogTestSupport.h"
#include "dialogs/ClassicDialog.h"
#include "dialogs/ErrorMessageBox.h"
#include "dialogs/RunDialog.h"
#include "dialogs/StepsRequestDialog.h"

namespace {

using dz::TDialogWindow;

// Runs `act` once on the first modal window that opens, after it has been painted (a
// person cannot answer a window before seeing it), so a modal loop can be driven.
class TWhenModal : public QObject {
 public:
  // The event filter on the application sees every widget's paint and records that widget's
  // window. The 10 ms timer runs inside the modal loop that RunDialog blocks in, so a TWhenModal
  // must be constructed before that call. done_ is set and the timer stopped before act_ runs,
  // because act_ can close the window and re-enter the event loop, and the action must still
  // happen only once.
  explicit TWhenModal(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    qApp->installEventFilter(this);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal->isVisible() && painted_.contains(modal) && !done_) {
        done_ = true;
        timer_.stop();
        act_(modal);
      }
    });
    timer_.start(10);
  }
  // Removing the filter stops the application from calling into this object once it is gone.
  ~TWhenModal() override { qApp->removeEventFilter(this); }
  bool Done() const { return done_; }

 protected:
  // Returning false lets every paint still reach its widget, so only the record is added.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType())
      painted_.insert(static_cast<QWidget*>(watched)->window());
    return false;
  }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  QSet<QWidget*> painted_;
  bool done_ = false;
};

// Without texts the title is "Error occurred", and with ShortTexts it is "Oops". In both cases the
// icon is critical and the box stays on top and is application modal. Setting Information switches
// the icon alone.
TEST(FailureMessageBox, ShowsTheMessageUnderErrorOccurred) {
  dz::TDialogRequest request;
  request.ExceptionMessage = "Division by zero.";
  for (bool customTexts : {false, true}) {
    if (customTexts) request.Texts = dztest::ShortTexts();
    const auto box = dz::MakeFailureMessageBox(request);
    EXPECT_EQ(box->windowTitle(), customTexts ? "Oops" : "Error occurred");
    EXPECT_EQ(box->text(), "Division by zero.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  }
  // A notice such as the delivery's result shows the information symbol.
  request.Information = true;
  EXPECT_EQ(dz::MakeFailureMessageBox(request)->icon(), QMessageBox::Information);
}

class RunDialogTest : public testing::Test {
 protected:
  QTemporaryDir dir_;
};

// The None and Clipboard windows open nothing, yet the reply still counts as painted. SendChosen,
// ScreenshotChosen and UserStepsText come back as preset, and no modal widget is left.
TEST_F(RunDialogTest, NoWindowCountsAsShownAndKeepsThePreset) {
  for (TDialogWindow window : {TDialogWindow::None, TDialogWindow::Clipboard}) {
    SCOPED_TRACE(int(window));
    auto request = dztest::RequestIn(dir_, window);
    request.SendChosen = true;
    request.ScreenshotChosen = true;
    request.UserStepsText = "steps";
    const auto reply = dz::RunDialog(request, {});
    EXPECT_TRUE(reply.DialogPainted);
    EXPECT_FALSE(reply.DialogUnavailable);
    EXPECT_TRUE(reply.SendChosen);
    EXPECT_TRUE(reply.ScreenshotChosen);
    EXPECT_EQ(reply.UserStepsText, "steps");
    EXPECT_EQ(reply.NextWindow, TDialogWindow::None);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST_F(RunDialogTest, MessageBoxShowsTheMessage) {
  for (TDialogWindow window : {TDialogWindow::MessageBox}) {
    SCOPED_TRACE(int(window));
    auto request = dztest::RequestIn(dir_, window);
    request.SendChosen = true;
    QString seen;
    // Only a QMessageBox is expected. Its title and text are joined with "|" so that one
    // comparison checks both, and accept() ends RunDialog's modal loop.
    TWhenModal close([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      seen = box->windowTitle() + "|" + box->text();
      box->accept();
    });
    const auto reply = dz::RunDialog(request, {});
    EXPECT_TRUE(close.Done());
    EXPECT_EQ(seen, "Error occurred|Boom.");
    EXPECT_TRUE(reply.DialogPainted);
    EXPECT_TRUE(reply.SendChosen);
    EXPECT_EQ(reply.NextWindow, TDialogWindow::None);
  }
}

// Typing into the email box and pressing Don't Send clears the preset SendChosen, while the typed
// address still comes back as MailSender.
TEST_F(RunDialogTest, ClassicDialogRepliesWithTheUsersChoice) {
  auto request = dztest::RequestIn(dir_);
  request.MailDelivery = true;
  request.SendChosen = true;
  dztest::SetOption(request, dz::OptShowSendOption);
  TWhenModal act([](QWidget* modal) {
    auto* dialog = dynamic_cast<dz::TClassicDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->EmailBox(), "ana@example.com");
    QTest::mouseClick(dialog->DontSendButton(), Qt::LeftButton);
  });
  const auto reply = dz::RunDialog(request, {});
  EXPECT_TRUE(act.Done());
  EXPECT_TRUE(reply.DialogPainted);
  EXPECT_FALSE(reply.DialogUnavailable);
  EXPECT_FALSE(reply.SendChosen);
  EXPECT_EQ(reply.MailSender, "ana@example.com");
}

// For both states of the exit box, ExitRequested mirrors what was checked, and the event callback
// is never called.
TEST_F(RunDialogTest, TheExitRequestIsTheUsersAndRaisesNoEvent) {
  // The reporter raises the exit-action event for the reply; the helper only answers.
  for (bool checked : {true, false}) {
    auto request = dztest::RequestIn(dir_);
    request.ExitButtonAction = 2;
    request.FailureCount = 9;
    TWhenModal act([checked](QWidget* modal) {
      auto* dialog = dynamic_cast<dz::TClassicDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->ExitBox()->setChecked(checked);
      QTest::mouseClick(dialog->DontSendButton(), Qt::LeftButton);
    });
    int events = 0;
    const auto reply = dz::RunDialog(request, [&](dz::TDialogEventKind, bool flag) {
      ++events;
      return flag;
    });
    EXPECT_EQ(events, 0);
    EXPECT_EQ(reply.ExitRequested, checked);
  }
}

// One click on Help raises exactly one CustomButton event. Because the handler returns true the
// dialog closes, and the reply is not marked cancelled.
TEST_F(RunDialogTest, HelpButtonEventsReachTheProgram) {
  auto request = dztest::RequestIn(dir_);
  dztest::SetOption(request, dz::OptShowHelpButton);
  TWhenModal act([](QWidget* modal) {
    auto* dialog = dynamic_cast<dz::TClassicDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->HelpButton(), Qt::LeftButton);
  });
  std::vector<dz::TDialogEventKind> raised;
  const auto reply = dz::RunDialog(request, [&](dz::TDialogEventKind kind, bool) {
    raised.push_back(kind);
    return true;  // the program's handler closes the dialog
  });
  EXPECT_EQ(raised, std::vector<dz::TDialogEventKind>{dz::TDialogEventKind::CustomButton});
  EXPECT_FALSE(reply.DialogCancelled);
}

// Escape marks the reply cancelled and clears the preset SendChosen, and no exit is requested.
TEST_F(RunDialogTest, EscapeCancels) {
  auto request = dztest::RequestIn(dir_);
  request.SendChosen = true;
  TWhenModal act([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  const auto reply = dz::RunDialog(request, {});
  EXPECT_TRUE(reply.DialogCancelled);
  EXPECT_FALSE(reply.SendChosen);
  EXPECT_FALSE(reply.ExitRequested);
}

TEST_F(RunDialogTest, ClassicLinkAsksForTheDetailedDialogNext) {
  auto request = dztest::RequestIn(dir_);
  dztest::SetOption(request, dz::OptShowDetailsButton);
  TWhenModal act([](QWidget* modal) {
    auto* dialog = dynamic_cast<dz::TClassicDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->Link(), Qt::LeftButton);
  });
  EXPECT_EQ(dz::RunDialog(request, {}).NextWindow, TDialogWindow::Detailed);
}

// The text is typed with leading and trailing spaces, and the reply carries it trimmed.
TEST_F(RunDialogTest, StepsRequestRepliesWithTheText) {
  auto request = dztest::RequestIn(dir_, TDialogWindow::StepsRequest);
  TWhenModal act([](QWidget* modal) {
    auto* dialog = dynamic_cast<dz::TStepsRequestDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->StepsBox(), "  pressed F5 ");
    QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
  });
  const auto reply = dz::RunDialog(request, {});
  EXPECT_EQ(reply.UserStepsText, "pressed F5");
  EXPECT_TRUE(reply.DialogPainted);
}

// TPaintBlocker swallows every paint and no TWhenModal answers the dialog. The reply therefore
// says the dialog was never painted and is unavailable, with no next window.
TEST_F(RunDialogTest, ADialogThatCannotBeShownIsReportedUnavailable) {
  // No display would show the dialog: every paint is swallowed while it runs.
  auto request = dztest::RequestIn(dir_);
  auto environment = dztest::FastEnvironment(1000, 50);
  dztest::TPaintBlocker blocker;
  const auto reply = dz::RunDialog(request, {}, environment);
  EXPECT_FALSE(reply.DialogPainted);
  EXPECT_TRUE(reply.DialogUnavailable);
  EXPECT_EQ(reply.NextWindow, TDialogWindow::None);
}

}  // namespace
