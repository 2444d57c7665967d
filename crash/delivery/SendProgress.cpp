/*
 * Drives the progress window of one delivery. Request closes any earlier window, resets the
 * counters and the highest position, and opens a window only when a display exists, progress is
 * asked for, a mail or web channel is chosen, the run is interactive and the dialog is available.
 * Every status and position call does nothing while no window is up.
 */
#include "delivery/SendProgress.h"

#include <cmath>

namespace dz {

void TSendProgress::Request(const TVaviroModuleOptions& o, bool modal, bool interactive, bool dialogUnavailable) {
  Close();
  options_ = &o;
  messageNumber_ = messageCount_ = 0;
  // A new window starts from an empty bar: a position reached by an earlier window must
  // not freeze this one.
  highest_ = 0;
  const bool channel = o.MailDelivery() != TMailDelivery::None || o.WebDelivery() != TWebDelivery::None;
  if (!display_ || !o.DeliveryOptions().Contains(TDeliveryOption::ShowProgressDialog) || !channel || !interactive ||
      dialogUnavailable)
    return;
  TProgressWindowRequest request;
  request.Modal = modal;
  request.OwnColours = o.DialogOptions().Contains(TDialogOption::OwnColours);
  request.StayOnTop = o.DialogOptions().Contains(TDialogOption::StayOnTop);
  request.Caption = o.GetText(110);
  up_ = display_->Open(request);
}

void TSendProgress::SetStatus(const std::string& status) {
  if (up_) display_->ShowStatus(status);
}

void TSendProgress::SetStatusWithPrefix(const std::string& status) {
  if (!up_) return;
  // Shows "<word> n/m: status", with both counts zero after Request.
  const std::string word = options_ ? options_->GetText(111) : "Message";
  display_->ShowStatus(word + " " + std::to_string(messageNumber_) + "/" + std::to_string(messageCount_) + ": " +
                       status);
}

void TSendProgress::SetPosition(int position) {
  // The bar never moves back: 40 followed by 30 leaves 40 shown.
  if (!up_ || position < highest_) return;
  highest_ = position;
  display_->ShowPosition(position);
}

void TSendProgress::WebProgress(int kind, std::uint64_t sent, std::uint64_t total) {
  const auto text = [this](int index, const char* fallback) {
    return options_ ? options_->GetText(index) : std::string(fallback);
  };
  switch (kind) {
    case 0:
      SetPosition(0);
      SetStatus(text(114, "Connecting with server..."));
      break;
    case 1: SetStatus(text(115, "Connected with server.")); break;
    case 2:
      SetStatus(text(116, "Sending message..."));
      // For example 512 of 2048 bytes gives 25; a zero total leaves the position as it was.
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
