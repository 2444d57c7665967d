#pragma once
// Pictures the dialog helper saves (a dialog's preview, which shows report texts) are
// owner-only files, like every file that holds a report's content.
#include <QImage>

#include <string>

namespace dz {

// Writes `picture` as PNG to `path`: to a new file (mode 0600 whatever the umask) beside
// it, renamed over `path`, so a symbolic or hard link at `path` is replaced, never written
// through. False when the picture cannot be encoded or the file not written; nothing is
// left behind then.
bool SavePictureOwnerOnly(const QImage& picture, const std::string& path);

}  // namespace dz
