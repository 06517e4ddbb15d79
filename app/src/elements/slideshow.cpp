#include "elements/slideshow.h"

#include <QPainter>
#include "elements/pictures.h"
#include "elements/roomart.h"
#include "elements/roomscale.h"

namespace fotheron {

namespace {
bool g_timersEnabled = true;
}

void SlideShow::setTimersEnabled(bool enabled) { g_timersEnabled = enabled; }

// The album or package that carries the slide show is grabbed on it as anywhere else: the
// pointer passes through to what lies under it.
SlideShow::SlideShow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &SlideShow::tick);
  if (g_timersEnabled) timer_.start();
}

SlideShow::~SlideShow() = default;

PictureList& SlideShow::list() {
  if (!list_) list_ = PictureList::create();
  return *list_;
}

void SlideShow::addPicture(const QString& path) { list().put(path); }

bool SlideShow::removePicture(const QString& path) {
  if (!list().remove(path)) return false;
  if (list().count() == 0) clearImage();
  return true;
}

int SlideShow::count() const { return list_ ? list_->count() : 0; }

QString SlideShow::pictureAt(int position) const { return list_ ? list_->keyAt(position) : QString(); }

void SlideShow::tick() {
  if (count() == 0) return;
  ++position_;
  if (position_ > count()) position_ = 1;
  shownPath_ = list().keyAt(position_);
  // Read when drawn: hidden slide shows (packages in a closed shoebox, the open album's spine)
  // keep turning without touching the disk.
  shown_ = QPixmap();
  stale_ = true;
  update();
}

void SlideShow::ensureLoaded() const {
  if (!stale_) return;
  stale_ = false;
  shown_ = LoadPicture(shownPath_);
}

void SlideShow::clearImage() {
  shownPath_.clear();
  shown_ = QPixmap();
  stale_ = false;
  update();
}

void SlideShow::paintEvent(QPaintEvent*) {
  if (shownPath_.isEmpty()) return;
  ensureLoaded();
  QPainter p(this);
  const double s = RoomScale(this);
  p.scale(s, s);
  QRectF area(0, 0, width() / s, height() / s);
  if (shown_.isNull()) {
    art::MissingPicture(p, area.adjusted(2, 2, -2, -2));
    return;
  }
  // At its own size when it fits, otherwise scaled down to fit; centred either way.
  QSizeF size = shown_.size() / shown_.devicePixelRatio();
  if (size.width() > area.width() || size.height() > area.height())
    size = size.scaled(area.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2), size);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(target.adjusted(1, 1, 1, 1), QColor(0, 0, 0, 60));
  p.drawPixmap(target, shown_, QRectF(shown_.rect()));
}

}  // namespace fotheron
