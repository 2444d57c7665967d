/*
 * Builds the classic failure dialog's widgets from a precomputed layout and sends every user
 * action to the model, which decides whether the dialog stays open, shows an error box or closes.
 * The constructor creates the model first, then the layout from the request and fonts, then the
 * widgets, and Place positions each one and shows or hides it. Edits in the boxes are pushed into
 * the model as they happen, so its commands always see current values. Apply is the one place an
 * outcome is acted on; closeEvent and reject hand control to the model until it reports Finished.
 */
#include "dialogs/ClassicDialog.h"

#include "dialogs/DialogBitmaps.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "dialogs/ErrorMessageBox.h"

namespace dz {

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
    : QLabel(text, parent), onClick_(std::move(onClick)) {
  // Plain text keeps markup characters in the caption literal; the blue comes from the palette,
  // and the underline from the font the dialog sets.
  setCursor(Qt::PointingHandCursor);
  setTextFormat(Qt::PlainText);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(palette);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // The callback runs only for a left-button release inside the label, so pressing and then
  // dragging off it does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
}

namespace {

// Plain text keeps request-supplied strings such as the exception message from being read as rich
// text; `wrap` is false only for the single-line labels whose width the layout sets to their
// measured text.
QLabel* MakeLabel(QWidget* parent, const QFont& font, bool wrap = true) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// Puts a widget where the layout says, or hides it.
void Place(QWidget* widget, const TLayoutItem& item) {
  widget->setGeometry(item.Rect);
  widget->setVisible(item.Visible);
  // Enabled follows Visible, so an item the layout hides is also disabled.
  widget->setEnabled(item.Visible);
}

}  // namespace

TClassicDialog::TClassicDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent,
                               TDialogEnvironment environment)
    : environment_(std::move(environment)) {
  // Order matters: Texts() and every lambda below need model_, and every widget reads its text and
  // rectangle from layout_.
  model_ = std::make_unique<TClassicDialogModel>(request, TDialogSettings(ResolveSettingsPath(request.SettingsPath)),
                                                 std::move(raiseEvent));
  const TDialogFonts fonts = environment_.FontsOrSystem();
  layout_ = TClassicDialogLayout::Compute(request, TClassicMeasures::FromFonts(fonts), environment_.Metrics);
  const TDialogTexts& texts = model_->Texts();

  setWindowTitle(texts.Text(TextErrorOccurred));
  setFont(fonts.Message);
  ApplyStayOnTop(this, request);

  header_ = MakeLabel(this, fonts.Bold);
  header_->setText(layout_.Header.Text);
  message_ = MakeLabel(this, fonts.Message);
  message_->setText(layout_.Message.Text);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  exitBox_ = new QCheckBox(layout_.ExitBox.Text, this);
  exitBox_->setFont(fonts.Message);
  requestHeadline_ = MakeLabel(this, fonts.Bold);
  requestHeadline_->setText(layout_.RequestHeadline.Text);
  requestText_ = MakeLabel(this, fonts.Message);
  requestText_->setText(layout_.RequestText.Text);
  linkLeadIn_ = MakeLabel(this, fonts.Message, false);
  linkLeadIn_->setText(layout_.LinkLeadIn.Text);
  // If the layout leaves the link text empty, the click-here text is used; the link is still
  // hidden unless the details option placed it.
  link_ = new TLinkLabel(layout_.Link.Text.isEmpty() ? texts.Text(TextClickHere) : layout_.Link.Text, this,
                         [this] { Apply(model_->LinkClicked()); });
  link_->setFont(fonts.Underline);
  stepsLabel_ = MakeLabel(this, fonts.Message);
  stepsLabel_->setText(layout_.StepsLabel.Text);
  steps_ = new QPlainTextEdit(this);
  steps_->setFont(fonts.Fixed);
  steps_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  steps_->setTabChangesFocus(true);
  steps_->setPlainText(model_->InitialSteps());
  emailLabel_ = MakeLabel(this, fonts.Message, false);
  emailLabel_->setText(layout_.EmailLabel.Text);
  email_ = new QLineEdit(this);
  email_->setFont(fonts.Message);
  email_->setText(model_->InitialEmail());
  help_ = new QPushButton(layout_.Help.Text, this);
  dontSend_ = new QPushButton(layout_.DontSend.Text, this);
  send_ = new QPushButton(layout_.Send.Text, this);

  Place(header_, layout_.Header);
  Place(message_, layout_.Message);
  Place(exitBox_, layout_.ExitBox);
  Place(requestHeadline_, layout_.RequestHeadline);
  Place(requestText_, layout_.RequestText);
  Place(linkLeadIn_, layout_.LinkLeadIn);
  Place(link_, layout_.Link);
  Place(stepsLabel_, layout_.StepsLabel);
  Place(steps_, layout_.StepsBox);
  Place(emailLabel_, layout_.EmailLabel);
  Place(email_, layout_.EmailBox);
  Place(help_, layout_.Help);
  Place(dontSend_, layout_.DontSend);
  Place(send_, layout_.Send);

  // The send button is the default one; without the send question it is hidden and
  // don't-send (then "OK") takes its place and the focus.
  QPushButton* defaultButton = layout_.SendOptionShown ? send_ : dontSend_;
  // With auto-default off on all three buttons, Enter triggers only the button chosen below,
  // whichever one has focus.
  for (QPushButton* button : {help_, dontSend_, send_}) {
    button->setFont(fonts.Message);
    button->setAutoDefault(false);
  }
  defaultButton->setDefault(true);
  defaultButton->setFocus();

  // The boxes were filled before these connections exist, so their initial text does not go back
  // into the model, which already holds the same values from its constructor.
  connect(email_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->SetEmail(text); });
  connect(steps_, &QPlainTextEdit::textChanged, this, [this] { model_->SetSteps(steps_->toPlainText()); });
  connect(exitBox_, &QCheckBox::toggled, this, [this](bool checked) { model_->SetExitChecked(checked); });
  connect(send_, &QPushButton::clicked, this, [this] { Apply(model_->Send()); });
  connect(dontSend_, &QPushButton::clicked, this, [this] { Apply(model_->DontSend()); });
  connect(help_, &QPushButton::clicked, this, [this] { Apply(model_->Help()); });

  setFixedSize(layout_.Client);
  move(CentredIn(RequestWorkArea(request), layout_.Outer));

  // The abandon callback bypasses Apply: the model is marked finished and the dialog is rejected
  // at once, so no address check can keep it open.
  guard_ = new TDialogGuard(
      this, request, environment_.Timings, [this] { Apply(model_->Close()); },
      [this] {
        model_->Abandon();
        done(QDialog::Rejected);
      });
}

