#pragma once
// The mark that shows which element has the keyboard: a frame drawn over the whole element while
// the keyboard is on it or on one of its parts (a caption box). It takes no mouse events and
// follows the element's size.
#include <QWidget>

namespace fotheron {

class FocusMark : public QWidget {
  Q_OBJECT
 public:
  explicit FocusMark(QWidget* owner);
  // Whether the keyboard is on owner or inside it.
  static bool FocusWithin(const QWidget* owner);
  bool shown() const { return FocusWithin(parentWidget()); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  bool wasShown_ = false;
};

}  // namespace fotheron
