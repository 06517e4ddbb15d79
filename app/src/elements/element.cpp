/*
 * Keeps each element's place in twips in geom_ and, on every change, recomputes the widget's pixel
 * geometry through place() at the room's current scale. Painting works in design pixels through
 * beginDesignPaint. Mouse handlers turn pointer positions into twips, both within the element and
 * within the room. pressed_ and doubleClicking_ carry state from press or double click to release,
 * which decides whether clicked() is emitted. PaintedElement passes its drawing to a stored
 * function.
 */
#include "elements/element.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include "elements/focusmark.h"
#include "elements/roomscale.h"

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

double Element::scale() const { return RoomScale(this); }

void Element::place() { setGeometry(ToPixels(geom_, scale())); }

QRectF Element::beginDesignPaint(QPainter& p) const {
  const double s = scale();
  p.scale(s, s);
  // A widget 300 pixels wide at scale 1.5 gives an area 200 design pixels wide.
  return QRectF(0, 0, width() / s, height() / s);
}

int Element::ButtonCode(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

QPointF Element::toTwips(const QPointF& px) const {
  const double s = scale();
  return QPointF(PixelsToTwipsAt(px.x(), s), PixelsToTwipsAt(px.y(), s));
}

// The pointer mapped up through the nested elements into the room they lie in.
QPointF Element::roomTwips(const QMouseEvent* e) const {
  QPointF px = e->position();
  const QWidget* w = this;
  // The climb stops at the first parent that is not an Element, which is the room; the last
  // mapping below brings the point into it.
  while (qobject_cast<const Element*>(w->parentWidget())) {
    px = w->mapToParent(px);
    w = w->parentWidget();
  }
  return toTwips(w->mapToParent(px));
}

void Element::mousePressEvent(QMouseEvent* e) {
  pressed_ = true;
  // A fresh press clears any double-click state left from before.
  doubleClicking_ = false;
  const QPointF p = toTwips(e->position()), r = roomTwips(e);
  Q_EMIT mouseDown(ButtonCode(e->button()), p.x(), p.y(), r.x(), r.y());
}

void Element::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = toTwips(e->position()), r = roomTwips(e);
  // Left wins when both buttons are held; middle alone reports 0.
  int button = (e->buttons() & Qt::LeftButton) ? 1 : (e->buttons() & Qt::RightButton) ? 2 : 0;
  Q_EMIT mouseMove(button, p.x(), p.y(), r.x(), r.y());
}

void Element::mouseReleaseEvent(QMouseEvent* e) {
  const QPointF p = toTwips(e->position()), r = roomTwips(e);
  // The element may be unloaded by a handler; keep what is needed before emitting. The release
  // that ends a double click is no second click.
  const bool click = pressed_ && !doubleClicking_ && rect().contains(e->position().toPoint());
  pressed_ = false;
  doubleClicking_ = false;
  // self becomes null if a mouseUp handler deletes the element, so clicked() is not emitted on a
  // dead object.
  QPointer<Element> self(this);
  Q_EMIT mouseUp(ButtonCode(e->button()), p.x(), p.y(), r.x(), r.y());
  if (self && click) Q_EMIT clicked();
}

// The platform delivers the second press of a double click as a press followed by this event.
void Element::mouseDoubleClickEvent(QMouseEvent* e) {
  // pressed_ lets the following release run normally, while doubleClicking_ keeps it from counting
  // as a click.
  pressed_ = true;
  doubleClicking_ = true;
  if (e->button() == Qt::LeftButton) Q_EMIT doubleClicked();
}

void Element::takeKeyboard() {
  setFocusPolicy(Qt::StrongFocus);
  raiseOnFocus_ = true;
  // The mark is a child of the element and so goes with it.
  new FocusMark(this);
}

void Element::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  if (raiseOnFocus_) raise();
}

void Element::keyPressEvent(QKeyEvent* e) {
  // Only a bare Return or Enter activates; with a modifier the key goes to the base handler.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
    Q_EMIT activated();
    return;
  }
  QWidget::keyPressEvent(e);
}

PaintedElement::PaintedElement(Painter painter, QWidget* parent) : Element(parent), painter_(std::move(painter)) {}

void PaintedElement::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF area = beginDesignPaint(p);
  // Without a painter the element draws nothing.
  if (painter_) painter_(p, area);
}

}  // namespace fotheron
