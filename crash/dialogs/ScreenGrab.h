#pragma once
// The screen as the user saw it when the program failed, taken by the helper before its
// dialog opens (a crashed program must not talk to the display itself).
#include <QImage>

#include "encodings/Screenshot.h"

namespace dz {

// The whole desktop: every screen, in the bounding rectangle of them all.
QImage GrabDesktop();
// The picture in the form the PNG writer takes: 0xRRGGBB pixels, rows padded to a
// multiple of 4 pixels as the capture's bitmap is.
TScreenshot ScreenshotOf(const QImage& image);

}  // namespace dz
