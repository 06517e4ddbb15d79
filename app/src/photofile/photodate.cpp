#include "photofile/photodate.h"

#include <QFileInfo>
#include "photofile/exifblock.h"

namespace fotheron {

namespace {

// An ASCII entry's text, trimmed of the padding cameras leave; empty when absent.
QString AsciiEntry(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size == 0) return QString();
  const char* s = reinterpret_cast<const char*>(e->data);
  return QString::fromLatin1(s, static_cast<qsizetype>(qstrnlen(s, e->size))).trimmed();
}

}  // namespace

PhotoDate ReadPhotoDate(const QString& photoPath) {
  PhotoDate d;
  if (const ExifBlock block = ReadExifBlock(photoPath)) {
    ExifData* data = block.get();
    // When the shutter opened; cameras that leave it out have the file's own date in IFD 0.
    QString taken = AsciiEntry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    if (taken.isEmpty()) taken = AsciiEntry(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
    d.when = QDateTime::fromString(taken, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    d.fromExif = d.when.isValid();
    d.camera = AsciiEntry(data, EXIF_IFD_0, EXIF_TAG_MODEL);
  }
  if (!d.fromExif) {
    const QFileInfo info(photoPath);
    if (info.exists()) d.when = info.lastModified();
  }
  return d;
}

QString PhotoDateText(const PhotoDate& d) {
  QString text;
  const QString when = d.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (d.fromExif)
    text = QStringLiteral("Taken ") + when;
  else if (d.when.isValid())
    text = QStringLiteral("File modified ") + when;
  if (!d.camera.isEmpty()) text += (text.isEmpty() ? QStringLiteral("Camera ") : QStringLiteral(" with ")) + d.camera;
  return text;
}

}  // namespace fotheron
