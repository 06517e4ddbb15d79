#pragma once
// When a photo was taken, for the photo window's status line: the EXIF date and time taken and
// the camera model, read with libexif; for a file without them, the file's modification time.
#include <QDateTime>
#include <QString>

namespace fotheron {

struct PhotoDate {
  QDateTime when;    // invalid when neither EXIF nor the file gives one
  bool fromExif = false;
  QString camera;    // the EXIF camera model; empty when absent
};

PhotoDate ReadPhotoDate(const QString& photoPath);
// The status line's text: "Taken 2024-05-03 14:22:10 with Canon EOS R5",
// "File modified 2024-05-03 14:22:10", or empty when nothing is known.
QString PhotoDateText(const PhotoDate& d);

}  // namespace fotheron
