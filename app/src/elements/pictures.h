#pragma once
// Loading picture files for the window. A file that is missing or unreadable gives a null
// pixmap; the caller then draws a placeholder, never an error. Loads are counted so that the
// start-up benchmark can tell that no thumbnail is read before the window is shown.
#include <QPixmap>
#include <QString>

namespace fotheron {

QPixmap LoadPicture(const QString& path);
int PictureLoadCount();

}  // namespace fotheron
