#pragma once
// The dialogs' small pictures (the list icons, the group signs, the error symbol and the
// send picture), drawn in code on a key colour, and the transparent drawing that leaves
// out every pixel of the key colour.
#include <QImage>

class QPainter;

namespace dz {

enum class TDialogBitmap { Library, Package, Program, Source, Plus, Minus, Error, Send };

// The bitmap, on its key colour (its top-left pixel). Library..Source are 16x16, the signs
// 13x13, the error symbol and the send picture (an envelope) 32x32. Made once per process.
const QImage& DialogBitmap(TDialogBitmap bitmap);

// Draws `bitmap` at (x, y), `width` x `height`, treating the colour of its top-left pixel as
// transparent: those pixels leave what is under them; the bitmap itself is left unchanged.
void DrawTransparentBitmap(QPainter& painter, const QImage& bitmap, int x, int y, int width, int height);

}  // namespace dz
