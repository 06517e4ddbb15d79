#include "elements/openalbum.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include "elements/pictures.h"
#include "elements/roomart.h"

namespace fotheron {

namespace {
// Page-edge strips, in twips within the panel, outwards from each page.
constexpr double kLeftStripX[OpenAlbum::kStrips] = {525, 480, 405, 360, 285, 240, 150, 60};
constexpr double kRightStripX[OpenAlbum::kStrips] = {8640, 8730, 8820, 8865, 8940, 8985, 9060, 9105};
constexpr double kStripTop = 360, kStripWidth = 75, kStripHeight = 4095;
const TwipsRect kLeftPage{600, 360, 3975, 4095};
const TwipsRect kRightPage{4560, 360, 4095, 4095};

QRectF Px(double l, double t, double w, double h) {
  return QRectF(l / kTwipsPerPixel, t / kTwipsPerPixel, w / kTwipsPerPixel, h / kTwipsPerPixel);
}
}  // namespace

OpenAlbum::OpenAlbum(QWidget* parent) : Element(parent) { showPageEdges(); }

void OpenAlbum::setCurrentPage(int page) {
  currentPage_ = page;
  showPageEdges();
}

void OpenAlbum::setPages(int pages) {
  pages_ = pages;
  showPageEdges();
}

void OpenAlbum::setCoverPicture(const QString& path) {
  coverPicture_ = path;
  cover_ = LoadCoverPicture(path);
  update();
}

// The first min(e, 8) left strips and the first min(h, 8) right strips are shown, where e and h
// are the pages before and after the current one.
void OpenAlbum::showPageEdges() {
  const int before = currentPage_ - 1;
  const int after = pages_ - currentPage_;
  for (int i = 0; i < kStrips; ++i) {
    leftStrips_[i] = i < before;
    rightStrips_[i] = i < after;
  }
  update();
}

int OpenAlbum::leftStripsShown() const { return static_cast<int>(std::count(leftStrips_.begin(), leftStrips_.end(), true)); }
int OpenAlbum::rightStripsShown() const { return static_cast<int>(std::count(rightStrips_.begin(), rightStrips_.end(), true)); }

void OpenAlbum::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp: Q_EMIT turnRequested(-1); break;
    case Qt::Key_Right:
    case Qt::Key_PageDown: Q_EMIT turnRequested(1); break;
    case Qt::Key_Home: Q_EMIT jumpRequested(false); break;
    case Qt::Key_End: Q_EMIT jumpRequested(true); break;
    default: Element::keyPressEvent(e);
  }
}

void OpenAlbum::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = beginDesignPaint(p);
  if (!cover_.isNull()) {
    art::Tile(p, area, cover_);
  } else {
    art::PlainCover(p, area);
    if (!coverPicture_.isEmpty()) art::MissingPicture(p, QRectF(area.right() - 44, area.bottom() - 30, 36, 24));
  }
  p.setPen(QPen(QColor(0x30, 0x20, 0x10), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

  // Page edges first, so the pages lie over their inner ends.
  const QColor paper(0xfb, 0xf8, 0xee);
  for (int i = kStrips - 1; i >= 0; --i) {
    for (bool left : {true, false}) {
      if (!(left ? leftStrips_[i] : rightStrips_[i])) continue;
      double x = left ? kLeftStripX[i] : kRightStripX[i];
      QRectF strip = Px(x, kStripTop + i * 8, kStripWidth, kStripHeight - i * 16);
      p.setPen(QPen(QColor(0xa8, 0xa2, 0x90), 0.8));
      p.setBrush(paper.darker(103 + i * 2));
      p.drawRect(strip);
    }
  }
  // The two pages, shaded towards the spine.
  for (bool left : {true, false}) {
    const TwipsRect& r = left ? kLeftPage : kRightPage;
    QRectF page = Px(r.left, r.top, r.width, r.height);
    QLinearGradient g(page.topLeft(), page.topRight());
    g.setColorAt(left ? 0.0 : 1.0, paper);
    g.setColorAt(left ? 0.85 : 0.15, paper);
    g.setColorAt(left ? 1.0 : 0.0, paper.darker(118));
    p.setPen(QPen(QColor(0xb0, 0xa8, 0x96), 1));
    p.setBrush(g);
    p.drawRect(page);
  }
  // Spine stitching: short lines at the top and the bottom of the fold.
  p.setPen(QPen(QColor(0x70, 0x60, 0x50), 1.2));
  for (double x : {4200.0, 4800.0}) {
    p.drawLine(Px(x, 240, 0, 0).topLeft(), Px(x, 480, 0, 0).topLeft());
    p.drawLine(Px(x, 4335, 0, 0).topLeft(), Px(x, 4575, 0, 0).topLeft());
  }
  // Page number at the foot of the spread.
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  p.setPen(QColor(0x60, 0x58, 0x48));
  QRectF foot = Px(kLeftPage.left, 4100, kLeftPage.width + kRightPage.width, 300);
  p.drawText(foot, Qt::AlignCenter, QStringLiteral("%1 / %2").arg(currentPage_).arg(pages_));
}

}  // namespace fotheron
