/*
 * Turns the delivery channels' events into what the progress display shows. Request decides
 * whether a window comes up and keeps the options whose texts later calls use. Every other call
 * does nothing while no window is up. Positions only rise within one window, tracked in highest_,
 * and Close or a new Request ends that window.
 */
#include "transport/SendProgress.h"

#include <cmath>

#include "capture/options/DefaultTexts.h"

namespace dz {

void TSendProgress::Request(const TVaviroModuleOptions& o, bool modal, bool interactive, bool dialogUnavailable) {
  // Any window left from an earlier request is shut first, so up_ is false unless this request
  // opens a new one.
  Close();
  options_ = &o;
  messageNumber_ = messageCount_ = 0;
  // A new window starts from an empty bar: a position reached by an earlier window must
  // not freeze this one.
  highest_ = 0;
  const bool channel = o.MailDelivery() != TMailDelivery::None || o.WebDelivery() != TWebDelivery::None;
  // Any one of these conditions keeps the window away; up_ then stays false, so every later call
  // is silent.
  if (!display_ || !o.DeliveryOptions().Contains(TDeliveryOption::ShowProgressDialog) || !channel || !interactive ||
      dialogUnavailable)
    return;
  TProgressWindowRequest request;
  request.Modal = modal;
  request.OwnColours = o.DialogOptions().Contains(TDialogOption::OwnColours);
  request.StayOnTop = o.DialogOptions().Contains(TDialogOption::StayOnTop);
  request.Caption = Text(TProgressText::Caption);
  up_ = display_->Open(request);
}

void TSendProgress::SetStatus(const std::string& status) {
  if (up_) display_->ShowStatus(status);
}

void TSendProgress::SetStatusWithPrefix(const std::string& status) {
  if (!up_) return;
  display_->ShowStatus(Text(TProgressText::MessageWord) + " " + std::to_string(messageNumber_) + "/" +
                       std::to_string(messageCount_) + ": " + status);
}

void TSendProgress::SetPosition(int position) {
  // Example: after 40, a call with 30 is dropped, 40 passes again and 55 moves the bar on.
  if (!up_ || position < highest_) return;
  highest_ = position;
  display_->ShowPosition(position);
}

std::string TSendProgress::Text(TProgressText text) const {
  const int index = static_cast<int>(text);
  // Before any Request, the default table gives the text at the same index, e.g. 110 for Caption.
  return options_ ? options_->GetText(index) : std::string(DefaultTexts[static_cast<std::size_t>(index)]);
}

void TSendProgress::WebProgress(TUploadStage stage, std::uint64_t sent, std::uint64_t total) {
  switch (stage) {
    case TUploadStage::Connecting:
      SetPosition(0);
      SetStatus(Text(TProgressText::Connecting));
      break;
    case TUploadStage::Connected: SetStatus(Text(TProgressText::Connected)); break;
    case TUploadStage::Sending:
      SetStatus(Text(TProgressText::Sending));
      // Example: 3 of 8 bytes sent gives 37.5, rounded to 38; a zero total leaves the bar where it
      // is.
      if (total > 0) SetPosition(static_cast<int>(std::lround(static_cast<double>(sent) / static_cast<double>(total) * 100)));
      break;
    default: break;
  }
}

void TSendProgress::Close() {
  if (!up_) return;
  up_ = false;
  display_->Close();
}

}  // namespace dz
