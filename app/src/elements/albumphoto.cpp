#include "elements/albumphoto.h"

#include <QPainter>
#include "elements/pictures.h"
#include "elements/roomart.h"

namespace fotheron {

AlbumPhoto::AlbumPhoto(QWidget* parent) : Element(parent) {
  setCursor(Qt::OpenHandCursor);
  takeKeyboard();
}

void AlbumPhoto::copyFrom(const AlbumPhoto& templ) { copyPlaceFrom(templ); }

void AlbumPhoto::setCaption(const QString& c) {
  caption_ = c;
  setToolTip(c);
}

// The element takes the thumbnail's size. A thumbnail that cannot be read leaves the element at
// its size and draws a placeholder.
void AlbumPhoto::setThumbnailPath(const QString& path) {
  thumbnailPath_ = path;
  thumbnail_ = LoadPicture(path);
  if (!thumbnail_.isNull()) {
    QSizeF px = thumbnail_.size() / thumbnail_.devicePixelRatio();
    resizeTw(PixelsToTwips(px.width()), PixelsToTwips(px.height()));
  }
  update();
}

void AlbumPhoto::setWear(int w) {
  wear_ = w;
  update();
}

void AlbumPhoto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF area = beginDesignPaint(p);
  if (thumbnail_.isNull()) {
    p.fillRect(area, Qt::white);
    art::MissingPicture(p, area.adjusted(3, 3, -3, -3));
  } else {
    p.drawPixmap(area, thumbnail_, QRectF(thumbnail_.rect()));
  }
  if (bentCornerShown()) art::BentCorner(p, QRectF(0, 0, TwipsToPixels(165), TwipsToPixels(180)), true);
}

}  // namespace fotheron
