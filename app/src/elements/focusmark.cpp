#include "elements/focusmark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace fotheron {

FocusMark::FocusMark(QWidget* owner) : QWidget(owner) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(owner->rect());
  owner->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this] {
    const bool now = shown();
    if (now == wasShown_) return;
    wasShown_ = now;
    // Over the element's other parts, which may have been raised since.
    if (now) raise();
    update();
  });
}

bool FocusMark::FocusWithin(const QWidget* owner) {
  const QWidget* f = QApplication::focusWidget();
  return owner && f && (f == owner || owner->isAncestorOf(f));
}

bool FocusMark::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void FocusMark::paintEvent(QPaintEvent*) {
  if (!shown()) return;
  QPainter p(this);
  // A light frame inside a dark one reads on pale photos and dark covers alike.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(QPen(QColor(0x10, 0x10, 0x10), 3));
  p.drawRect(r);
  p.setPen(QPen(QColor(0xff, 0xc8, 0x20), 1.5, Qt::DashLine));
  p.drawRect(r);
}

}  // namespace fotheron
