#include "dialogs/DialogBitmaps.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace dz {

namespace {
// A colour none of the pictures use, so that only their background is keyed out.
const QColor KeyColour(255, 0, 255);

QImage Blank(int size) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(KeyColour);
  return image;
}

// A grey block with a plug; a brown box with its lid; a window with its caption; a page
// with lines.
QImage Icon(TDialogBitmap kind) {
  QImage image = Blank(16);
  QPainter p(&image);
  p.setPen(QColor(64, 64, 64));
  switch (kind) {
    case TDialogBitmap::Library:
      p.setBrush(QColor(192, 192, 192));
      p.drawRect(2, 4, 11, 9);
      p.drawLine(13, 8, 15, 8);
      break;
    case TDialogBitmap::Package:
      p.setBrush(QColor(196, 150, 90));
      p.drawRect(2, 5, 11, 9);
      p.drawLine(2, 8, 13, 8);
      break;
    case TDialogBitmap::Program:
      p.setBrush(Qt::white);
      p.drawRect(1, 2, 13, 11);
      p.fillRect(2, 3, 12, 3, QColor(10, 36, 106));
      break;
    default:
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 9, 13);
      for (int y = 4; y <= 11; y += 2) p.drawLine(5, y, 10, y);
      break;
  }
  return image;
}

// A box with a minus, and for the plus a vertical bar across it.
QImage Sign(bool plus) {
  QImage image = Blank(13);
  QPainter p(&image);
  p.setPen(QColor(128, 128, 128));
  p.setBrush(Qt::white);
  p.drawRect(1, 1, 10, 10);  // the box covers 1..11: the sign's hit area, the corner stays keyed
  p.setPen(Qt::black);
  p.drawLine(4, 6, 8, 6);
  if (plus) p.drawLine(6, 4, 6, 8);
  return image;
}

// A red disc with a white cross and a dark rim. Drawn without antialiasing, so every
// pixel is either the key colour or one of the symbol's own colours.
QImage ErrorSymbol() {
  QImage image = Blank(32);
  QPainter p(&image);
  p.setPen(QColor(128, 0, 0));
  p.setBrush(QColor(220, 30, 30));
  p.drawEllipse(1, 1, 29, 29);
  QPen cross(Qt::white, 4, Qt::SolidLine, Qt::FlatCap);
  p.setPen(cross);
  p.drawLine(10, 10, 21, 21);
  p.drawLine(21, 10, 10, 21);
  return image;
}

// A closed envelope lying slightly tilted back: a pale body with a dark outline, the flap's
// two edges meeting below the middle, the bottom folds, and a blue arrow over its upper
// right corner pointing away. Without antialiasing, like the error symbol.
QImage SendPicture() {
  QImage image = Blank(32);
  QPainter p(&image);
  const QColor outline(64, 64, 64);
  p.setPen(outline);
  p.setBrush(QColor(250, 246, 228));
  p.drawRect(2, 9, 25, 18);                             // the body, 2..27 x 9..27
  p.setPen(QColor(150, 140, 110));
  p.drawLine(3, 26, 12, 19);                            // the bottom folds
  p.drawLine(26, 26, 17, 19);
  p.setPen(outline);
  p.drawLine(3, 10, 14, 20);                            // the flap
  p.drawLine(14, 20, 15, 20);
  p.drawLine(15, 20, 26, 10);
  p.setPen(QColor(0, 60, 150));
  p.setBrush(QColor(40, 110, 220));
  const QPoint arrow[] = {{19, 4}, {25, 4}, {25, 1}, {31, 6}, {25, 11}, {25, 8}, {19, 8}};
  p.drawPolygon(arrow, 7);
  return image;
}

QImage Make(TDialogBitmap kind) {
  switch (kind) {
    case TDialogBitmap::Plus: return Sign(true);
    case TDialogBitmap::Minus: return Sign(false);
    case TDialogBitmap::Error: return ErrorSymbol();
    case TDialogBitmap::Send: return SendPicture();
    default: return Icon(kind);
  }
}

constexpr std::size_t BitmapCount = static_cast<std::size_t>(TDialogBitmap::Send) + 1;
}  // namespace

const QImage& DialogBitmap(TDialogBitmap bitmap) {
  static const std::array<QImage, BitmapCount> images = [] {
    std::array<QImage, BitmapCount> all;
    for (std::size_t i = 0; i < BitmapCount; ++i) all[i] = Make(static_cast<TDialogBitmap>(i));
    return all;
  }();
  return images.at(static_cast<std::size_t>(bitmap));
}

void DrawTransparentBitmap(QPainter& painter, const QImage& bitmap, int x, int y, int width, int height) {
  if (bitmap.isNull()) return;
  // The mask: every pixel of the key colour becomes fully transparent in a copy.
  QImage copy = bitmap.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = bitmap.pixel(0, 0) & 0x00FFFFFFu;
  for (int row = 0; row < copy.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(copy.scanLine(row));
    for (int column = 0; column < copy.width(); ++column)
      if ((line[column] & 0x00FFFFFFu) == key) line[column] = 0;
  }
  painter.drawImage(QRect(x, y, width, height), copy);
}

}  // namespace dz
