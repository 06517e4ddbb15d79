#pragma once
// A window element placed in twips. Its place and size are kept in twips and converted to pixels
// only when the widget is moved, so stored positions round-trip exactly. Mouse reports carry the
// button (1 left, 2 right, 4 middle), the position within the element in twips and the same
// pointer in the room's twips (the room is the widget the outermost element lies in); a drag
// follows the latter, which does not change as the element moves under a still pointer.
//
// A double click reports one click (from the first press and release) and one double click; the
// release that ends the double click is not a second click.
//
// Elements the user handles (albums, packages, photos, the shoebox) take the keyboard with Tab
// and show a focus mark (focusmark.h); Return or Enter then reports activated().
#include <QWidget>
#include <functional>
#include "base/twips.h"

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

  // Makes the element one the user reaches with Tab: it takes the keyboard, shows a focus mark
  // while it has it, and comes to the front when it gets it.
  void takeKeyboard();

  static int ButtonCode(Qt::MouseButton b);
  // Device-independent pixels per design pixel of the room this element lies in.
  double scale() const;
  // Paints in design pixels: scales the painter and returns the element's area in design pixels.
  QRectF beginDesignPaint(QPainter& p) const;

 Q_SIGNALS:
  void mouseDown(int button, double x, double y, double roomX, double roomY);
  void mouseMove(int button, double x, double y, double roomX, double roomY);
  void mouseUp(int button, double x, double y, double roomX, double roomY);
  void clicked();
  void doubleClicked();
  // Return or Enter while the element has the keyboard: what a double click on it does, or the
  // element's own main job.
  void activated();

 protected:
  // The keyboard on an element that takes it brings it to the front, so that the element with
  // the focus is always the one seen.
  void focusInEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void place();
  QPointF toTwips(const QPointF& px) const;
  QPointF roomTwips(const QMouseEvent* e) const;
  TwipsRect geom_;
  bool pressed_ = false;
  bool doubleClicking_ = false;
  bool raiseOnFocus_ = false;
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
