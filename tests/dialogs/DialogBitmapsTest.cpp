// The dialogs' pictures are drawn on a key colour, and the transparent drawing leaves every
// key-coloured pixel showing what was under it.
#include <gtest/gtest.h>

#include <QPainter>

#include "dialogs/DialogBitmaps.h"

using namespace dz;

namespace {
// Each case pairs a bitmap with its edge length. Pixel (0, 0) is taken as the key colour, so a
// picture must leave its top-left corner in that colour for these counts to mean anything.
TEST(DialogBitmaps, EachHasItsSizeAKeyCornerAndAPictureOnIt) {
  const struct {
    TDialogBitmap bitmap;
    int size;
  } cases[] = {{TDialogBitmap::Library, 16}, {TDialogBitmap::Package, 16}, {TDialogBitmap::Program, 16},
               {TDialogBitmap::Source, 16},  {TDialogBitmap::Plus, 13},    {TDialogBitmap::Minus, 13},
               {TDialogBitmap::Error, 32},   {TDialogBitmap::Send, 32}};
  for (const auto& c : cases) {
    const QImage& image = DialogBitmap(c.bitmap);
    ASSERT_EQ(image.size(), QSize(c.size, c.size)) << int(c.bitmap);
    const QRgb key = image.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != key;
    // More than `size` differing pixels (over 16 for a 16x16 icon) rules out a blank picture or a
    // single stray line. Fewer than size*size (256) proves some key-coloured background remains.
    EXPECT_GT(drawn, c.size) << "bitmap " << int(c.bitmap) << " has a picture";
    EXPECT_LT(drawn, c.size * c.size) << "bitmap " << int(c.bitmap) << " has a transparent background";
  }
  // QImage compares by pixels, so these check that the paired bitmaps are drawn differently, not
  // merely stored apart.
  EXPECT_NE(DialogBitmap(TDialogBitmap::Plus), DialogBitmap(TDialogBitmap::Minus));
  EXPECT_NE(DialogBitmap(TDialogBitmap::Send), DialogBitmap(TDialogBitmap::Error));
}

TEST(DrawTransparentBitmap, KeyPixelsShowTheBackgroundAndTheBitmapStaysAsItWas) {
  // A 4x4 bitmap: key colour green, a blue pixel at (1, 1) and a red one at (2, 3).
  QImage bitmap(4, 4, QImage::Format_RGB32);
  bitmap.fill(QColor(0, 255, 0));
  bitmap.setPixel(1, 1, qRgb(0, 0, 255));
  bitmap.setPixel(2, 3, qRgb(255, 0, 0));
  const QImage before = bitmap.copy();

  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(QColor(200, 200, 200));
  {
    QPainter painter(&target);
    // The drawing goes to (3, 2), so bitmap pixel (1, 1) lands at (4, 3) and (2, 3) lands at (5,
    // 5). The grey points checked below are the key-coloured corner, two other key pixels, and a
    // point outside the drawn area.
    DrawTransparentBitmap(painter, bitmap, 3, 2, 4, 4);
  }
  EXPECT_EQ(QColor(target.pixel(4, 3)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(255, 0, 0));
  for (const QPoint at : {QPoint(3, 2), QPoint(6, 5), QPoint(4, 4), QPoint(0, 0)})
    EXPECT_EQ(QColor(target.pixel(at)), QColor(200, 200, 200)) << at.x() << "," << at.y();
  // The source bitmap must come out unmodified by the transparent drawing.
  EXPECT_EQ(bitmap, before);
}
}  // namespace
