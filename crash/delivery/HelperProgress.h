#pragma once
// The send progress window as a window of the dialog helper (dzdialog): Open starts the
// helper on its socket pair and waits, bounded, until the window has been painted; the
// status and position go over as Progress messages; Close ends the window and collects
// the helper. A helper that dies, hangs or never shows its window is given up at once and
// the delivery goes on without a progress display: no call blocks for more than its
// bound, and writes to a helper gone away fail without a signal. Called from the one
// thread that delivers; never from a signal handler.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "transport/ProgressDisplay.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

class TDialogHelperProcess;

// How long each wait on the helper may take at most.
struct THelperProgressBounds {
  int PaintedWaitMs = 5000;  // the helper starting and its window painted
  int WriteWaitMs = 500;     // a helper that stopped reading
  int EndWaitMs = 2000;      // the helper ending after the close message
};

class THelperProgressDisplay : public IProgressDisplay {
 public:
  // `helper` empty: FindDialogHelper's.
  explicit THelperProgressDisplay(std::string helper = {}, THelperProgressBounds bounds = {});
  ~THelperProgressDisplay() override;
  THelperProgressDisplay(const THelperProgressDisplay&) = delete;
  THelperProgressDisplay& operator=(const THelperProgressDisplay&) = delete;

  bool Open(const TProgressWindowRequest& request) override;
  void ShowStatus(const std::string& text) override;
  void ShowPosition(int position) override;
  void Close() override;

  // Whether a window is up (as far as this side knows), the helper's process id while
  // one runs (0 otherwise), and why the last Open or write failed.
  bool IsOpen() const;
  pid_t HelperPid() const;
  std::string LastError() const;

 private:
  void Send(const TDialogProgress& change);
  void CloseLocked();
  void Fail(const std::string& why);

  std::string helper_;
  THelperProgressBounds bounds_;
  mutable std::mutex mutex_;
  std::unique_ptr<TDialogHelperProcess> process_;
  int channel_ = -1;
  std::string error_;
};

}  // namespace dz
