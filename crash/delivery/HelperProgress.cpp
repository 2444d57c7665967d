/*
 * Shows send progress in a window run by a separate dialog helper process over one descriptor.
 * Open starts the helper, sends the window request, then polls in slices until a reply says the
 * window was painted, the helper ended or the bound ran out. Every public member takes the one
 * mutex. Each failure goes through Fail, which records why and leaves channel_ at -1, so later
 * writes do nothing.
 */
#include "delivery/HelperProgress.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "capture/options/OptionTypes.h"
#include "output/DialogClient.h"

namespace dz {

namespace {
constexpr int TextSendCaption = 110;  // the window's caption in the options' text table
constexpr int WaitSliceMs = 50;        // how often a wait looks whether the helper has ended
constexpr int FrameReadWaitMs = 1000;

// Each flag sets its own bit. A caption grows the text table to 111 entries so that only index 110
// holds it.
TDialogRequest WindowRequest(const TProgressWindowRequest& request) {
  TDialogRequest q;
  q.Window = TDialogWindow::Progress;
  q.ProgressModal = request.Modal;
  if (request.StayOnTop) q.DialogOptionBits |= 1u << unsigned(TDialogOption::StayOnTop);
  if (request.OwnColours) q.DialogOptionBits |= 1u << unsigned(TDialogOption::OwnColours);
  if (!request.Caption.empty()) {  // else the helper's own wording
    q.Texts.resize(TextSendCaption + 1);
    q.Texts[TextSendCaption] = request.Caption;
  }
  q.SettingsPath = request.SettingsPath;
  return q;
}
}  // namespace

THelperProgressDisplay::THelperProgressDisplay(std::string helper, THelperProgressBounds bounds)
    : helper_(std::move(helper)), bounds_(bounds) {}

THelperProgressDisplay::~THelperProgressDisplay() { Close(); }

bool THelperProgressDisplay::Open(const TProgressWindowRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // CloseLocked rather than Close, because Open already holds the mutex and Close would lock it
  // again.
  CloseLocked();  // a window still up from before ends first
  error_ = NoVisibleDisplayReason();
  if (!error_.empty()) return false;
  const std::string helper = helper_.empty() ? FindDialogHelper() : helper_;
  if (helper.empty()) {
    error_ = "the dialog helper dzdialog was found neither beside the program nor in $DZDIALOG_PATH";
    return false;
  }
  process_ = std::make_unique<TDialogHelperProcess>();
  if (!process_->Start(helper, channel_, error_)) {
    process_.reset();
    // channel_ goes back to -1 whatever Start left in it, since IsOpen and Send read -1 as no
    // window.
    channel_ = -1;
    return false;
  }
  if (!WriteDialogFrame(channel_, EncodeDialogRequest(WindowRequest(request)), bounds_.WriteWaitMs)) {
    Fail("the dialog helper did not take the progress window's request");
    return false;
  }
  // The helper answers once the window has been painted, or that it could not be shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds_.PaintedWaitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      Fail("the progress window was not shown in time");
      return false;
    }
    // Each poll waits the shorter of 50 ms and the time left, so a dead helper is noticed within
    // one slice; with 30 ms left, the poll waits 30 ms.
    if (!Readable(channel_, static_cast<int>(std::min<long long>(left, WaitSliceMs)))) {
      if (process_->Ended()) {
        Fail("the dialog helper ended before the progress window was shown");
        return false;
      }
      continue;
    }
    std::string body;
    // A readable channel gets up to a second to deliver the whole frame, which may run past the
    // painted bound.
    if (!ReadDialogFrame(channel_, body, FrameReadWaitMs)) {
      Fail("the dialog helper ended before the progress window was shown");
      return false;
    }
    const std::optional<TDialogMessage> message = DecodeDialogMessage(body);
    if (!message || message->Kind != TDialogMessageKind::Reply) {
      Fail("the dialog helper's answer could not be read");
      return false;
    }
    // Only the first frame is read: a reply without DialogPainted fails Open at once.
    if (!message->Reply.DialogPainted) {
      Fail("the progress window was never shown");
      return false;
    }
    return true;
  }
}

void THelperProgressDisplay::ShowStatus(const std::string& text) { Send({true, text, -1, false}); }

// For example, 150 is sent as 100 and -5 as 0.
void THelperProgressDisplay::ShowPosition(int position) { Send({false, {}, std::clamp(position, 0, 100), false}); }

void THelperProgressDisplay::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool THelperProgressDisplay::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_ >= 0;
}

pid_t THelperProgressDisplay::HelperPid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_ ? process_->Pid() : 0;
}

std::string THelperProgressDisplay::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void THelperProgressDisplay::Send(const TDialogProgress& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel_ < 0) return;
  // An ended helper is given up before the write, so no frame goes to a process that is gone.
  if (process_->Ended()) Fail("the dialog helper of the progress window has ended");
  else if (!WriteDialogFrame(channel_, EncodeDialogProgress(change), bounds_.WriteWaitMs))
    Fail("the dialog helper of the progress window stopped taking messages");
}

void THelperProgressDisplay::CloseLocked() {
  if (channel_ >= 0) {
    // The close message is best effort and its result is ignored. Stop then waits at most
    // EndWaitMs.
    WriteDialogFrame(channel_, EncodeDialogProgress({false, {}, -1, true}), bounds_.WriteWaitMs);
    close(channel_);  // the helper also ends on the channel's end
    channel_ = -1;
  }
  if (process_) {
    process_->Stop(bounds_.EndWaitMs);
    process_.reset();
  }
}

void THelperProgressDisplay::Fail(const std::string& why) {
  error_ = why;
  if (channel_ >= 0) {
    close(channel_);
    channel_ = -1;
  }
  if (process_) {
    process_->Stop(0);  // a helper given up is not waited for
    process_.reset();
  }
}

}  // namespace dz
