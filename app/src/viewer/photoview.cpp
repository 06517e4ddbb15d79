#include "viewer/photoview.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include "elements/roomart.h"
#include "photofile/photodecoder.h"
#include "viewer/photoloader.h"

namespace fotheron {

namespace {

// The zoom steps: powers of the square root of two meet 100 %, 200 %, 50 % and so on exactly.
double LadderStep(double scale, int direction) {
  const double k = std::log2(scale) * 2;
  const double rung = direction > 0 ? std::floor(k + 1e-6) + 1 : std::ceil(k - 1e-6) - 1;
  return std::pow(2.0, rung / 2);
}

constexpr int kSmallestLevel = PhotoLoader::kSmallestLevel;

// How far past the widget's edges a part decoded for a zoom reaches, as a share of what is seen:
// a short pan needs no new decode.
constexpr double kDetailMargin = 0.25;

// How many photos are kept decoded: the one shown and one on either side.
constexpr size_t kAheadKept = 3;

}  // namespace

PhotoView::PhotoView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
}

// The loader goes first: its workers are stopped before the pictures they would hand over.
PhotoView::~PhotoView() { delete loader_; }

PhotoLoader* PhotoView::loader() {
  if (!loader_) {
    loader_ = new PhotoLoader(this);
    connect(loader_, &PhotoLoader::decoded, this, &PhotoView::onDecoded);
  }
  return loader_;
}

void PhotoView::setImage(QImage image, const QString& missingText) {
  levels_.clear();
  detail_ = QImage();
  path_.clear();
  if (loader_ && detailJob_) loader_->cancel(detailJob_);
  detailJob_ = 0;
  missingText_ = missingText;
  photoSize_ = image.size();
  levelsCover_ = QRectF(QPointF(0, 0), QSizeF(photoSize_));
  if (!image.isNull()) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    levels_.push_back(std::move(image));
    while (std::max(levels_.back().width(), levels_.back().height()) > 2 * kSmallestLevel) {
      const QImage& l = levels_.back();
      levels_.push_back(l.scaled(std::max(1, l.width() / 2), std::max(1, l.height() / 2), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation));
    }
  }
  fitToWindow();
}

// The fitted pictures are made for the whole screen, so that a window resized or made full screen
// needs no new decode.
static QSize FitBox(const QWidget* w) {
  const QScreen* s = w->screen();
  if (!s) return QSize(1920, 1080);
  return s->size() * s->devicePixelRatio();
}

void PhotoView::setPhoto(const QString& path, const QString& missingText) {
  levels_.clear();
  detail_ = QImage();
  detailCover_ = QRectF();
  if (loader_ && detailJob_) loader_->cancel(detailJob_);
  detailJob_ = 0;
  missingText_ = missingText;
  path_ = path;
  // The header alone, here: the size lays the window out while the pixels are decoded.
  PhotoFile file;
  photoSize_ = file.open(path) ? file.size() : QSize();
  levelsCover_ = QRectF(QPointF(0, 0), QSizeF(photoSize_));
  if (!photoSize_.isEmpty()) {
    auto it = std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead& a) { return a.path == path; });
    if (it != ahead_.end() && it->picture && it->picture->photoSize == photoSize_) {
      adopt(*it->picture);
    } else if (it != ahead_.end() && it->job) {
      // Being decoded ahead already: it is shown when it comes.
    } else {
      if (it != ahead_.end()) {
        if (it->job) loader()->cancel(it->job);
        ahead_.erase(it);
      }
      ahead_.insert(ahead_.begin(), Ahead{path, loader()->decodeFitted(path, FitBox(this), true), nullptr});
    }
  }
  // Without photos named ahead, the oldest ones go.
  while (ahead_.size() > kAheadKept) {
    if (ahead_.back().job) loader()->cancel(ahead_.back().job);
    ahead_.pop_back();
  }
  fitToWindow();
}

void PhotoView::decodeAhead(const QStringList& paths) {
  // Kept: the photo shown and the ones named; the rest are dropped (their jobs cancelled).
  for (auto it = ahead_.begin(); it != ahead_.end();) {
    if (it->path == path_ || paths.contains(it->path)) {
      ++it;
      continue;
    }
    if (it->job) loader()->cancel(it->job);
    it = ahead_.erase(it);
  }
  for (const QString& p : paths) {
    if (p.isEmpty()) continue;
    if (std::any_of(ahead_.begin(), ahead_.end(), [&](const Ahead& a) { return a.path == p; })) continue;
    ahead_.push_back(Ahead{p, loader()->decodeFitted(p, FitBox(this), false), nullptr});
  }
}

