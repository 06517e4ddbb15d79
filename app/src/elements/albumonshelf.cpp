/*
 * Builds an album's spine widget that holds a caption box and a slide show, each placed in twips.
 * The caption is kept twice: caption_ follows every edit, and storedCaption_ changes only through
 * setCaption or captionStored. The cover picture is read lazily by cover(), which both painting
 * and coverMissing go through; setCoverPicture only records the path and clears the loaded flag.
 * Painting draws the tiled cover or a placeholder, then edge shading, a frame, and bent corners
 * chosen by wear.
 */
#include "elements/albumonshelf.h"

#include <QPainter>
#include "elements/captionbox.h"
#include "elements/pictures.h"
#include "elements/roomart.h"
#include "elements/roomscale.h"
#include "elements/slideshow.h"

namespace fotheron {

AlbumOnShelf::AlbumOnShelf(QWidget* parent) : Element(parent) {
  setCursor(Qt::OpenHandCursor);
  txtCaption_ = new CaptionBox(this);
  PlaceTw(txtCaption_, {120, 120, 1215, 615}, 11);
  txtCaption_->setCursor(Qt::IBeamCursor);
  txtCaption_->viewport()->setCursor(Qt::IBeamCursor);
  slideShow_ = new SlideShow(this);
  PlaceTw(slideShow_, {120, 960, 1215, 1215});
  // A user edit updates caption_ but not storedCaption_, so the two differ until captionStored()
  // is called.
  connect(txtCaption_, &CaptionBox::edited, this, [this](const QString& text) {
    caption_ = text;
    Q_EMIT changed();
  });
  takeKeyboard();
}

void AlbumOnShelf::setCaption(const QString& caption) {
  caption_ = caption;
  storedCaption_ = caption;
  // The box shows the text under a signal blocker, so this does not come back through edited and
  // does not emit changed().
  txtCaption_->setText(caption);
}

void AlbumOnShelf::setWear(int wear) {
  wear_ = wear;
  update();
}

// The picture is read when the album is first drawn, so a shelf of many albums starts without
// reading every cover file.
void AlbumOnShelf::setCoverPicture(const QString& path) {
  coverPicture_ = path;
  // Clearing the flag and the pixmap makes the next cover() call read the new path.
  coverLoaded_ = false;
  cover_ = QPixmap();
  update();
}

const QPixmap& AlbumOnShelf::cover() {
  if (!coverLoaded_) {
    // The flag is set even if loading fails, so a missing picture is not read again on every
    // paint; it is retried only after setCoverPicture.
    coverLoaded_ = true;
    cover_ = LoadCoverPicture(coverPicture_);
  }
  return cover_;
}

bool AlbumOnShelf::coverMissing() { return cover().isNull(); }

void AlbumOnShelf::addPicture(const QString& path) { slideShow_->addPicture(path); }
bool AlbumOnShelf::removePicture(const QString& path) { return slideShow_->removePicture(path); }

void AlbumOnShelf::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF area = beginDesignPaint(p);
  p.fillRect(area, Qt::white);
  const QPixmap& pm = cover();
  if (!pm.isNull()) {
    art::Tile(p, area, pm);
  } else {
    art::PlainCover(p, area);
    // A small mark at the foot of the spine says the cover picture is missing.
    QRectF badge(area.center().x() - 14, area.bottom() - 16, 28, 14);
    art::MissingPicture(p, badge);
  }
  // Spine edge shading, so albums read as books.
  QLinearGradient g(area.topLeft(), area.topRight());
  g.setColorAt(0, QColor(0, 0, 0, 70));
  // The stops keep shading to the outer 8% on each side; on an area 100 design pixels wide, only
  // 0–8 and 92–100 darken.
  g.setColorAt(0.08, QColor(0, 0, 0, 0));
  g.setColorAt(0.92, QColor(0, 0, 0, 0));
  g.setColorAt(1, QColor(0, 0, 0, 90));
  p.fillRect(area, g);
  p.setPen(QPen(QColor(0x30, 0x20, 0x10), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
  const double c = TwipsToPixels(105);
  // Wear from 5 to 9 bends only the left corner, and wear of 10 or more bends both.
  if (topLeftCornerShown()) art::BentCorner(p, QRectF(0, 0, c, c), true);
  if (topRightCornerShown()) art::BentCorner(p, QRectF(TwipsToPixels(1350), 0, c, c), false);
}

}  // namespace fotheron
