#pragma once
// Holds the room and scales it uniformly to the largest size that fits the window, centred; the
// wall colour fills the bands beside it. The room is designed at `design` pixels (scale 1).
#include <QWidget>

namespace fotheron {

class Stage : public QWidget {
 public:
  Stage(QWidget* parent, QSize design, QColor wall);
  void setRoom(QWidget* room) { room_ = room; }
  QSize sizeHint() const override { return design_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QSize design_;
  QWidget* room_ = nullptr;
};

}  // namespace fotheron
