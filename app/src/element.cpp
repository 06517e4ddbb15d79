/*
 * Implements elements that keep their geometry in twips, converting to pixels on every change, and
 * that turn Qt mouse events into button codes with twip positions. A click is reported only for a
 * press and a release on the same element.
 */
#include "element.h"

#include <QMouseEvent>
#include <QPointer>
#include <QPainter>

namespace fotheron {

Element::Element(QWidget* parent) : QWidget(parent) {}

void Element::setTwipsGeometry(const TwipsRect& r) {
  geom_ = r;
  place();
}

void Element::moveTw(double left, double top) {
  geom_.left = left;
  geom_.top = top;
  place();
}

void Element::resizeTw(double width, double height) {
  geom_.width = width;
  geom_.height = height;
  place();
}

void Element::place() { setGeometry(geom_.toPixels()); }

// Any other button maps to 0.
int Element::ButtonCode(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

namespace {
QPointF Tw(const QMouseEvent* e) { return QPointF(PixelsToTwips(e->position().x()), PixelsToTwips(e->position().y())); }
}  // namespace

void Element::mousePressEvent(QMouseEvent* e) {
  pressed_ = true;
  QPointF p = Tw(e);
  Q_EMIT mouseDown(ButtonCode(e->button()), p.x(), p.y());
}

void Element::mouseMoveEvent(QMouseEvent* e) {
  QPointF p = Tw(e);
  // Reports the held buttons, not the changed one: left wins over right, and a middle-only drag
  // reports 0.
  int button = (e->buttons() & Qt::LeftButton) ? 1 : (e->buttons() & Qt::RightButton) ? 2 : 0;
  Q_EMIT mouseMove(button, p.x(), p.y());
}

void Element::mouseReleaseEvent(QMouseEvent* e) {
  QPointF p = Tw(e);
  // The element may be unloaded by a handler; keep what is needed before emitting.
  const bool click = pressed_ && rect().contains(e->position().toPoint());
  pressed_ = false;
  QPointer<Element> self(this);
  Q_EMIT mouseUp(ButtonCode(e->button()), p.x(), p.y());
  if (self && click) Q_EMIT clicked();
}

void Element::mouseDoubleClickEvent(QMouseEvent* e) {
  // Marking the press lets the release after a double-click also emit clicked.
  pressed_ = true;
  if (e->button() == Qt::LeftButton) Q_EMIT doubleClicked();
}

PaintedElement::PaintedElement(Painter painter, QWidget* parent) : Element(parent), painter_(std::move(painter)) {}

void PaintedElement::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without a painter nothing is drawn.
  if (painter_) painter_(p, QRectF(rect()));
}

}  // namespace fotheron
