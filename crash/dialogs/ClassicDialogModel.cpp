/*
 * Works out the classic dialog's layout and its reply without any widgets. Three predicates on the
 * request decide which optional rows appear, and Compute stacks the rows from top to bottom: each
 * step moves y down by the item's height plus a fixed gap, and the window and client sizes follow
 * from the final y. The model keeps the inputs the view pushes into it. Each command sets its own
 * reply fields and then calls Finish, which checks the address, stores it, copies the steps text
 * and the exit choice, and marks the model finished. After that, Finish returns Finished without
 * doing anything, although later commands still write their own fields first.
 */
#include "dialogs/ClassicDialogModel.h"

#include <algorithm>

namespace dz {

bool ClassicSendOptionShown(const TDialogRequest& request) {
  return (request.MailDelivery || request.WebDelivery) && !request.Duplicate && HasOption(request, OptShowSendOption);
}

bool ClassicExitBoxShown(const TDialogRequest& request) {
  // For example, with ErrorsBeforeExitButton 2, the box first appears on the third failure.
  return request.ExitButtonAction != 0 && request.FailureCount > request.ErrorsBeforeExitButton;
}

bool ClassicEmailShown(const TDialogRequest& request) {
  // Web delivery brings the address row back even when the user's mail program is also a delivery
  // route.
  return ClassicSendOptionShown(request) && (!request.MailClientDelivery || request.WebDelivery);
}

TClassicMeasures TClassicMeasures::FromFonts(const TDialogFonts& fonts) {
  return {TTextMeasure::FromFont(fonts.Message), TTextMeasure::FromFont(fonts.Bold),
          TTextMeasure::FromFont(fonts.Underline), TTextMeasure::FromFont(fonts.Fixed)};
}

TClassicDialogLayout TClassicDialogLayout::Compute(const TDialogRequest& request, const TClassicMeasures& m,
                                                   const TDialogMetrics& metrics) {
  const TDialogTexts texts(request);
  TClassicDialogLayout l;
  l.SendOptionShown = ClassicSendOptionShown(request);
  const int border = metrics.BorderHeight;

  // A label at (8, y) across the row: its wrapped height + 1.
  auto place = [](TLayoutItem& item, const QString& text, const TTextMeasure& font, int y, int width = RowWidth) {
    item.Visible = true;
    item.Text = text;
    item.Rect = QRect(Left, y, width, WrappedTextHeight(text, font, width) + 1);
    return item.Rect.height();
  };

  // 1. The headline, vertically centred in the white band.
  place(l.Header, texts.Text(TextClassicHeadline), m.Bold, 0, HeaderWidth);
  // A header 33 pixels tall gets top (51 − 33) / 2 = 9.
  l.Header.Rect.moveTop((BandHeight - l.Header.Rect.height()) / 2);

  // 2. The exception message.
  int y = 59;
  // The message starts at 59, which is 8 pixels below the 51-pixel band.
  y += place(l.Message, DialogString(request.ExceptionMessage), m.Message, y);

  // 3. The restart / terminate box.
  if (ClassicExitBoxShown(request)) {
    y += 10;
    // Action 1 terminates the application; any other nonzero action restarts it.
    const int text = request.ExitButtonAction == 1 ? TextTerminateApplication : TextRestartApplication;
    y += place(l.ExitBox, texts.Text(text), m.Message, y);
  }

  // 4. The request to send.
  if (l.SendOptionShown) {
    y += 10;
    y += place(l.RequestHeadline, texts.Text(TextRequestHeadline), m.Bold, y) + 2;
    y += place(l.RequestText, texts.Text(TextRequestText), m.Message, y);
  }

  // 5. The lead-in and the link to the detailed dialog right after it.
  if (HasOption(request, OptShowDetailsButton)) {
    y += 12;
    // The trim and the single space put exactly one space before the link. The lead-in label is
    // then narrowed to its measured width, so the link starts at Left + leadWidth; y moves down by
    // the lead-in's height only.
    const QString lead = texts.Text(TextLinkLeadIn).trimmed() + QLatin1Char(' ');
    const int leadWidth = m.Message.Width(lead);
    const int leadHeight = place(l.LinkLeadIn, lead, m.Message, y);
    l.LinkLeadIn.Rect.setWidth(leadWidth);
    const QString link = texts.Text(TextClickHere);
    l.Link = {true, QRect(leadWidth + Left, y, m.Underline.Width(link), WrappedTextHeight(link, m.Underline, HeaderWidth)),
              link};
    y += leadHeight;
  }

  // 6. The steps question and box.
  if (request.LogUserSteps) {
    y += 12;
    y += place(l.StepsLabel, texts.Text(TextStepsQuestion), m.Message, y) + 2;
    const int boxHeight = 8 * border + 4 * m.Fixed.Height;
    l.StepsBox = {true, QRect(Left, y, RowWidth, boxHeight), {}};
    // Moving down by boxHeight − 4 means the next row's gap of 12 starts it 8 pixels below the
    // box.
    y += boxHeight - 4;
  }

  // 7. The e-mail box, its label before it on the same line.
  if (ClassicEmailShown(request)) {
    y += 12;
    const QString label = texts.Text(TextEmailLabel) + QLatin1Char(' ');
    const int labelWidth = m.Message.Width(label);
    // The box starts after the label and ends at the row's right edge. The label is moved down by
    // 4 × border so its text lines up with the text inside the box.
    l.EmailBox = {true, QRect(labelWidth + Left, y, RowWidth - labelWidth, m.Message.Height + 8 * border), {}};
    y += 4 * border;
    y += place(l.EmailLabel, label, m.Message, y);
    l.EmailLabel.Rect.setWidth(labelWidth);
  }

  // 8. The buttons: Help on the left, Send and Don't Send ending at the row's right edge.
  y += 12;
  l.ButtonHeight = 4 * border + m.Message.Height + 6;
  auto buttonWidth = [&](const QString& caption) {
    // Mnemonic markers are removed before measuring, and no button is narrower than 75.
    return std::max(MinButtonWidth, m.Message.Width(WithoutMnemonic(caption)) + 4 * border + 16);
  };
  const QString help = texts.Text(TextHelp), send = texts.Text(TextSendErrorReport), dontSend = texts.Text(TextDontSend);
  // "Don't Send" is shown only when sending was already chosen and the question is on screen;
  // otherwise the caption is OK.
  const QString dontSendCaption = request.SendChosen && l.SendOptionShown ? dontSend : texts.Text(TextOk);
  l.Help = {HasOption(request, OptShowHelpButton), QRect(Left, y, buttonWidth(help), l.ButtonHeight), help};
  l.DontSend = {true, QRect(Left + RowWidth - buttonWidth(dontSend), y, buttonWidth(dontSendCaption), l.ButtonHeight),
                dontSendCaption};
  l.Send = {l.SendOptionShown,
            QRect(RowWidth - buttonWidth(dontSend) - buttonWidth(send), y, buttonWidth(send), l.ButtonHeight), send};

  // 9. The window.
  l.Outer = QSize(WindowWidth, metrics.FrameHeight + l.ButtonHeight + metrics.CaptionHeight + y + 10);
  l.Client = QSize(l.Outer.width() - 2 * metrics.FrameWidth,
                   l.Outer.height() - metrics.CaptionHeight - 2 * metrics.FrameHeight);
  return l;
}

TClassicDialogModel::TClassicDialogModel(const TDialogRequest& request, TDialogSettings settings,
                                         TRaiseDialogEvent raiseEvent)
    : request_(request),
      settings_(std::move(settings)),
      raiseEvent_(std::move(raiseEvent)),
      sendShown_(ClassicSendOptionShown(request)),
      emailShown_(ClassicEmailShown(request)),
      email_(settings_.Email()),
      steps_(DialogString(request.UserStepsText)),
      reply_(InitialReply(request)) {}

TClassicOutcome TClassicDialogModel::Send() {
  reply_.SendChosen = true;
  reply_.NextWindow = TDialogWindow::None;
  return Finish();
}

TClassicOutcome TClassicDialogModel::DontSend() {
  // With the question shown, SendChosen becomes false. With it hidden, SendChosen keeps the value
  // it started with.
  reply_.SendChosen = reply_.SendChosen && !sendShown_;
  reply_.NextWindow = TDialogWindow::None;
  return Finish();
}

TClassicOutcome TClassicDialogModel::Help() {
  // Without a callback, or when the callback returns false, the dialog stays open.
  const bool close = raiseEvent_ ? raiseEvent_(TDialogEventKind::CustomButton, false) : false;
  if (!close) return TClassicOutcome::Stay;
  reply_.NextWindow = TDialogWindow::None;
  return Finish();
}

TClassicOutcome TClassicDialogModel::Cancel() {
  reply_.SendChosen = false;
  reply_.DialogCancelled = true;
  return Close();
}

TClassicOutcome TClassicDialogModel::Close() {
  reply_.NextWindow = TDialogWindow::None;
  return Finish();
}

TClassicOutcome TClassicDialogModel::LinkClicked() {
  // Handing over to the detailed dialog still goes through Finish, so an invalid visible address
  // blocks it.
  reply_.NextWindow = TDialogWindow::Detailed;
  return Finish();
}

void TClassicDialogModel::Abandon() {
  reply_.NextWindow = TDialogWindow::None;
  // Finish is skipped: no address check, and neither the steps text nor the exit choice is copied.
  finished_ = true;
}

TClassicOutcome TClassicDialogModel::Finish() {
  if (finished_) return TClassicOutcome::Finished;
  const QString address = email_.trimmed();
  const bool valid = address.contains(QLatin1Char('@')) && address.contains(QLatin1Char('.'));
  if (valid) {
    reply_.MailSender = address.toStdString();
    settings_.SetEmail(address);
  } else if (!address.isEmpty() && emailShown_) {
    // Only a box the user can see and correct holds the dialog open; a hidden one (a
    // stored address that became unusable) is ignored.
    return TClassicOutcome::InvalidEmail;
  }
  reply_.UserStepsText = steps_.trimmed().toStdString();
  // ExitRequested that is already true stays true unless the dialog was cancelled; otherwise it
  // follows the exit box, and a cancel clears it.
  reply_.ExitRequested = reply_.ExitRequested ? !reply_.DialogCancelled : exitChecked_ && !reply_.DialogCancelled;
  finished_ = true;
  return TClassicOutcome::Finished;
}

}  // namespace dz
