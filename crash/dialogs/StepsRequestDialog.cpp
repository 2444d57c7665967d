/*
 * Builds the steps request window from a precomputed layout and keeps the model's text in step
 * with the edit box. OK, Escape, the close box and the guard's own close all end in Finish, so the
 * model records the trimmed text before the dialog ends as Accepted. The guard's second callback
 * is the only path that abandons, leaving the text unchanged, and rejects. Reply joins the model's
 * reply with whether the guard saw the window painted.
 */
#include "dialogs/StepsRequestDialog.h"

#include "dialogs/OwnCaption.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace dz {

TStepsRequestDialog::TStepsRequestDialog(const TDialogRequest& request, TDialogEnvironment environment)
    : environment_(std::move(environment)), model_(request) {
  const TDialogFonts fonts = environment_.FontsOrSystem();
  // The layout is measured with the same message font the widgets get below, so the measured
  // prompt height fits the label.
  layout_ = TStepsRequestLayout::Compute(request, TTextMeasure::FromFont(fonts.Message), environment_.Metrics);

  setWindowTitle(layout_.Title);
  setFont(fonts.Message);
  ApplyStayOnTop(this, request);
  if (HasOption(request, OptOwnColours)) {
    // The dialogs' own background instead of the system's.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(212, 208, 200));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
  }

  prompt_ = new QLabel(layout_.Prompt, this);
  prompt_->setFont(fonts.Message);
  prompt_->setTextFormat(Qt::PlainText);
  prompt_->setWordWrap(true);
  prompt_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  prompt_->setGeometry(layout_.PromptRect);
  steps_ = new QPlainTextEdit(this);
  steps_->setFont(fonts.Fixed);
  steps_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  steps_->setTabChangesFocus(true);
  steps_->setPlainText(model_.InitialSteps());
  steps_->setGeometry(layout_.TextRect);
  ok_ = new QPushButton(layout_.ButtonText, this);
  ok_->setFont(fonts.Message);
  ok_->setGeometry(layout_.ButtonRect);
  ok_->setAutoDefault(false);
  // The OK button is the dialog's default and does not take that role from focus.
  ok_->setDefault(true);
  steps_->setFocus();

  // Each edit is copied into the model at once, so any later exit, the guard's included, sees the
  // current text.
  connect(steps_, &QPlainTextEdit::textChanged, this, [this] { model_.SetSteps(steps_->toPlainText()); });
  connect(ok_, &QPushButton::clicked, this, [this] { Finish(); });

  setFixedSize(layout_.Client);
  if (HasOption(request, OptOwnColours))
    ApplyOwnCaption(this, environment_.Metrics.CaptionHeight, environment_.Metrics.FrameWidth);
  move(CentredIn(RequestWorkArea(request), layout_.Outer));

  // The guard is created last, once the widgets and geometry are set. Its first callback finishes
  // normally; the second abandons the model so the text is not replaced, then rejects.
  guard_ = new TDialogGuard(
      this, request, environment_.Timings, [this] { Finish(); },
      [this] {
        model_.Abandon();
        done(QDialog::Rejected);
      });
}

TDialogReply TStepsRequestDialog::Reply() const {
  TDialogReply reply = model_.Reply();
  // guard_ is always set by the constructor, so it is read here without a check.
  reply.DialogPainted = guard_->Painted();
  return reply;
}

void TStepsRequestDialog::Finish() {
  // After Abandon the model is already finished, so its text is not overwritten; the dialog still
  // closes.
  if (!model_.Finished()) model_.Finish();
  done(QDialog::Accepted);
}

// A close request while unfinished is refused and rerouted through Finish, which records the text
// and ends the dialog. Once finished, the close is let through.
void TStepsRequestDialog::closeEvent(QCloseEvent* event) {
  if (model_.Finished()) {
    event->accept();
    return;
  }
  event->ignore();
  Finish();
}

// Escape keeps the text and ends Accepted, the same as OK.
void TStepsRequestDialog::reject() { Finish(); }

}  // namespace dz
