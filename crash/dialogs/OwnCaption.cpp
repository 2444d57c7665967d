/*
 * Draws a window frame and caption with QPainter and gives frameless windows the moving and
 * resizing that the window system's frame would otherwise provide. InstallOwnCaption strips the
 * native decorations and attaches a TCaptionPainter as an event filter, parented to the window.
 * The filter paints through PaintOwnCaption, which fills the rectangles from CaptionBands. It
 * turns left-button presses into system moves or resizes, and tracks the mouse itself when the
 * window system declines. ApplyOwnCaption is the fixed-size form for dialogs whose children are
 * already placed.
 */
#include "dialogs/OwnCaption.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace dz {

namespace {
QColor Darker(const QColor& c) {
  // Each channel is scaled by 0.96 and rounded; for example, 130 becomes 125 (from 124.8). The min
  // only keeps the value in range.
  const auto step = [](int v) { return std::min(255, static_cast<int>(std::lround(v * 0.96))); };
  return QColor(step(c.red()), step(c.green()), step(c.blue()));
}

// Paints the frame over the window's background, keeps it current with the window's
// activation, moves the window while its caption bar is dragged and, when it may, resizes it
// from its edges. The window system does the move and the resize where it can; a display
// without that (offscreen) gets the same by hand.
class TCaptionPainter : public QObject {
 public:
  TCaptionPainter(QWidget* window, int captionHeight, int frame, std::function<bool()> resizable,
                  std::function<bool()> shortBarFrame)
      : QObject(window), window_(window), caption_(captionHeight), frame_(frame), resizable_(std::move(resizable)),
        shortBarFrame_(std::move(shortBarFrame)) {
    // Mouse tracking makes MouseMove arrive with no button pressed, which UpdateCursor needs to
    // show resize cursors over the edges.
    window_->setMouseTracking(true);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Paint: {
        QPainter painter(window_);
        const QRect window = window_->rect();
        // The client area is the window less the frame on every side and the caption at the top.
        // For example, a 300x200 window with frame 4 and caption 18 gets a client area at (4,22)
        // of 292x174.
        const QRect client = window.adjusted(frame_, frame_ + caption_, -frame_, -frame_);
        PaintOwnCaption(painter, window, client, caption_, window_->windowTitle(), window_->isActiveWindow(),
                        window_->palette().color(QPalette::Window), shortBarFrame_ && shortBarFrame_());
        return false;  // the window paints its own content on top
      }
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
      case QEvent::WindowTitleChange:
        // Activation changes the colours and a new title changes the text, so a repaint is queued.
        // The event itself still goes on to the window.
        window_->update();
        return false;
      case QEvent::MouseButtonPress: return Press(static_cast<QMouseEvent*>(event));
      case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!Resizable() || mouse->button() != Qt::LeftButton || !OnBar(mouse->position().toPoint())) return false;
        window_->setWindowState(window_->windowState() ^ Qt::WindowMaximized);
        // The double-click is consumed so the window does not also handle it.
        return true;
      }
      case QEvent::MouseMove: return Move(static_cast<QMouseEvent*>(event));
      case QEvent::MouseButtonRelease:
        // A release ends a manual drag or resize and is consumed. When neither is in progress
        // (also after a move or resize the window system ran), the release goes on to the window.
        if (!dragging_ && !resizing_) return false;
        dragging_ = false;
        resizing_ = {};
        return true;
      default: return false;
    }
  }

 private:
  // A maximised window is never resized from its edges, and without a resizable callback the
  // window is never resizable.
  bool Resizable() const { return resizable_ && resizable_() && !(window_->windowState() & Qt::WindowMaximized); }
  // Only the y coordinate is tested, so the top frame strip and the side strips beside the caption
  // also count as bar.
  bool OnBar(const QPoint& at) const { return at.y() < frame_ + caption_; }

  bool Press(const QMouseEvent* mouse) {
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    // Edges are tested before the bar, so on a resizable window a press in the top grip resizes
    // rather than moves.
    const Qt::Edges edges = Resizable() ? ResizeEdgesAt(window_->size(), frame_, at) : Qt::Edges{};
    QWindow* handle = window_->windowHandle();
    if (edges) {
      // When the window system accepts the resize, it runs it. Otherwise the global press point
      // and the geometry at the press are kept, and Move resizes by hand.
      if (handle && handle->startSystemResize(edges)) return true;
      resizing_ = edges;
      from_ = mouse->globalPosition().toPoint();
      startGeometry_ = window_->geometry();
      return true;
    }
    if (!OnBar(at)) return false;
    if (handle && handle->startSystemMove()) return true;
    // This is the cursor's offset from the frame's top-left corner, so the window keeps the same
    // grab point under the cursor while it is dragged.
    dragFrom_ = mouse->globalPosition().toPoint() - window_->frameGeometry().topLeft();
    dragging_ = true;
    return true;
  }

  bool Move(const QMouseEvent* mouse) {
    const QPoint global = mouse->globalPosition().toPoint();
    if (dragging_) {
      window_->move(global - dragFrom_);
      return true;
    }
    if (resizing_) {
      // Each step starts from the geometry at the press, so the result depends only on the total
      // distance. For example, dragging the left edge by -20 from x 100 and width 300 gives x 80
      // and width 320.
      QRect g = startGeometry_;
      const QPoint d = global - from_;
      if (resizing_ & Qt::LeftEdge) g.setLeft(g.left() + d.x());
      if (resizing_ & Qt::RightEdge) g.setRight(g.right() + d.x());
      if (resizing_ & Qt::TopEdge) g.setTop(g.top() + d.y());
      if (resizing_ & Qt::BottomEdge) g.setBottom(g.bottom() + d.y());
      // normalized swaps the edges when one is dragged past the other, so the width and height
      // never go negative.
      window_->setGeometry(g.normalized());
      return true;
    }
    UpdateCursor(mouse->position().toPoint());
    return false;
  }

  void UpdateCursor(const QPoint& at) {
    const Qt::Edges edges = Resizable() ? ResizeEdgesAt(window_->size(), frame_, at) : Qt::Edges{};
    // Corners pick the diagonal cursors: top-left and bottom-right share one, top-right and
    // bottom-left the other. A single side gets a horizontal or vertical cursor, and no edge
    // brings back the window's own cursor.
    const bool diagonalDown = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
    const bool diagonalUp = edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge);
    if (diagonalDown) window_->setCursor(Qt::SizeFDiagCursor);
    else if (diagonalUp) window_->setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge)) window_->setCursor(Qt::SizeHorCursor);
    else if (edges) window_->setCursor(Qt::SizeVerCursor);
    else window_->unsetCursor();
  }

  QWidget* window_;
  int caption_, frame_;
  std::function<bool()> resizable_, shortBarFrame_;
  // dragging_ and resizing_ are set only when the window system did not take the move or resize,
  // and both are cleared on release.
  bool dragging_ = false;
  QPoint dragFrom_;
  Qt::Edges resizing_;
  QPoint from_;
  QRect startGeometry_;
};
}  // namespace

