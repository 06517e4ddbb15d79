#include "viewer/photoview.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include "elements/roomart.h"

namespace fotheron {

namespace {

// The zoom steps: powers of the square root of two meet 100 %, 200 %, 50 % and so on exactly.
double LadderStep(double scale, int direction) {
  const double k = std::log2(scale) * 2;
  const double rung = direction > 0 ? std::floor(k + 1e-6) + 1 : std::ceil(k - 1e-6) - 1;
  return std::pow(2.0, rung / 2);
}

// Below this size a halved copy is not worth keeping: drawing it costs nothing anyway.
constexpr int kSmallestLevel = 512;

}  // namespace

PhotoView::PhotoView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
}

void PhotoView::setImage(QImage image, const QString& missingText) {
  levels_.clear();
  missingText_ = missingText;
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
  if (target.isEmpty()) return;
  const QImage* level = &levels_.front();
  for (const QImage& l : levels_)
    if (l.width() >= imageSize().width() * scale_ - 0.5) level = &l;
  const double k = double(level->width()) / imageSize().width() / scale_;
  const QRectF source((target.topLeft() - origin_) * k, target.size() * k);
  p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ != 1.0 || level != &levels_.front());
  p.drawImage(target, *level, source);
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
