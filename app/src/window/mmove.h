#pragma once
// The step mover: a pressed element follows the pointer on a 30 ms timer. The pointer is tracked
// in the room's coordinates, never in those of the element that moves under it, so the element
// cannot feed its own movement back into the step: with the pointer held still it stays still,
// and at the end of a drag it lies where the pointer put it.
//
// There is one drag for the whole window; a press on a second element replaces the first.
#include <QObject>
#include <QPointF>
#include <QPointer>

class QLabel;
class QTimer;

namespace fotheron {

class Element;

class MMove : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 30;

  // Disables the timer, sets its interval and keeps it as the move timer; the hidden diagnostic
  // label, when given, is told so. The timer stays owned by the caller.
  void initMoveTimer(QTimer* timer, QLabel* lblTest = nullptr);

  // A left press on element at pointer (x, y) in room twips: the grab point is kept relative to
  // the element's top-left corner, and its place is remembered in case the drop is refused.
  void beginMove(Element* element, double x, double y);
  // A move report with the left button held: the next ticks bring the element under the pointer.
  void trackMove(double x, double y);
  // One tick: moves the element by the offset of the pointer from the grab point.
  void stepMove();
  // The left button is released. If the element has been moving, it takes its last step first.
  void endMove();

  bool moveActive() const { return moveActive_; }
  Element* movingElement() const { return movingElement_.data(); }
  // Where the element lay when it was pressed.
  QPointF startPlace() const { return start_; }
  QPointF grab() const { return grab_; }
  QPointF step() const { return step_; }
  QTimer* timer() const { return timer_; }

 private:
  void updateStep();

  QTimer* timer_ = nullptr;
  bool moveActive_ = false;
  QPointer<Element> movingElement_;
  QPointF grab_;     // pointer within the element at the press
  QPointF pointer_;  // last reported pointer, in the room
  QPointF step_;
  QPointF start_;
};

}  // namespace fotheron
