// The classic dialog's decisions (e-mail address, flags, hand-over) on the model, and the
// real dialog driven with key and mouse events.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <utility>
#include <vector>

#include "DialogTestSupport.h"
#include "dialogs/ClassicDialog.h"
#include "dialogs/ClassicDialogModel.h"
#include "dialogs/DialogSettings.h"

namespace {

using dz::TClassicDialogModel;
using dz::TClassicOutcome;
using dz::TDialogRequest;
using dz::TDialogWindow;
using dztest::SetOption;

// Each test builds its request from its own temporary directory, so settings never carry between
// tests. Defaults are short texts, mail delivery on, send preselected and the send option shown.
class ClassicTest : public testing::Test {
 protected:
  ClassicTest() {
    request_ = dztest::RequestIn(dir_);
    request_.Texts = dztest::ShortTexts();
    request_.MailDelivery = true;
    request_.SendChosen = true;
    SetOption(request_, dz::OptShowSendOption);
  }
  // Builds a new settings object over SettingsPath on every call, so checks compare against what
  // was stored and not against one shared instance.
  dz::TDialogSettings Settings() const { return dz::TDialogSettings(QString::fromStdString(request_.SettingsPath)); }

  QTemporaryDir dir_;
  TDialogRequest request_;
};

// --- the e-mail address ---------------------------------------------------------------

struct TEmailCase {
  const char* name;
  QString typed;
  // The expected result of Send, the sender placed in the reply, and the address left in the
  // settings.
  TClassicOutcome outcome;
  std::string mailSender;
  QString stored;
};

// Send trims blanks and tabs and accepts an address containing both an at sign and a dot. That
// address becomes the sender and is stored. Missing either one gives InvalidEmail and nothing is
// stored. An empty or blank box finishes with no sender.
TEST_F(ClassicTest, EmailAddressRules) {
  const TEmailCase cases[] = {
      {"a valid address is trimmed, kept and becomes the sender", "  ana@example.com \t", TClassicOutcome::Finished,
       "ana@example.com", "ana@example.com"},
      {"without an at sign it is refused", "ana.example.com", TClassicOutcome::InvalidEmail, "", ""},
      {"without a dot it is refused", "ana@example", TClassicOutcome::InvalidEmail, "", ""},
      {"an empty box changes nothing", "", TClassicOutcome::Finished, "", ""},
      {"blanks only count as empty", "   ", TClassicOutcome::Finished, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings file is deleted first so that one case's stored address can't reach the next
    // case.
    QFile::remove(QString::fromStdString(request_.SettingsPath));
    TClassicDialogModel model(request_, Settings(), {});
    model.SetEmail(c.typed);
    EXPECT_EQ(model.Send(), c.outcome);
    EXPECT_EQ(model.Finished(), c.outcome == TClassicOutcome::Finished);
    EXPECT_EQ(model.Reply().MailSender, c.mailSender);
    EXPECT_EQ(Settings().Email(), c.stored);
  }
}

// A refused address keeps the model unfinished. Cancel runs the same check and is refused too, so
// only a corrected address lets the dialog end.
TEST_F(ClassicTest, RefusedAddressKeepsTheDialogUntilCorrected) {
  TClassicDialogModel model(request_, Settings(), {});
  model.SetEmail("nobody");
  EXPECT_EQ(model.Send(), TClassicOutcome::InvalidEmail);
  EXPECT_EQ(model.Cancel(), TClassicOutcome::InvalidEmail) << "Escape finishes through the same check";
  model.SetEmail("some@body.net");
  EXPECT_EQ(model.Send(), TClassicOutcome::Finished);
  EXPECT_EQ(model.Reply().MailSender, "some@body.net");
}

// A stored address is offered as the initial text and, if left untouched, becomes the sender even
// for DontSend.
TEST_F(ClassicTest, StoredAddressIsOfferedAndUsed) {
  ASSERT_TRUE(Settings().SetEmail("old@example.org"));
  TClassicDialogModel model(request_, Settings(), {});
  EXPECT_EQ(model.InitialEmail(), "old@example.org");
  EXPECT_EQ(model.DontSend(), TClassicOutcome::Finished);
  EXPECT_EQ(model.Reply().MailSender, "old@example.org");
}

// With MailClientDelivery there is no address box. The stored invalid address is then neither
// checked nor used as sender, and the settings keep it.
TEST_F(ClassicTest, AHiddenAddressBoxNeverHoldsTheDialog) {
  ASSERT_TRUE(Settings().SetEmail("broken"));
  request_.MailClientDelivery = true;  // no e-mail row
  TClassicDialogModel model(request_, Settings(), {});
  EXPECT_EQ(model.Send(), TClassicOutcome::Finished);
  EXPECT_EQ(model.Reply().MailSender, "");
  EXPECT_EQ(Settings().Email(), "broken");
}

// --- commands and flags ---------------------------------------------------------------

struct TCommandCase {
  const char* name;
  // Adjusts this case's copy of the request before the model is built.
  std::function<void(TDialogRequest&)> configure;
  std::function<TClassicOutcome(TClassicDialogModel&)> command;
  // The expected reply flags after the command.
  bool sendChosen, cancelled, exitRequested;
  TDialogWindow next;
};

// Send sets SendChosen even when it wasn't preset. DontSend clears it only while the send question
// is shown. Cancel clears it and marks the reply cancelled, and Close keeps the preset. The link
// keeps the preset and asks for the detailed window. A checked exit box sets ExitRequested on
// DontSend but not on Cancel, and unchecking it undoes the request.
const TCommandCase CommandCases[] = {
    {"send", [](TDialogRequest&) {}, [](TClassicDialogModel& m) { return m.Send(); }, true, false, false,
     TDialogWindow::None},
    {"send when it was not preset", [](TDialogRequest& r) { r.SendChosen = false; },
     [](TClassicDialogModel& m) { return m.Send(); }, true, false, false, TDialogWindow::None},
    {"don't send", [](TDialogRequest&) {}, [](TClassicDialogModel& m) { return m.DontSend(); }, false, false, false,
     TDialogWindow::None},
    {"OK without the send question keeps the preset",
     [](TDialogRequest& r) { SetOption(r, dz::OptShowSendOption, false); },
     [](TClassicDialogModel& m) { return m.DontSend(); }, true, false, false, TDialogWindow::None},
    {"Escape or the close box cancels", [](TDialogRequest&) {}, [](TClassicDialogModel& m) { return m.Cancel(); },
     false, true, false, TDialogWindow::None},
    {"a close request keeps the preset", [](TDialogRequest&) {}, [](TClassicDialogModel& m) { return m.Close(); },
     true, false, false, TDialogWindow::None},
    {"the link hands over to the detailed dialog", [](TDialogRequest&) {},
     [](TClassicDialogModel& m) { return m.LinkClicked(); }, true, false, false, TDialogWindow::Detailed},
    {"exit box checked, then don't send", [](TDialogRequest&) {},
     [](TClassicDialogModel& m) {
       m.SetExitChecked(true);
       return m.DontSend();
     },
     false, false, true, TDialogWindow::None},
    {"exit box checked, then Escape", [](TDialogRequest&) {},
     [](TClassicDialogModel& m) {
       m.SetExitChecked(true);
       return m.Cancel();
     },
     false, true, false, TDialogWindow::None},
    {"exit box checked, then unchecked", [](TDialogRequest&) {},
     [](TClassicDialogModel& m) {
       m.SetExitChecked(true);
       m.SetExitChecked(false);
       return m.Send();
     },
     true, false, false, TDialogWindow::None},
};

TEST_F(ClassicTest, CommandsSetTheReplyFlags) {
  for (const auto& c : CommandCases) {
    SCOPED_TRACE(c.name);
    // Each case configures its own copy, so one case's changes can't affect later ones.
    TDialogRequest request = request_;
    c.configure(request);
    TClassicDialogModel model(request, Settings(), {});
    EXPECT_EQ(c.command(model), TClassicOutcome::Finished);
    EXPECT_TRUE(model.Finished());
    const auto& reply = model.Reply();
    EXPECT_EQ(reply.SendChosen, c.sendChosen);
    EXPECT_EQ(reply.DialogCancelled, c.cancelled);
    EXPECT_EQ(reply.ExitRequested, c.exitRequested);
    EXPECT_EQ(reply.NextWindow, c.next);
  }
}

// Help calls the handler once with CustomButton and a cleared flag, and the handler's return value
// decides between finishing and staying. Without a handler Help always stays.
TEST_F(ClassicTest, HelpAsksTheProgramWhetherToClose) {
  for (bool close : {false, true}) {
    std::vector<std::pair<dz::TDialogEventKind, bool>> raised;
    TClassicDialogModel model(request_, Settings(), [&](dz::TDialogEventKind kind, bool flag) {
      raised.emplace_back(kind, flag);
      return close;
    });
    EXPECT_EQ(model.Help(), close ? TClassicOutcome::Finished : TClassicOutcome::Stay);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].first, dz::TDialogEventKind::CustomButton);
    EXPECT_FALSE(raised[0].second) << "the close flag starts cleared";
    EXPECT_EQ(model.Finished(), close);
  }
  TClassicDialogModel noHandlers(request_, Settings(), {});
  EXPECT_EQ(noHandlers.Help(), TClassicOutcome::Stay);
}

