#pragma once
// Loading picture files for the window. A file that is missing or unreadable gives a null
// pixmap; the caller then draws a placeholder, never an error. Loads are counted so that the
// start-up benchmark can tell that no thumbnail is read before the window is shown.
#include <QPixmap>
#include <QString>

namespace fotheron {

QPixmap LoadPicture(const QString& path);
// A cover picture, which is tiled at its own size: only its top-left part as large as the largest
// element that shows a cover (the open album) is decoded, so a panorama or a 100-megapixel photo
// as a cover costs a few megabytes and no more time than its first rows.
QPixmap LoadCoverPicture(const QString& path);
constexpr int kCoverPartSide = 1024;
int PictureLoadCount();

}  // namespace fotheron
