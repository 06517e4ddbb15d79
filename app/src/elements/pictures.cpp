#include "elements/pictures.h"

#include <QImageReader>
#include "photofile/photodecoder.h"

namespace fotheron {

namespace {
int g_loads = 0;
}

QPixmap LoadPicture(const QString& path) {
  ++g_loads;
  if (path.isEmpty()) return QPixmap();
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return QPixmap();
  return QPixmap::fromImage(std::move(image));
}

QPixmap LoadCoverPicture(const QString& path) {
  ++g_loads;
  PhotoFile file;
  if (!file.open(path)) return QPixmap();
  const QSize part = file.size().boundedTo(QSize(kCoverPartSide, kCoverPartSide));
  QRectF covered;
  QImage image = file.decode(QRect(QPoint(0, 0), part), 1.0, &covered);
  if (image.isNull()) return QPixmap();
  // The decoder's blocks may widen the part: what is drawn starts at the photo's corner anyway.
  return QPixmap::fromImage(std::move(image));
}

int PictureLoadCount() { return g_loads; }

}  // namespace fotheron