// The steps text is offered as given. When finished, the reply holds it with leading and trailing
// blanks and newlines removed.
TEST_F(ClassicTest, StepsTextIsTrimmed) {
  request_.UserStepsText = "opened the report";
  TClassicDialogModel model(request_, Settings(), {});
  EXPECT_EQ(model.InitialSteps(), "opened the report");
  model.SetSteps("\n  clicked Save twice \n\n");
  model.Close();
  EXPECT_EQ(model.Reply().UserStepsText, "clicked Save twice");
}

// --- the real dialog --------------------------------------------------------------------

class ClassicDialogTest : public ClassicTest {
 protected:
  // Shows a real dialog and waits until it is exposed and painted. Error boxes are captured in
  // errors_ unless the caller's environment already supplies ShowError, so no modal window blocks
  // the test.
  std::unique_ptr<dz::TClassicDialog> Open(dz::TRaiseDialogEvent raise = {}, dz::TDialogEnvironment env = {}) {
    if (!env.ShowError)
      env.ShowError = [this](QWidget*, const QString& caption, const QString& text) { errors_.emplace_back(caption, text); };
    auto dialog = std::make_unique<dz::TClassicDialog>(request_, std::move(raise), std::move(env));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Nobody answers a window before seeing it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->Painted(); }, 2000));
    return dialog;
  }
  std::vector<std::pair<QString, QString>> errors_;
};

