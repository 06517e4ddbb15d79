#pragma once
// A window element placed in twips. Its place and size are kept in twips and converted to pixels
// only when the widget is moved, so stored positions round-trip exactly. Mouse reports carry the
// button (1 left, 2 right, 4 middle) and the position within the element in twips.
#include <QWidget>
#include <functional>
#include "twips.h"

namespace fotheron {

class Element : public QWidget {
  Q_OBJECT
 public:
  explicit Element(QWidget* parent = nullptr);

  void setTwipsGeometry(const TwipsRect& r);
  TwipsRect twipsGeometry() const { return geom_; }
  double leftTw() const { return geom_.left; }
  double topTw() const { return geom_.top; }
  double widthTw() const { return geom_.width; }
  double heightTw() const { return geom_.height; }
  void moveTw(double left, double top);
  void resizeTw(double width, double height);
  // Takes the template's place and size, as a newly loaded element does.
  void copyPlaceFrom(const Element& templ) { setTwipsGeometry(templ.twipsGeometry()); }

  static int ButtonCode(Qt::MouseButton b);

 Q_SIGNALS:
  void mouseDown(int button, double x, double y);
  void mouseMove(int button, double x, double y);
  void mouseUp(int button, double x, double y);
  void clicked();
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void place();
  TwipsRect geom_;
  bool pressed_ = false;
};

// An element that only shows a drawing (bookshelf, trash can, corners, close marks).
class PaintedElement : public Element {
  Q_OBJECT
 public:
  using Painter = std::function<void(QPainter&, const QRectF&)>;
  PaintedElement(Painter painter, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Painter painter_;
};

}  // namespace fotheron
