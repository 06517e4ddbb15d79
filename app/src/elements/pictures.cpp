#include "elements/pictures.h"

#include <QImageReader>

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

int PictureLoadCount() { return g_loads; }

}  // namespace fotheron
