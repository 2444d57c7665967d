// The dialogs' own caption: its bands darken towards the middle line, and a dialog given
// the caption is frameless, grows by it, moves its content below it and paints it.
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QLabel>

#include "dialogs/OwnCaption.h"

using namespace dz;

namespace {
TEST(OwnCaption, BandsDarkenByFourPercentAndNarrowByTwoPixels) {
  for (const bool active : {true, false}) {
    const QRect bar(3, 3, 200, 18);
    // For an 18-pixel bar, 18 / 5 gives 3 bands. Band i starts 2*i pixels lower and ends 2*i
    // pixels higher than the bar, and keeps its width. Its colour is the previous one times 0.96,
    // rounded and capped at 255, starting from CaptionStart. Both the active and the inactive
    // colours are checked.
    const std::vector<TCaptionBand> bands = CaptionBands(bar, active);
    ASSERT_EQ(bands.size(), 3u) << "height / 5 steps";
    QColor previous = TCaptionColours::Of(active).CaptionStart;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].Colour.red(), std::min(255, static_cast<int>(std::lround(previous.red() * 0.96)))) << i;
      EXPECT_EQ(bands[i].Colour.blue(), std::min(255, static_cast<int>(std::lround(previous.blue() * 0.96)))) << i;
      EXPECT_EQ(bands[i].Rect.top(), bar.top() + 2 * static_cast<int>(i));
      EXPECT_EQ(bands[i].Rect.bottom(), bar.bottom() - 2 * static_cast<int>(i));
      EXPECT_EQ(bands[i].Rect.width(), bar.width());
      previous = bands[i].Colour;
    }
  }
  EXPECT_EQ(TCaptionColours::Of(true).CaptionStart, QColor(130, 154, 194));
  EXPECT_EQ(TCaptionColours::Of(false).Frame, QColor(48, 48, 48));
}

TEST(OwnCaption, ADialogGivenItIsFramelessGrowsAndPaintsItsFrame) {
  QDialog dialog;
  dialog.setWindowTitle("Request");
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, QColor(212, 208, 200));
  dialog.setPalette(palette);
  auto* label = new QLabel("text", &dialog);
  label->move(10, 10);
  dialog.setFixedSize(300, 200);
  // With caption 18 and frame 3, the 300x200 dialog grows to 300 + 2*3 = 306 wide and 200 + 18 +
  // 2*3 = 224 high. The label at (10, 10) moves by (3, 3 + 18) to (13, 31).
  ApplyOwnCaption(&dialog, 18, 3);
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(dialog.size(), QSize(306, 224));
  EXPECT_EQ(label->pos(), QPoint(13, 31)) << "the content moves below the caption and inside the frame";

  QImage picture(dialog.size(), QImage::Format_RGB32);
  // The dialog is never shown or activated, so the inactive colours are the ones it paints.
  dialog.render(&picture);
  const TCaptionColours inactive = TCaptionColours::Of(false);
  EXPECT_EQ(QColor(picture.pixel(0, 0)), inactive.Frame) << "the outline";
  EXPECT_EQ(QColor(picture.pixel(1, 100)), inactive.Border) << "the strip around the client area";
  EXPECT_EQ(QColor(picture.pixel(150, 150)), QColor(212, 208, 200)) << "the client area keeps its background";
  // (290, 5) lies in the caption bar near its right end, within the outer band, which is already
  // darkened once.
  const QColor bar(picture.pixel(290, 5));
  EXPECT_LT(bar.red(), inactive.CaptionStart.red()) << "the caption's outer band, darkened once";
}
TEST(OwnCaption, EdgesThatResizeAWindow) {
  const QSize size(200, 100);
  const struct {
    QPoint at;
    Qt::Edges edges;
  } cases[] = {{{100, 50}, {}},
               {{0, 50}, Qt::LeftEdge},
               {{3, 50}, Qt::LeftEdge},  // a grip of 4 pixels even with a 3-pixel frame
               {{4, 50}, {}},
               {{199, 50}, Qt::RightEdge},
               {{100, 0}, Qt::TopEdge},
               {{100, 99}, Qt::BottomEdge},
               {{0, 0}, Qt::TopEdge | Qt::LeftEdge},
               {{199, 99}, Qt::BottomEdge | Qt::RightEdge},
               {{200, 50}, {}}};
  // The edge grip is 4 pixels wide although the frame is 3, so x = 3 is still the left edge and x
  // = 4 is not. Corners combine two edges, and x = 200 is outside a 200-wide window.
  for (const auto& c : cases)
    EXPECT_EQ(ResizeEdgesAt(size, 3, c.at), c.edges) << c.at.x() << "," << c.at.y();
}
}  // namespace
