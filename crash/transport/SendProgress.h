#pragma once
// What the send progress window shows while a report goes out: the status line (with
// "Message n/m: " before it while mail messages are sent), and a bar position that never
// goes back within one window. The channels feed it; the display only shows it.
#include <cstdint>
#include <string>

#include "capture/options/ModuleOptions.h"
#include "transport/ProgressDisplay.h"

namespace dz {

// The options' texts the send progress window shows: their indices in the text table,
// whose default texts stand in before the window was asked with any options.
enum class TProgressText : int {
  Caption = 110,
  MessageWord = 111,  // "Message n/m: "
  ResolvingDns = 112,
  Login = 113,
  Connecting = 114,
  Connected = 115,
  Sending = 116,
  Sent = 117,
  SelectProject = 118,
  Searching = 119,
  Modifying = 120,
  Disconnecting = 121,
  Disconnected = 122,
};

// How far a web channel's upload has come (WebProgress).
enum class TUploadStage : int { Connecting = 0, Connected = 1, Sending = 2 };

class TSendProgress {
 public:
  // Without a display nothing is ever shown and every call is a no-op.
  explicit TSendProgress(IProgressDisplay* display = nullptr) : display_(display) {}
  TSendProgress(const TSendProgress&) = delete;
  TSendProgress& operator=(const TSendProgress&) = delete;
  ~TSendProgress() { Close(); }

  // Asks for the window: shown only with ShowProgressDialog, a delivery channel chosen, a
  // person at a desktop and the failure dialog not found unusable. Starts a new window's
  // position from 0.
  void Request(const TVaviroModuleOptions& o, bool modal, bool interactive, bool dialogUnavailable);
  bool Up() const { return up_; }

  void SetStatus(const std::string& status);
  // "Message n/m: " + status, with TProgressText::MessageWord as the word.
  void SetStatusWithPrefix(const std::string& status);
  void SetMessage(int number, int count) { messageNumber_ = number, messageCount_ = count; }
  // Ignored unless at least the highest position so far.
  void SetPosition(int position);
  void AddPosition(int delta) { SetPosition(highest_ + delta); }
  // Lets the bar start again from 0 (a tracker's new connection).
  void ResetPosition() { highest_ = 0; }
  int Position() const { return highest_; }
  // The web channels' progress: connecting (position 0), connected, sending.
  void WebProgress(TUploadStage stage, std::uint64_t sent, std::uint64_t total);
  void Close();
  // The text of the options the window was asked with (the default text before any).
  std::string Text(TProgressText text) const;

 private:
  IProgressDisplay* display_;
  const TVaviroModuleOptions* options_ = nullptr;
  bool up_ = false;
  int highest_ = 0;
  int messageNumber_ = 0, messageCount_ = 0;
};

}  // namespace dz