void PhotoView::adopt(const DecodedPicture& picture) {
  levels_ = picture.levels;
  levelsCover_ = picture.covered;
  update();
  Q_EMIT pictureArrived();
}

void PhotoView::onDecoded(quint64 job, const std::shared_ptr<const DecodedPicture>& picture) {
  if (job == detailJob_) {
    detailJob_ = 0;
    if (picture->path == path_ && !picture->levels.empty()) {
      detail_ = picture->levels.front();
      detailCover_ = picture->covered;
      update();
    }
    return;
  }
  auto it = std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead& a) { return a.job == job; });
  if (it == ahead_.end()) return;
  it->job = 0;
  it->picture = picture;
  if (picture->path != path_ || !levels_.empty()) return;
  if (picture->levels.empty() || picture->photoSize != photoSize_) {
    // Its header read but its pixels did not: the placeholder after all.
    photoSize_ = QSize();
    ahead_.erase(it);
    fitToWindow();
    return;
  }
  adopt(*picture);
}

QRectF PhotoView::visiblePart() const {
  if (isNull() || scale_ <= 0) return QRectF();
  const QRectF seen = photoRect().intersected(inner());
  return QRectF((seen.topLeft() - origin_) / scale_, seen.size() / scale_);
}

double PhotoView::neededScale() const { return std::min(1.0, scale_ * devicePixelRatioF()); }

double PhotoView::pictureScale() const {
  if (levels_.empty()) return 0;
  const double base = levels_.front().width() / levelsCover_.width();
  if (!detail_.isNull() && detailCover_.adjusted(-0.5, -0.5, 0.5, 0.5).contains(visiblePart()))
    return std::max(base, detail_.width() / detailCover_.width());
  return base;
}

void PhotoView::askForDetail() {
  detailPending_ = false;
  if (path_.isEmpty() || levels_.empty() || !isVisible()) return;
  const double need = neededScale();
  if (pictureScale() >= need * 0.999) return;
  const QRectF seen = visiblePart();
  if (seen.isEmpty()) return;  // an empty part would mean the whole photo to the decoder
  // A job under way for this part at this scale is waited for.
  if (detailJob_ && detailAskedScale_ >= need * 0.999 && detailAsked_.adjusted(-0.5, -0.5, 0.5, 0.5).contains(seen))
    return;
  if (detailJob_) loader()->cancel(detailJob_);
  detailAsked_ = seen.adjusted(-seen.width() * kDetailMargin, -seen.height() * kDetailMargin,
                               seen.width() * kDetailMargin, seen.height() * kDetailMargin)
                     .intersected(QRectF(QPointF(0, 0), QSizeF(photoSize_)));
  detailAskedScale_ = need;
  detailJob_ = loader()->decodePart(path_, detailAsked_.toAlignedRect(), need);
}

QRectF PhotoView::inner() const { return QRectF(rect()).adjusted(kBorder, kBorder, -kBorder, -kBorder); }

double PhotoView::fitScale() const {
  if (isNull()) return 1;
  const QSize s = imageSize();
  const QRectF r = inner();
  if (r.width() <= 0 || r.height() <= 0) return 1;
  return std::clamp(std::min(r.width() / s.width(), r.height() / s.height()), kMinScale, kMaxScale);
}

QRectF PhotoView::photoRect() const {
  if (isNull()) return inner();
  return QRectF(origin_, QSizeF(imageSize()) * scale_);
}

bool PhotoView::pannable() const {
  const QRectF p = photoRect(), r = inner();
  return !isNull() && (p.width() > r.width() + 0.5 || p.height() > r.height() + 0.5);
}

void PhotoView::fitToWindow() {
  fitted_ = true;
  scale_ = fitScale();
  clampOrigin();
  updateCursor();
  update();
  Q_EMIT zoomChanged(scale_);
}

void PhotoView::actualSize(QPointF around) { zoomTo(1.0, around); }
void PhotoView::zoomIn(QPointF around) { zoomStep(1, around); }
void PhotoView::zoomOut(QPointF around) { zoomStep(-1, around); }

void PhotoView::zoomStep(int direction, QPointF around) {
  const double fit = fitScale();
  const double next = LadderStep(scale_, direction);
  // The fitted size lies between two steps: a step across it stops there first.
  const bool crosses = direction > 0 ? scale_ < fit - 1e-9 && next > fit + 1e-9 : scale_ > fit + 1e-9 && next < fit - 1e-9;
  if (crosses)
    fitToWindow();
  else
    zoomTo(next, around);
}

