/*
 * Dialog windows share these helpers: a user-input test, the work area and centring, the top-most
 * flag, and TDialogGuard. The guard is a child of the dialog and filters events for the whole
 * application. The dialog's Show event starts three timers (paint check, auto-close tick,
 * keep-in-front) and its Hide event stops them. A paint anywhere in the dialog sets the painted
 * flag, and user input there restarts the auto-close count.
 */
#include "dialogs/DialogFrame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace dz {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      return true;
    default:
      return false;
  }
}

QRect RequestWorkArea(const TDialogRequest& request) {
  // The request's rectangle counts only when both its width and height are positive. Otherwise the
  // primary screen is used, and 800x600 at the origin when there is no screen.
  if (request.WorkWidth > 0 && request.WorkHeight > 0)
    return QRect(request.WorkLeft, request.WorkTop, request.WorkWidth, request.WorkHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
  return QRect(0, 0, 800, 600);
}

QPoint CentredIn(const QRect& work, const QSize& outer) {
  // For example, work (0,0,800,600) and outer 200x100 give (300,250). An outer size larger than
  // the work area gives a corner before its left or top edge.
  return QPoint(work.left() + (work.width() - outer.width()) / 2, work.top() + (work.height() - outer.height()) / 2);
}

void ApplyStayOnTop(QWidget* window, const TDialogRequest& request) {
  window->setWindowFlag(Qt::WindowStaysOnTopHint, HasOption(request, OptStayOnTop));
}

TDialogGuard::TDialogGuard(QWidget* dialog, const TDialogRequest& request, TDialogTimings timings,
                           std::function<void()> onAutoClose, std::function<void()> onNotPainted)
    : QObject(dialog),
      dialog_(dialog),
      timings_(timings),
      stayOnTop_(HasOption(request, OptStayOnTop)),
      onAutoClose_(std::move(onAutoClose)),
      onNotPainted_(std::move(onNotPainted)),
      autoClose_(request.DialogAutoCloseSeconds) {
  paintCheck_.setSingleShot(true);
  paintCheck_.setInterval(timings_.PaintCheckMs);
  QObject::connect(&paintCheck_, &QTimer::timeout, this, [this] {
    if (!painted_ && onNotPainted_) onNotPainted_();
  });
  tick_.setInterval(timings_.TickMs);
  QObject::connect(&tick_, &QTimer::timeout, this, [this] {
    if (autoClose_.Tick() && onAutoClose_) {
      // Resetting before the callback means a dialog that stays open waits another full limit
      // before the next call.
      autoClose_.Reset();  // a dialog that stays open (an invalid address) counts again
      onAutoClose_();
    }
  });
  keepInFront_.setInterval(timings_.KeepInFrontMs);
  QObject::connect(&keepInFront_, &QTimer::timeout, this, [this] {
    QWidget* active = QApplication::activeWindow();
    // Nothing to do when the dialog is top-most, no window is active, the dialog itself is active,
    // or it is hidden.
    if (stayOnTop_ || !active || active == dialog_ || !dialog_->isVisible()) return;
    const bool earlier = std::any_of(earlierWindows_.begin(), earlierWindows_.end(),
                                     [active](const QPointer<QWidget>& w) { return w == active; });
    if (earlier) {
      dialog_->raise();
      dialog_->activateWindow();
    }
  });
  // The filter is application-wide so that events of the dialog's child widgets reach it too.
  qApp->installEventFilter(this);
}

TDialogGuard::~TDialogGuard() { qApp->removeEventFilter(this); }

void TDialogGuard::Opened() {
  // These are the windows visible at opening; a QPointer reads null once its window is deleted, so
  // it never matches.
  earlierWindows_.clear();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != dialog_ && w->isVisible()) earlierWindows_.emplace_back(w);
  autoClose_.Reset();
  paintCheck_.start();
  // The tick runs only when the limit is above zero.
  if (autoClose_.Enabled()) tick_.start();
  keepInFront_.start();
}

void TDialogGuard::Closed() {
  paintCheck_.stop();
  tick_.stop();
  keepInFront_.stop();
}

bool TDialogGuard::InDialog(QObject* object) const {
  if (!object->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(object);
  return widget == dialog_ || dialog_->isAncestorOf(widget);
}

bool TDialogGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == dialog_) {
    if (type == QEvent::Show) Opened();
    else if (type == QEvent::Hide) Closed();
  }
  if ((type == QEvent::Paint || IsUserInput(type)) && InDialog(watched)) {
    if (type == QEvent::Paint) painted_ = true;
    else autoClose_.Reset();
  }
  // Returns false so every event still reaches its target.
  return false;
}

}  // namespace dz