TClassicDialog::~TClassicDialog() = default;

TDialogReply TClassicDialog::Reply() const {
  TDialogReply reply = model_->Reply();
  // The painted flag comes from the guard at the time of the call and replaces whatever the
  // model's reply holds.
  reply.DialogPainted = guard_->Painted();
  return reply;
}

void TClassicDialog::Apply(TClassicOutcome outcome) {
  switch (outcome) {
    case TClassicOutcome::Stay:
      return;
    case TClassicOutcome::InvalidEmail: {
      const TDialogTexts& texts = model_->Texts();
      const QString caption = texts.Text(TextErrorCaption), text = texts.Text(TextInvalidEmail);
      // The environment's error hook is used when one is set; otherwise a message box is shown.
      // Either way the dialog stays open and focus returns to the address box.
      if (environment_.ShowError) environment_.ShowError(this, caption, text);
      else ShowErrorMessageBox(this, caption, text);
      email_->setFocus();
      return;
    }
    case TClassicOutcome::Finished:
      // A cancelled reply closes as Rejected; every other finished reply closes as Accepted.
      done(model_->Reply().DialogCancelled ? QDialog::Rejected : QDialog::Accepted);
      return;
  }
}

void TClassicDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The white band under the headline, framed in black, with the error symbol.
  const QRect band(0, 0, width(), TClassicDialogLayout::BandHeight);
  painter.fillRect(band, Qt::white);
  painter.setPen(Qt::black);
  // Shrinking the frame by one pixel keeps its right and bottom edges inside the widget.
  painter.drawRect(band.adjusted(0, 0, -1, -1));
  DrawTransparentBitmap(painter, DialogBitmap(TDialogBitmap::Error), 372, 9, 32, 32);
}

void TClassicDialog::closeEvent(QCloseEvent* event) {
  // Once the model has finished, the close goes ahead; until then the event is ignored and the
  // outcome of Apply decides, since a visible invalid address still keeps the dialog open.
  if (model_->Finished()) {
    event->accept();
    return;
  }
  // The window's close box cancels like Escape; a close request from the program itself
  // (not from the window system) closes the way the auto-close does.
  event->ignore();
  Apply(event->spontaneous() ? model_->Cancel() : model_->Close());
}

void TClassicDialog::reject() {
  if (model_->Finished()) {
    QDialog::reject();
    return;
  }
  // Cancel still runs the model's Finish, so Escape with an invalid address in a visible box shows
  // the error rather than closing.
  Apply(model_->Cancel());
}

}  // namespace dz
