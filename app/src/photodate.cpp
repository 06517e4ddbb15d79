#include "photodate.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <QFile>
#include <QFileInfo>

namespace fotheron {

namespace {

// An ASCII entry's text, trimmed of the padding cameras leave; empty when absent.
QString AsciiEntry(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size == 0) return QString();
  const char* s = reinterpret_cast<const char*>(e->data);
  return QString::fromLatin1(s, static_cast<qsizetype>(qstrnlen(s, e->size))).trimmed();
}

ExifData* LoadExif(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  ExifLoader* loader = exif_loader_new();
  if (!loader) return nullptr;
  // The EXIF block sits at the start of the file; a file without one is not read to its end.
  constexpr qint64 kChunk = 16384, kMost = 256 * 1024;
  char buf[kChunk];
  for (qint64 total = 0; total < kMost;) {
    const qint64 got = f.read(buf, kChunk);
    if (got <= 0) break;
    total += got;
    if (!exif_loader_write(loader, reinterpret_cast<unsigned char*>(buf), static_cast<unsigned int>(got))) break;
  }
  ExifData* data = exif_loader_get_data(loader);
  exif_loader_unref(loader);
  return data;
}

}  // namespace

PhotoDate ReadPhotoDate(const QString& photoPath) {
  PhotoDate d;
  if (ExifData* data = LoadExif(photoPath)) {
    // When the shutter opened; cameras that leave it out have the file's own date in IFD 0.
    QString taken = AsciiEntry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    if (taken.isEmpty()) taken = AsciiEntry(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
    d.when = QDateTime::fromString(taken, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    d.fromExif = d.when.isValid();
    d.camera = AsciiEntry(data, EXIF_IFD_0, EXIF_TAG_MODEL);
    exif_data_unref(data);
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