TCaptionColours TCaptionColours::Of(bool active) {
  // The colours depend only on activation. CaptionStart is not painted itself: CaptionBands
  // darkens it once before the first band.
  return active ? TCaptionColours{QColor(64, 64, 64), QColor(128, 128, 128), QColor(130, 154, 194)}
                : TCaptionColours{QColor(48, 48, 48), QColor(96, 96, 96), QColor(151, 151, 151)};
}

std::vector<TCaptionBand> CaptionBands(const QRect& bar, bool active) {
  std::vector<TCaptionBand> bands;
  QColor colour = TCaptionColours::Of(active).CaptionStart;
  QRect current = bar;
  // There is one band per 5 pixels of bar height, each inset 2 pixels top and bottom. An 18-pixel
  // bar gets 3 bands, 18, 14 and 10 high. Later bands paint over earlier ones, so the middle line
  // ends up darkest.
  for (int step = 0; step < bar.height() / 5; ++step) {
    colour = Darker(colour);
    bands.push_back({current, colour});
    current.setTop(current.top() + 2);
    current.setBottom(current.bottom() - 2);
  }
  return bands;
}

void PaintOwnCaption(QPainter& painter, const QRect& window, const QRect& client, int captionHeight,
                     const QString& title, bool active, const QColor& background, bool shortBarFrame) {
  const TCaptionColours colours = TCaptionColours::Of(active);
  // The frame width comes from the client's left inset, so the caller's client rect decides it.
  // The bar lies between the side strips, just below the top one.
  const int frame = client.left() - window.left();
  painter.fillRect(window, colours.Border);
  painter.fillRect(client, background);
  const QRect bar(window.left() + frame, window.top() + frame, window.width() - 2 * frame, captionHeight);
  for (const TCaptionBand& band : CaptionBands(bar, active)) painter.fillRect(band.Rect, band.Colour);
  painter.setPen(colours.Frame);
  painter.setBrush(Qt::NoBrush);
  // adjusted(0,0,-1,-1) keeps the outline inside the rectangle, because drawRect with a one-pixel
  // pen covers one pixel beyond the right and bottom edges.
  painter.drawRect(window.adjusted(0, 0, -1, -1));
  painter.drawRect(bar.adjusted(0, 0, -1, shortBarFrame ? -2 : -1));
  // The client frame sits one pixel outside the client area, on the border strip, so the filled
  // client area stays whole.
  painter.drawRect(client.adjusted(-1, -1, 0, 0));
  QFont font = painter.font();
  font.setBold(true);
  painter.setFont(font);
  const QRect text = bar.adjusted(4, 0, 0, 0);
  // When active, a dark copy of the title is drawn one pixel to the right, then the white title
  // over it. When inactive, the title is drawn once in light grey.
  if (active) {
    painter.setPen(QColor(34, 34, 34));
    painter.drawText(text.translated(1, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setPen(Qt::white);
  } else {
    painter.setPen(QColor(224, 224, 224));
  }
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
}

void ApplyOwnCaption(QDialog* dialog, int captionHeight, int frame) {
  // The current size is taken as the client size before anything moves. Each child widget that is
  // not a window shifts by the frame and caption, and the fixed size grows by two frames and one
  // caption. For example, 300x100 with caption 18 and frame 3 becomes 306x124. A second call would
  // shift and grow everything again.
  const QSize client = dialog->size();
  for (QObject* child : dialog->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
      widget->move(widget->pos() + QPoint(frame, frame + captionHeight));
  dialog->setFixedSize(client.width() + 2 * frame, client.height() + captionHeight + 2 * frame);
  InstallOwnCaption(dialog, captionHeight, frame);
}

Qt::Edges ResizeEdgesAt(const QSize& size, int frame, const QPoint& at) {
  // The grip is at least 4 pixels, even with a thinner frame, and corners are where two zones
  // overlap. For example, in a 300x200 window with frame 2, the point (1,198) lies on the left and
  // bottom edges.
  const int grip = std::max(frame, 4);
  if (!QRect(QPoint(0, 0), size).contains(at)) return {};
  Qt::Edges edges;
  if (at.x() < grip) edges |= Qt::LeftEdge;
  if (at.x() >= size.width() - grip) edges |= Qt::RightEdge;
  if (at.y() < grip) edges |= Qt::TopEdge;
  if (at.y() >= size.height() - grip) edges |= Qt::BottomEdge;
  return edges;
}

void InstallOwnCaption(QWidget* window, int captionHeight, int frame, std::function<bool()> resizable,
                       std::function<bool()> shortBarFrame) {
  // The window system draws no caption buttons: with any of them asked for, Qt would
  // drop the frameless hint again.
  const Qt::WindowFlags buttons = Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                                  Qt::WindowContextHelpButtonHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint;
  // setWindowFlags hides a window that is already visible, so this call belongs before the window
  // is shown.
  window->setWindowFlags((window->windowFlags() & ~buttons) | Qt::FramelessWindowHint);
  // The filter is parented to the window and deleted with it. Each call installs one more filter.
  window->installEventFilter(
      new TCaptionPainter(window, captionHeight, frame, std::move(resizable), std::move(shortBarFrame)));
}

}  // namespace dz