void PhotoView::zoomTo(double scale, QPointF around) {
  if (isNull()) return;
  scale = std::clamp(scale, kMinScale, kMaxScale);
  const QPointF photoPoint = (around - origin_) / scale_;
  scale_ = scale;
  fitted_ = std::abs(scale_ - fitScale()) < 1e-9;
  origin_ = around - photoPoint * scale_;
  clampOrigin();
  updateCursor();
  update();
  Q_EMIT zoomChanged(scale_);
}

void PhotoView::panBy(QPointF delta) {
  origin_ += delta;
  clampOrigin();
  update();
}

// A photo smaller than the widget lies in its middle; a larger one cannot leave a gap at an edge.
void PhotoView::clampOrigin() {
  const QRectF r = inner();
  const QSizeF s = QSizeF(imageSize()) * scale_;
  auto clampAxis = [](double o, double lo, double size, double room) {
    if (size <= room) return lo + (room - size) / 2;
    return std::clamp(o, lo + room - size, lo);
  };
  origin_ = QPointF(clampAxis(origin_.x(), r.left(), s.width(), r.width()),
                    clampAxis(origin_.y(), r.top(), s.height(), r.height()));
}

void PhotoView::updateCursor() {
  if (pannable())
    setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  else
    unsetCursor();
}

void PhotoView::resizeEvent(QResizeEvent*) {
  if (fitted_)
    scale_ = fitScale();
  clampOrigin();
  updateCursor();
}

void PhotoView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), QColor(0x40, 0x40, 0x40));
  const QRectF in = inner();
  if (isNull()) {
    p.fillRect(in, Qt::white);
    art::MissingPicture(p, in.adjusted(20, 20, -20, -70));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawText(in.adjusted(10, in.height() - 64, -10, -8), Qt::AlignCenter | Qt::TextWrapAnywhere, missingText_);
    return;
  }
  // Only what is on screen, from the smallest copy still at least as large as the scale asks.
  const QRectF target = photoRect().intersected(in).intersected(QRectF(e->rect()));
  if (target.isEmpty() || levels_.empty()) return;
  const QRectF part((target.topLeft() - origin_) / scale_, target.size() / scale_);
  // Draws the photo's part `what` from a picture of the part `cover`.
  auto drawFrom = [&](const QImage& img, const QRectF& cover, const QRectF& what) {
    const double kx = img.width() / cover.width(), ky = img.height() / cover.height();
    const QRectF source((what.left() - cover.left()) * kx, (what.top() - cover.top()) * ky, what.width() * kx,
                        what.height() * ky);
    const QRectF to(origin_ + what.topLeft() * scale_, what.size() * scale_);
    p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(kx - scale_) > 1e-9);
    p.drawImage(to, img, source);
  };
  const QImage* level = &levels_.front();
  for (const QImage& l : levels_)
    if (l.width() >= levelsCover_.width() * scale_ - 0.5) level = &l;
  drawFrom(*level, levelsCover_, part);
  // A part decoded finer than the whole photo goes over it where it reaches.
  if (!detail_.isNull() && detail_.width() / detailCover_.width() > levels_.front().width() / levelsCover_.width()) {
    const QRectF both = part.intersected(detailCover_);
    if (!both.isEmpty()) drawFrom(detail_, detailCover_, both);
  }
  if (!detailPending_ && !path_.isEmpty() && pictureScale() < neededScale() * 0.999) {
    detailPending_ = true;
    QTimer::singleShot(0, this, &PhotoView::askForDetail);
  }
}

void PhotoView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton && pannable()) {
    dragging_ = true;
    dragFrom_ = e->position();
    updateCursor();
  }
}

void PhotoView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  panBy(e->position() - dragFrom_);
  dragFrom_ = e->position();
}

void PhotoView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = false;
  updateCursor();
}

void PhotoView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Q_EMIT doubleClicked();
}

// A pinch, where the platform sends one, zooms around the fingers.
bool PhotoView::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      zoomTo(scale_ * (1 + g->value()), g->position());
      return true;
    }
  }
  return QWidget::event(e);
}

// Ctrl and the wheel zoom around the pointer, a step a notch; the wheel alone pans a large photo.
void PhotoView::wheelEvent(QWheelEvent* e) {
  if (e->modifiers() & Qt::ControlModifier) {
    wheelZoom_ += e->angleDelta().y();
    for (; wheelZoom_ >= 120; wheelZoom_ -= 120) zoomIn(e->position());
    for (; wheelZoom_ <= -120; wheelZoom_ += 120) zoomOut(e->position());
    e->accept();
    return;
  }
  if (pannable()) {
    panBy(QPointF(e->angleDelta()) / 2);
    e->accept();
    return;
  }
  e->ignore();
}

}  // namespace fotheron
