#pragma once
// Shared pieces of the dialog tests: fonts that measure predictably, a text table of
// one-line texts, and requests whose settings file lives in a temporary folder.
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/ClassicDialogModel.h"
#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogFrame.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/TextMeasure.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dztest {

// A font whose every character is `charWidth` pixels wide and whose lines are `height`.
inline dz::TTextMeasure FixedMeasure(int charWidth, int height) {
  return {[charWidth](const QString& text) { return int(text.size()) * charWidth; }, height};
}

// Message 6 px a character, bold 7, underline 6, all 13 high; the fixed font 8 x 15.
inline dz::TClassicMeasures TestMeasures() {
  return {FixedMeasure(6, 13), FixedMeasure(7, 13), FixedMeasure(6, 13), FixedMeasure(8, 15)};
}

// A text table whose dialog texts are short, so every label is one line in the test
// measures.
inline std::vector<std::string> ShortTexts() {
  std::vector<std::string> texts(158);
  texts[dz::TextErrorCaption] = "Bad.";
  texts[dz::TextErrorOccurred] = "Oops";
  texts[dz::TextOk] = "&OK";
  texts[dz::TextHelp] = "&Help";
  texts[dz::TextClassicHeadline] = "Sorry.";
  texts[dz::TextRestartApplication] = "Restart.";
  texts[dz::TextTerminateApplication] = "Terminate.";
  texts[dz::TextRequestHeadline] = "Tell us.";
  texts[dz::TextRequestText] = "Report.";
  texts[dz::TextLinkLeadIn] = " To see, ";
  texts[dz::TextClickHere] = "here.";
  texts[dz::TextStepsQuestion] = "Steps?";
  texts[dz::TextEmailLabel] = "Email:";
  texts[dz::TextSendErrorReport] = "&Send Error Report";
  texts[dz::TextDontSend] = "&Don't Send";
  texts[dz::TextStepsTitle] = "Ask";
  texts[dz::TextStepsPrompt] = "Steps:";
  texts[dz::TextStepsOk] = "&Fine";
  texts[dz::TextInvalidEmail] = "No mail.";
  return texts;
}

inline void SetOption(dz::TDialogRequest& request, dz::TDialogOption option, bool on = true) {
  if (on) request.DialogOptionBits |= 1u << unsigned(option);
  else request.DialogOptionBits &= ~(1u << unsigned(option));
}

// A request with the settings file in `dir`.
inline dz::TDialogRequest RequestIn(const QTemporaryDir& dir, dz::TDialogWindow window = dz::TDialogWindow::Classic) {
  dz::TDialogRequest request;
  request.Window = window;
  request.ExceptionMessage = "Boom.";
  request.SettingsPath = (dir.path() + QStringLiteral("/DidaziZez.ini")).toStdString();
  return request;
}

// Short timers, so auto-close and the paint check happen within a test.
inline dz::TDialogEnvironment FastEnvironment(int tickMs = 30, int paintCheckMs = 2000) {
  dz::TDialogEnvironment environment;
  environment.Timings.TickMs = tickMs;
  environment.Timings.PaintCheckMs = paintCheckMs;
  return environment;
}

// Swallows every paint event of one window (of every window when none is named), as a
// display that never shows it would.
class TPaintBlocker : public QObject {
 public:
  explicit TPaintBlocker(QWidget* window = nullptr) : window_(window) { qApp->installEventFilter(this); }
  ~TPaintBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Application filters run newest first: when a window is about to be shown, move in
    // front of the filters its dialog installed after this one.
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      qApp->removeEventFilter(this);
      qApp->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    return !window_ || widget->window() == window_;
  }

 private:
  QWidget* window_;
};

}  // namespace dztest

