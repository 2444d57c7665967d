#pragma once
// The send progress window, shown while a report is being delivered: the send picture, a
// status line and a bar from 0 to 100. The reporter drives it over the helper's channel:
// the helper answers once the window has been painted and then applies the Progress
// messages as they come, until one closes it or the reporter's end goes away (the helper
// never outlives the reporter that started it).
#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogFrame.h"
#include "dialogs/protocol/DialogProtocol.h"

class QLabel;
class QProgressBar;
class QSocketNotifier;

namespace dz {

// What the window shows. The reporter decides what to send (it keeps the position from
// going back); the window shows each change as it comes, the position bounded to 0..100.
class TProgressModel {
 public:
  const QString& Status() const { return status_; }
  int Position() const { return position_; }
  bool Closed() const { return closed_; }
  // Applies one change; true when it ends the window.
  bool Apply(const TDialogProgress& change);

 private:
  QString status_ = QStringLiteral("...");
  int position_ = 0;
  bool closed_ = false;
};

// Where everything goes, in client coordinates (before a painted caption moves them).
struct TProgressLayout {
  // The window's outer size as designed, before it grows for a taller caption.
  static constexpr QSize DesignedOuter{336, 100};
  static constexpr QPoint PictureAt{8, 8};
  static constexpr int PictureSize = 32;

  QString Title;
  bool Modal = false;
  bool OwnCaption = false;     // OwnColours: the painted caption
  bool SmallCaption = false;   // a tool window's caption: OwnColours, or forced when not modal
  QRect StatusRect, BarRect;
  QSize Outer;   // with frame and caption
  QSize Client;  // what the widgets get

  static TProgressLayout Compute(const TDialogRequest& request, const TDialogMetrics& metrics);
  // The window's top-left corner in `work`: centred when modal, else in the bottom-right
  // corner.
  QPoint PlaceIn(const QRect& work) const;
};

class TProgressDialog : public QDialog {
 public:
  explicit TProgressDialog(const TDialogRequest& request, TDialogEnvironment environment = {});

  // Shows one change; the close flag hides the window.
  void Apply(const TDialogProgress& change);
  const TProgressModel& Model() const { return model_; }
  const TProgressLayout& Layout() const { return layout_; }
  bool Painted() const { return guard_->Painted(); }
  // Called once, from the event loop, after the window's first paint.
  void OnFirstPaint(std::function<void()> handler) { onFirstPaint_ = std::move(handler); }
  // Called when the paint check found the window never painted (no visible display).
  void OnNotPainted(std::function<void()> handler) { onNotPainted_ = std::move(handler); }

  QLabel* StatusLabel() const { return status_; }
  QProgressBar* Bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Neither the close box nor Escape ends it: the delivery ends it, as it ends the
  // delivery's progress.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  TDialogEnvironment environment_;
  TProgressModel model_;
  TProgressLayout layout_;
  QPoint clientOrigin_;  // where the client area starts inside the widget
  TDialogGuard* guard_ = nullptr;
  QLabel* status_;
  QProgressBar* bar_;
  bool firstPaintSeen_ = false;
  std::function<void()> onFirstPaint_, onNotPainted_;
};

// How a progress window ended.
enum class TProgressEnd { Running, Closed, ChannelEnded, NotPainted, Idle };

// The window fed from the reporter's channel: shows it, answers with DialogPainted once it
// has been painted (or with DialogUnavailable when the paint check fails), then reads the
// Progress messages in the event loop as they arrive. It ends on a close flag, on the
// channel's end or error, and after `idleLimitMs` without a message (a reporter that
// stopped talking). The channel stays open; its owner closes it.
class TProgressSession : public QObject {
 public:
  static constexpr int DefaultIdleLimitMs = 600000;

  TProgressSession(const TDialogRequest& request, int channel, TDialogEnvironment environment = {},
                   int idleLimitMs = DefaultIdleLimitMs);
  ~TProgressSession() override;

  void Start();
  TProgressEnd End() const { return end_; }
  TProgressDialog& Dialog() { return dialog_; }
  // Called once when it ends.
  void OnEnd(std::function<void(TProgressEnd)> handler) { onEnd_ = std::move(handler); }

 private:
  void Painted();
  void ReadChannel();
  void Finish(TProgressEnd end);

  int channel_;
  TProgressDialog dialog_;
  QSocketNotifier* notifier_;
  QTimer idle_;
  TProgressEnd end_ = TProgressEnd::Running;
  std::function<void(TProgressEnd)> onEnd_;
};

// Runs a progress window on `channel` until it ends; the helper's exit status (0 when the
// reporter closed it or went away, 1 when it could not be shown).
int RunProgressWindow(const TDialogRequest& request, int channel, const TDialogEnvironment& environment = {});

}  // namespace dz