// Each widget sits at the rectangle computed by the dialog's Layout and shows the stored steps and
// address. The exit box and the help button stay hidden when not requested. Send is the default
// button, and without OptStayOnTop the window is not kept on top.
TEST_F(ClassicDialogTest, ShowsTheLayoutsRowsAndTheStoredValues) {
  ASSERT_TRUE(Settings().SetEmail("ana@example.com"));
  request_.UserStepsText = "typed before";
  request_.LogUserSteps = true;
  SetOption(request_, dz::OptShowDetailsButton);
  auto d = Open();
  const auto& l = d->Layout();
  EXPECT_EQ(d->windowTitle(), "Oops");
  EXPECT_EQ(d->size(), l.Client);
  EXPECT_EQ(d->HeaderLabel()->text(), "Sorry.");
  EXPECT_EQ(d->MessageLabel()->text(), "Boom.");
  EXPECT_EQ(d->MessageLabel()->geometry(), l.Message.Rect);
  EXPECT_EQ(d->Link()->geometry(), l.Link.Rect);
  EXPECT_EQ(d->StepsBox()->geometry(), l.StepsBox.Rect);
  EXPECT_EQ(d->StepsBox()->toPlainText(), "typed before");
  EXPECT_EQ(d->EmailBox()->geometry(), l.EmailBox.Rect);
  EXPECT_EQ(d->EmailBox()->text(), "ana@example.com");
  EXPECT_EQ(d->SendButton()->geometry(), l.Send.Rect);
  EXPECT_EQ(d->DontSendButton()->text(), "&Don't Send");
  EXPECT_FALSE(d->ExitBox()->isVisible());
  EXPECT_FALSE(d->HelpButton()->isVisible());
  EXPECT_TRUE(d->SendButton()->isDefault());
  EXPECT_FALSE(d->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Without MailDelivery the Send button is hidden and disabled. The other button reads &OK, becomes
// the default and takes focus, so Return finishes with the preset SendChosen.
TEST_F(ClassicDialogTest, WithoutTheSendQuestionOkIsTheDefaultAndHasTheFocus) {
  request_.MailDelivery = false;
  auto d = Open();
  EXPECT_FALSE(d->SendButton()->isVisible());
  EXPECT_FALSE(d->SendButton()->isEnabled());
  EXPECT_EQ(d->DontSendButton()->text(), "&OK");
  EXPECT_TRUE(d->DontSendButton()->isDefault());
  // The focus widget is only reported for the active window, so the dialog is activated before the
  // wait.
  QApplication::setActiveWindow(d.get());
  QTRY_COMPARE(QApplication::focusWidget(), d->DontSendButton());
  QTest::keyClick(d->DontSendButton(), Qt::Key_Return);
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(d->Reply().SendChosen) << "OK keeps the preset when nothing was asked";
}

TEST_F(ClassicDialogTest, CentredInTheWorkAreaAndOnTopWhenAsked) {
  request_.WorkLeft = 1000;
  request_.WorkTop = 100;
  request_.WorkWidth = 1000;
  request_.WorkHeight = 700;
  SetOption(request_, dz::OptStayOnTop);
  // Placement happens in the constructor, with no show needed. For example, x = 1000 + (1000 -
  // 419) / 2 = 1290 by integer division, and y centres the outer layout height in the 700-high
  // work area below 100.
  dz::TClassicDialog d(request_, {});
  EXPECT_EQ(d.pos(), QPoint(1000 + (1000 - 419) / 2, 100 + (700 - d.Layout().Outer.height()) / 2));
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
}

struct TViewCommandCase {
  // Names the way out, and act performs it on the shown dialog.
  const char* name;
  std::function<void(dz::TClassicDialog&)> act;
  bool sendChosen, cancelled;
  TDialogWindow next;
};

// Every way out hides the dialog, reports it painted, raises no error box and sets the same flags
// as the matching model command. Escape in any widget cancels, as does the window system's close
// box. A program close() keeps the preset.
TEST_F(ClassicDialogTest, EveryWayOutClosesWithItsFlags) {
  const TViewCommandCase cases[] = {
      {"send button", [](dz::TClassicDialog& d) { QTest::mouseClick(d.SendButton(), Qt::LeftButton); }, true, false,
       TDialogWindow::None},
      {"don't-send button", [](dz::TClassicDialog& d) { QTest::mouseClick(d.DontSendButton(), Qt::LeftButton); },
       false, false, TDialogWindow::None},
      {"Escape in the steps box", [](dz::TClassicDialog& d) { QTest::keyClick(d.StepsBox(), Qt::Key_Escape); }, false,
       true, TDialogWindow::None},
      {"Escape in the message", [](dz::TClassicDialog& d) { QTest::keyClick(d.MessageLabel(), Qt::Key_Escape); },
       false, true, TDialogWindow::None},
      {"the close box",
       [](dz::TClassicDialog& d) {
         QCloseEvent close;
         // The spontaneous mark is what tells this close apart from d.close(). That makes it
         // cancel and not keep the preset.
         QSpontaneKeyEvent::setSpontaneous(&close);
         qApp->notify(&d, &close);  // as the window system delivers it: spontaneous
       },
       false, true, TDialogWindow::None},
      {"a close request from the program", [](dz::TClassicDialog& d) { d.close(); }, true, false, TDialogWindow::None},
      {"the link", [](dz::TClassicDialog& d) { QTest::mouseClick(d.Link(), Qt::LeftButton); }, true, false,
       TDialogWindow::Detailed},
  };
  // Turns on the optional rows so the steps box and the link used by the cases are present.
  request_.LogUserSteps = true;
  SetOption(request_, dz::OptShowDetailsButton);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Open();
    c.act(*d);
    EXPECT_FALSE(d->isVisible());
    const auto reply = d->Reply();
    EXPECT_EQ(reply.SendChosen, c.sendChosen);
    EXPECT_EQ(reply.DialogCancelled, c.cancelled);
    EXPECT_EQ(reply.NextWindow, c.next);
    EXPECT_TRUE(reply.DialogPainted);
    EXPECT_TRUE(errors_.empty());
  }
}

// A bad address on Send shows one error with the request's caption and text, and the dialog stays
// open. After clearing the box and typing a padded valid address, Send closes the dialog, trims
// and stores the address, and raises no further error.
TEST_F(ClassicDialogTest, InvalidAddressShowsTheMessageAndStaysOpen) {
  auto d = Open();
  QTest::keyClicks(d->EmailBox(), "ana at example");
  QTest::mouseClick(d->SendButton(), Qt::LeftButton);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], std::make_pair(QString("Bad."), QString("No mail.")));
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->Model().Finished());

  d->EmailBox()->clear();
  QTest::keyClicks(d->EmailBox(), " ana@example.com ");
  QTest::mouseClick(d->SendButton(), Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->Reply().MailSender, "ana@example.com");
  EXPECT_EQ(Settings().Email(), "ana@example.com");
  EXPECT_EQ(errors_.size(), 1u);
}

