#include "window/mmove.h"

#include <QLabel>
#include <QTimer>
#include "elements/element.h"

namespace fotheron {

void MMove::initMoveTimer(QTimer* timer, QLabel* lblTest) {
  if (timer_) disconnect(timer_, nullptr, this, nullptr);
  timer_ = timer;
  timer_->stop();
  timer_->setInterval(kIntervalMs);
  connect(timer_, &QTimer::timeout, this, &MMove::stepMove);
  if (lblTest) lblTest->setText(QStringLiteral("INITIALIZE TIMER"));
}

void MMove::beginMove(Element* element, double x, double y) {
  moveActive_ = true;
  movingElement_ = element;
  start_ = element ? QPointF(element->leftTw(), element->topTw()) : QPointF();
  grab_ = QPointF(x, y) - start_;
  pointer_ = QPointF(x, y);
  step_ = QPointF();
}

void MMove::trackMove(double x, double y) {
  if (!moveActive_) return;
  pointer_ = QPointF(x, y);
  if (timer_ && !timer_->isActive()) timer_->start();
  updateStep();
}

void MMove::updateStep() {
  Element* e = movingElement_.data();
  step_ = e ? pointer_ - grab_ - QPointF(e->leftTw(), e->topTw()) : QPointF();
}

void MMove::stepMove() {
  Element* e = movingElement_.data();
  if (moveActive_ && !e) {
    // The element went away under the drag (its page was turned): nothing is left to move.
    moveActive_ = false;
    if (timer_) timer_->stop();
    return;
  }
  if (!moveActive_) return;
  updateStep();
  if (step_.isNull()) return;
  e->moveTw(e->leftTw() + step_.x(), e->topTw() + step_.y());
}

void MMove::endMove() {
  // Only a drag that got a move report has been moving; a press and release leave it in place.
  if (moveActive_ && timer_ && timer_->isActive()) stepMove();
  moveActive_ = false;
  if (timer_) timer_->stop();
}

}  // namespace fotheron
