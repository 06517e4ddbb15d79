/*
 * Paints one small white square for each package, up to 20, then draws the box over their lower
 * part.
 */
#include "elements/shoebox.h"

#include <QPainter>
#include <algorithm>
#include "elements/roomart.h"

namespace fotheron {

Shoebox::Shoebox(QWidget* parent) : Element(parent) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(tr("Click to open or close the shoebox"));
  takeKeyboard();
}

void Shoebox::setAmount(int amount) {
  amount_ = amount;
  update();
}

// An amount of 25 shows 20 squares, and a negative amount shows none.
int Shoebox::shownSquares() const { return std::clamp(amount_, 0, kMaxShown); }

void Shoebox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF area = beginDesignPaint(p);
  const double top = 240 / kTwipsPerPixel;
  // The squares stand behind the box's front like cards sticking out of it.
  p.setRenderHint(QPainter::Antialiasing);
  // The squares are drawn before the box so its lid and front hide their lower part. Each is 9
  // pixels wide on 8-pixel steps, so neighbours overlap by one pixel.
  for (int i = 0; i < shownSquares(); ++i) {
    QRectF sq((120 + 120 * i) / kTwipsPerPixel, 120 / kTwipsPerPixel, 135 / kTwipsPerPixel, 135 / kTwipsPerPixel + 4);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(sq);
  }
  art::ShoeboxBox(p, QRectF(0, top, area.width(), area.height() - top));
}

}  // namespace fotheron