// With no texts, the error falls back to built-in English strings. DontSend goes through the same
// address check as Send.
TEST_F(ClassicDialogTest, InvalidAddressUsesTheDefaultEnglishTexts) {
  request_.Texts.clear();
  auto d = Open();
  QTest::keyClicks(d->EmailBox(), "nobody");
  QTest::mouseClick(d->DontSendButton(), Qt::LeftButton);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], std::make_pair(QString("Error."), QString("Invalid email.")));
}

// The handler sees CustomButton with a cleared flag on each click. Returning false keeps the
// dialog shown. Returning true closes it without cancelling and without a next window.
TEST_F(ClassicDialogTest, HelpButtonRaisesTheCustomButtonEvent) {
  SetOption(request_, dz::OptShowHelpButton);
  bool closeAnswer = false;
  int raised = 0;
  auto d = Open([&](dz::TDialogEventKind kind, bool flag) {
    EXPECT_EQ(kind, dz::TDialogEventKind::CustomButton);
    EXPECT_FALSE(flag);
    ++raised;
    return closeAnswer;
  });
  ASSERT_TRUE(d->HelpButton()->isVisible());
  QTest::mouseClick(d->HelpButton(), Qt::LeftButton);
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(d->isVisible());
  closeAnswer = true;
  QTest::mouseClick(d->HelpButton(), Qt::LeftButton);
  EXPECT_EQ(raised, 2);
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(d->Reply().DialogCancelled);
  EXPECT_EQ(d->Reply().NextWindow, TDialogWindow::None);
}

