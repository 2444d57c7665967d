#pragma once
// The dialogs' own caption, for OwnColours: a frameless window that paints its caption
// bar (a gradient darkening towards its middle line, the title over it), its outline and
// the strip around its client area itself, active or inactive, and moves when the bar
// is dragged.
#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QDialog;
class QPainter;
class QWidget;

namespace dz {

struct TCaptionColours {
  QColor Frame, Border, CaptionStart;
  static TCaptionColours Of(bool active);
};

// The bands that fill the caption bar, in painting order: each one darker by 4% and
// 2 pixels narrower at the top and at the bottom than the one before it.
struct TCaptionBand {
  QRect Rect;
  QColor Colour;
};
std::vector<TCaptionBand> CaptionBands(const QRect& bar, bool active);

// Paints the whole frame: outline, border strip, caption bands and title, the client
// frame, and the client area in its background colour. `shortBarFrame` frames the caption
// bar one pixel shorter (the compact detailed dialog).
void PaintOwnCaption(QPainter& painter, const QRect& window, const QRect& client, int captionHeight,
                     const QString& title, bool active, const QColor& background, bool shortBarFrame = false);

// Which edges of a window of `size` with a painted frame of `frame` pixels a point lies on
// (a few pixels of grip at least, so a thin frame can still be taken); none inside.
Qt::Edges ResizeEdgesAt(const QSize& size, int frame, const QPoint& at);

// Makes `window` frameless and paints its frame and caption itself, keeping them current
// with the window's activation; the caption bar moves the window. While `resizable` says so
// (when given), the edges resize it and a double-click on the bar maximises or restores it;
// `shortBarFrame` is asked on each paint. The window lays out its own content inside.
void InstallOwnCaption(QWidget* window, int captionHeight, int frame, std::function<bool()> resizable = {},
                       std::function<bool()> shortBarFrame = {});

// Makes `dialog` frameless with its own caption of `captionHeight` pixels: its content
// moves down and right by the caption and the frame, and its fixed size grows by them.
void ApplyOwnCaption(QDialog* dialog, int captionHeight, int frame);

}  // namespace dz
