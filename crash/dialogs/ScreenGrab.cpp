#include "dialogs/ScreenGrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace dz {

QImage GrabDesktop() {
  QRect all;
  for (const QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
  if (all.isEmpty()) return {};
  QImage desktop(all.size(), QImage::Format_RGB32);
  desktop.fill(Qt::black);
  QPainter painter(&desktop);
  for (QScreen* screen : QGuiApplication::screens())
    painter.drawPixmap(screen->geometry().topLeft() - all.topLeft(), screen->grabWindow(0));
  return desktop;
}

TScreenshot ScreenshotOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  TScreenshot shot = TScreenshot::Blank(std::max(1, rgb.width()), std::max(1, rgb.height()));
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) shot.Set(x, y, row[x] & 0xFFFFFF);
  }
  return shot;
}

}  // namespace dz