TEST_F(ClassicDialogTest, ExitBoxAsksToEndTheProgram) {
  request_.ExitButtonAction = 1;
  request_.FailureCount = 5;
  auto d = Open();
  ASSERT_TRUE(d->ExitBox()->isVisible());
  EXPECT_EQ(d->ExitBox()->text(), "Terminate.");
  // The click lands 5 pixels from the left edge at mid height, not at the widget's centre.
  QTest::mouseClick(d->ExitBox(), Qt::LeftButton, {}, QPoint(5, d->ExitBox()->height() / 2));
  ASSERT_TRUE(d->ExitBox()->isChecked());
  // With the box checked, DontSend puts ExitRequested in the reply.
  QTest::mouseClick(d->DontSendButton(), Qt::LeftButton);
  EXPECT_TRUE(d->Reply().ExitRequested);
}

// Once the auto-close count reaches 2, a key press in the steps box resets it to 0 and the dialog
// stays. When the count runs out, the dialog closes as a close request, keeping SendChosen and the
// typed steps.
TEST_F(ClassicDialogTest, AutoClosesAfterItsSecondsAndKeyPressesRestartTheCount) {
  request_.DialogAutoCloseSeconds = 6;
  request_.LogUserSteps = true;
  auto d = Open({}, dztest::FastEnvironment(30));
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->Guard().AutoClose().Count() >= 2; }, 2000));
  QTest::keyClick(d->StepsBox(), Qt::Key_X);
  EXPECT_EQ(d->Guard().AutoClose().Count(), 0);
  EXPECT_TRUE(d->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 2000);
  const auto reply = d->Reply();
  EXPECT_FALSE(reply.DialogCancelled) << "auto-close is a close request, not Escape";
  EXPECT_TRUE(reply.SendChosen);
  EXPECT_EQ(reply.UserStepsText, "x");
  EXPECT_TRUE(reply.DialogPainted);
}

TEST_F(ClassicDialogTest, ADialogNeverPaintedClosesAsUnshown) {
  // Without painting, the guard closes the dialog by itself, reporting DialogPainted false and no
  // next window.
  auto env = dztest::FastEnvironment(1000, 50);
  env.ShowError = [this](QWidget*, const QString& caption, const QString& text) { errors_.emplace_back(caption, text); };
  ASSERT_TRUE(Settings().SetEmail("broken"));  // would hold a shown dialog open
  dz::TClassicDialog d(request_, {}, env);
  dztest::TPaintBlocker blocker(&d);
  d.show();
  QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 2000);
  EXPECT_FALSE(d.Reply().DialogPainted);
  EXPECT_EQ(d.Reply().NextWindow, TDialogWindow::None);
  // No error box appears despite the invalid stored address, so closing an unpainted dialog skips
  // the address check.
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
