/*
 * Shows a list of photos full screen in a window that deletes itself when closed. The timer steps
 * one photo forward each interval. step moves the position, takes the ahead image when it is the
 * right one and otherwise decodes on the spot, then queues decodeAhead to fill the next slot once
 * control returns to the event loop. paintEvent draws only shownImage_, or a missing-picture mark
 * when that image is null.
 */
#include "viewer/albumslideshow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include "elements/roomart.h"
#include "elements/slideshow.h"
#include "photofile/photodecoder.h"

namespace fotheron {

AlbumSlideShow::AlbumSlideShow(const QStringList& photos, QWidget* parent)
    : QWidget(parent, Qt::Window), photos_(photos) {
  setAttribute(Qt::WA_DeleteOnClose);
  // paintEvent fills the whole window with black first, so Qt need not clear it beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setWindowTitle(QStringLiteral("Slide show"));
  setCursor(Qt::BlankCursor);
  timer_.setInterval(SlideShow::kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { step(1); });
}

void AlbumSlideShow::start() {
  showFullScreen();
  raise();
  activateWindow();
  setFocus();
  position_ = 0;
  shownImage_ = decode(0);
  update();
  Q_EMIT shown(0);
  timer_.start();
  // Queued with zero delay, so the next photo is decoded after start returns to the event loop
  // rather than delaying it.
  QTimer::singleShot(0, this, &AlbumSlideShow::decodeAhead);
}

// Decoded at the size the screen shows it: a 24-megapixel photo is read at a fraction of its
// size, which the JPEG decoder does far faster than reading it whole, and a photo of any size is
// read in a screen's worth of memory.
QImage AlbumSlideShow::decode(int position) const {
  PhotoFile file;
  // A position past the end gives an empty path, so the open fails and the resulting null image is
  // drawn as the missing mark.
  if (!file.open(photos_.value(position))) return QImage();
  const QSize screen = this->screen() ? this->screen()->size() : QSize(1920, 1080);
  QRectF covered;
  return file.decodeFitted(screen, &covered);
}

void AlbumSlideShow::decodeAhead() {
  if (photos_.isEmpty()) return;
  const int next = (position_ + 1) % photos_.size();
  // Nothing is decoded again when the next photo is already held. With a single photo, next is 0,
  // the one already shown.
  if (aheadPosition_ == next) return;
  aheadImage_ = decode(next);
  aheadPosition_ = next;
}

void AlbumSlideShow::step(int step) {
  if (photos_.isEmpty()) return;
  const int n = static_cast<int>(photos_.size());
  // The double modulo keeps a backward step in range: with 5 photos at position 0, -1 % 5 is -1,
  // plus 5 gives 4.
  position_ = ((position_ + step) % n + n) % n;
  if (aheadPosition_ == position_) {
    shownImage_ = std::move(aheadImage_);
    aheadImage_ = QImage();
    // The ahead image is used only once; clearing its position lets decodeAhead fill the slot for
    // the new next photo.
    aheadPosition_ = -1;
  } else {
    shownImage_ = decode(position_);
  }
  update();
  Q_EMIT shown(position_);
  // A step by hand starts the interval again.
  if (timer_.isActive()) timer_.start();
  QTimer::singleShot(0, this, &AlbumSlideShow::decodeAhead);
}

void AlbumSlideShow::setPaused(bool paused) {
  // Resuming restarts a full interval, and update redraws the window to show or hide the "Paused"
  // label.
  if (paused)
    timer_.stop();
  else
    timer_.start();
  update();
}

void AlbumSlideShow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (shownImage_.isNull()) {
    const QRectF mark(width() / 2.0 - 100, height() / 2.0 - 80, 200, 160);
    p.fillRect(mark, Qt::white);
    art::MissingPicture(p, mark.adjusted(10, 10, -10, -10));
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The photo keeps its proportions and is centred; one smaller than the window is scaled up to
    // fit.
    QSizeF s = QSizeF(shownImage_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s), shownImage_);
  }
  if (paused()) {
    QFont f = font();
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignRight | Qt::AlignTop, QStringLiteral("Paused"));
  }
}

void AlbumSlideShow::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Space: setPaused(!paused()); return;
    case Qt::Key_Right:
    case Qt::Key_PageDown: step(1); return;
    case Qt::Key_Left:
    case Qt::Key_PageUp: step(-1); return;
    default: QWidget::keyPressEvent(e);
  }
}

// A click goes on to the next photo.
void AlbumSlideShow::mousePressEvent(QMouseEvent*) { step(1); }

}  // namespace fotheron
