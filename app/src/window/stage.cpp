/*
 * Fills itself with the wall colour and, on each resize, scales the room set through setRoom by
 * one factor and centres it.
 */
#include "window/stage.h"

#include <algorithm>
#include "elements/roomscale.h"

namespace fotheron {

Stage::Stage(QWidget* parent, QSize design, QColor wall) : QWidget(parent), design_(design) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, wall);
  setPalette(pal);
  setMinimumSize(design / 2);
}

void Stage::resizeEvent(QResizeEvent*) {
  if (!room_) return;
  // The smaller ratio wins so the whole room fits: an 800x600 design in a 1200x700 stage gives s =
  // 700/600 ≈ 1.167, a 933x700 room placed at (133, 0).
  const double s = std::min(double(width()) / design_.width(), double(height()) / design_.height());
  const QSize size(qRound(design_.width() * s), qRound(design_.height() * s));
  room_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
  SetRoomScale(room_, s);
}

}  // namespace fotheron
