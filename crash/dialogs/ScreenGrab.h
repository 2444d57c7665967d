#pragma once
// The screen as the user saw it when the program failed, taken by the helper before its
// dialog opens (a crashed program must not talk to the display itself).
#include <QImage>

#include "encodings/Screenshot.h"

namespace dz {

// The whole desktop: every screen, in the bounding rectangle of them all.
QImage GrabDesktop();
// The window the window manager names active (on X11), in its rectangle on the desktop;
// the whole desktop when there is none (no window manager, or not X11).
QImage GrabActiveWindow();
// The picture in the form the PNG writer takes: 0xRRGGBB pixels, rows padded to a
// multiple of 4 pixels as the capture's bitmap is.
TScreenshot ScreenshotOf(const QImage& image);

}  // namespace dz
