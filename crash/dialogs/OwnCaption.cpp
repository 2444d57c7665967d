#include "dialogs/OwnCaption.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace dz {

namespace {
QColor Darker(const QColor& c) {
  const auto step = [](int v) { return std::min(255, static_cast<int>(std::lround(v * 0.96))); };
  return QColor(step(c.red()), step(c.green()), step(c.blue()));
}

// Paints the frame over the dialog's background, keeps it current with the window's
// activation, and moves the window while its caption bar is dragged.
class TCaptionPainter : public QObject {
 public:
  TCaptionPainter(QDialog* dialog, int captionHeight, int frame)
      : QObject(dialog), dialog_(dialog), caption_(captionHeight), frame_(frame) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != dialog_) return false;
    switch (event->type()) {
      case QEvent::Paint: {
        QPainter painter(dialog_);
        const QRect window = dialog_->rect();
        const QRect client = window.adjusted(frame_, frame_ + caption_, -frame_, -frame_);
        PaintOwnCaption(painter, window, client, caption_, dialog_->windowTitle(), dialog_->isActiveWindow(),
                        dialog_->palette().color(QPalette::Window));
        return false;  // the dialog paints its own content on top
      }
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        dialog_->update();
        return false;
      case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && mouse->position().y() < frame_ + caption_) {
          dragFrom_ = mouse->globalPosition().toPoint() - dialog_->frameGeometry().topLeft();
          dragging_ = true;
          return true;
        }
        return false;
      }
      case QEvent::MouseMove:
        if (dragging_) {
          dialog_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragFrom_);
          return true;
        }
        return false;
      case QEvent::MouseButtonRelease:
        if (dragging_) {
          dragging_ = false;
          return true;
        }
        return false;
      default: return false;
    }
  }

 private:
  QDialog* dialog_;
  int caption_, frame_;
  bool dragging_ = false;
  QPoint dragFrom_;
};
}  // namespace

TCaptionColours TCaptionColours::Of(bool active) {
  return active ? TCaptionColours{QColor(64, 64, 64), QColor(128, 128, 128), QColor(130, 154, 194)}
                : TCaptionColours{QColor(48, 48, 48), QColor(96, 96, 96), QColor(151, 151, 151)};
}

std::vector<TCaptionBand> CaptionBands(const QRect& bar, bool active) {
  std::vector<TCaptionBand> bands;
  QColor colour = TCaptionColours::Of(active).CaptionStart;
  QRect current = bar;
  for (int step = 0; step < bar.height() / 5; ++step) {
    colour = Darker(colour);
    bands.push_back({current, colour});
    current.setTop(current.top() + 2);
    current.setBottom(current.bottom() - 2);
  }
  return bands;
}

void PaintOwnCaption(QPainter& painter, const QRect& window, const QRect& client, int captionHeight,
                     const QString& title, bool active, const QColor& background) {
  const TCaptionColours colours = TCaptionColours::Of(active);
  const int frame = client.left() - window.left();
  painter.fillRect(window, colours.Border);
  painter.fillRect(client, background);
  const QRect bar(window.left() + frame, window.top() + frame, window.width() - 2 * frame, captionHeight);
  for (const TCaptionBand& band : CaptionBands(bar, active)) painter.fillRect(band.Rect, band.Colour);
  painter.setPen(colours.Frame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(window.adjusted(0, 0, -1, -1));
  painter.drawRect(bar.adjusted(0, 0, -1, -1));
  painter.drawRect(client.adjusted(-1, -1, 0, 0));
  QFont font = painter.font();
  font.setBold(true);
  painter.setFont(font);
  const QRect text = bar.adjusted(4, 0, 0, 0);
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
  const QSize client = dialog->size();
  for (QObject* child : dialog->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
      widget->move(widget->pos() + QPoint(frame, frame + captionHeight));
  dialog->setWindowFlag(Qt::FramelessWindowHint, true);
  dialog->setFixedSize(client.width() + 2 * frame, client.height() + captionHeight + 2 * frame);
  dialog->installEventFilter(new TCaptionPainter(dialog, captionHeight, frame));
}

}  // namespace dz
