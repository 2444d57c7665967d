#pragma once
// Behaviour every dialog window of the helper shares: the auto-close count, the paint
// check, keeping the dialog in front of the helper's other windows, the top-most band
// and the placement in the work area.
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// Bit numbers of the request's DialogOptionBits that the dialogs read.
enum TDialogOption : int {
  OptSendReportChecked = 0,
  OptAttachScreenshotChecked = 1,
  OptShowCopyToClipboard = 2,
  OptShowDetailsButton = 3,
  OptStartExpanded = 4,
  OptStayOnTop = 5,
  OptOwnColours = 6,
  OptShowSendOption = 7,
  OptShowScreenshotOption = 8,
  OptShowHelpButton = 9,
};

inline bool HasOption(const TDialogRequest& request, TDialogOption option) {
  return (request.DialogOptionBits >> unsigned(option)) & 1u;
}

// The timer periods. The auto-close tick is one second; tests shorten it. The paint
// check waits longer than the single millisecond a synchronous window system needs,
// because a new window here is exposed only after a round trip to the display server.
struct TDialogTimings {
  int TickMs = 1000;
  int PaintCheckMs = 500;
  int KeepInFrontMs = 10;
};

// Counts the auto-close ticks: with a limit of n > 0 seconds, the n-th tick since the
// last user input asks for the dialog to close.
class TAutoCloseCount {
 public:
  explicit TAutoCloseCount(int seconds) : limit_(seconds) {}
  bool Enabled() const { return limit_ > 0; }
  void Reset() { count_ = 0; }
  // True when this tick reaches the limit.
  bool Tick() { return Enabled() && ++count_ >= limit_; }
  int Count() const { return count_; }

 private:
  int limit_;
  int count_ = 0;
};

// Whether an event is user input that restarts the auto-close count: mouse presses and
// double-clicks in the client and non-client area, the wheel and key presses.
bool IsUserInput(QEvent::Type type);

// The work area a dialog is centred in: the request's rectangle, or when it has none the
// primary screen's available area.
QRect RequestWorkArea(const TDialogRequest& request);
// The top-left corner that centres a window of outer size `outer` in `work`.
QPoint CentredIn(const QRect& work, const QSize& outer);

// Puts the window in the top-most band when the request asks for it.
void ApplyStayOnTop(QWidget* window, const TDialogRequest& request);

// Watches one dialog from the moment it is shown: sets the painted flag on its first
// paint, calls `onNotPainted` when no paint came within the paint check and `onAutoClose`
// (the dialog then closes the way a window-system close request would) when the
// auto-close count runs out, restarts
// the count on every user input in the dialog, and brings the dialog back to the front
// when another of the helper's windows that existed at opening takes the focus (not
// needed in the top-most band).
class TDialogGuard : public QObject {
 public:
  TDialogGuard(QWidget* dialog, const TDialogRequest& request, TDialogTimings timings,
               std::function<void()> onAutoClose, std::function<void()> onNotPainted);
  ~TDialogGuard() override;

  bool Painted() const { return painted_; }
  const TAutoCloseCount& AutoClose() const { return autoClose_; }
  void ResetAutoClose() { autoClose_.Reset(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Opened();
  void Closed();
  bool InDialog(QObject* object) const;

  QWidget* dialog_;
  TDialogTimings timings_;
  bool stayOnTop_;
  std::function<void()> onAutoClose_, onNotPainted_;
  TAutoCloseCount autoClose_;
  bool painted_ = false;
  QTimer paintCheck_, tick_, keepInFront_;
  std::vector<QPointer<QWidget>> earlierWindows_;
};

}  // namespace dz
