/*
 * Widget properties hold the room's scale and, on each placed widget, its twips rectangle and
 * design font size. Every rescale recomputes pixels from these stored values.
 */
#include "elements/roomscale.h"

#include <QVariant>
#include <cmath>
#include "elements/element.h"

namespace fotheron {

namespace {
constexpr const char* kScale = "fotheronRoomScale";
constexpr const char* kRect = "fotheronTwipsRect";
constexpr const char* kFont = "fotheronFontPixels";

// The result is rounded to the nearest pixel: 1695 twips at scale 2 gives 1695 * 2 / 15 = 226.
int Px(double twips, double scale) { return static_cast<int>(std::lround(twips * scale / kTwipsPerPixel)); }

void PlaceAgain(QWidget* w, double scale) {
  const QVariant r = w->property(kRect);
  if (r.isValid()) {
    const QRectF f = r.toRectF();
    w->setGeometry(ToPixels({f.x(), f.y(), f.width(), f.height()}, scale));
  }
  const int font = w->property(kFont).toInt();
  if (font > 0) {
    QFont f = w->font();
    // The design font size is already in pixels, so it scales by the room scale alone and never
    // drops below 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(font * scale))));
    w->setFont(f);
  }
}
}  // namespace

double RoomScale(const QWidget* w) {
  // The nearest ancestor that carries a scale wins.
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property(kScale);
    if (v.isValid()) return v.toDouble();
  }
  return 1.0;
}

void SetRoomScale(QWidget* room, double scale) {
  // Zero, negative values and NaN all fail this test and fall back to 1.
  if (!(scale > 0)) scale = 1.0;
  if (room->property(kScale).isValid() && room->property(kScale).toDouble() == scale) return;
  room->setProperty(kScale, scale);
  // Each descendant is placed again: Elements through their own twips geometry, and any widget
  // through its stored rectangle and font.
  for (QWidget* w : room->findChildren<QWidget*>()) {
    if (auto* e = qobject_cast<Element*>(w)) e->setTwipsGeometry(e->twipsGeometry());
    PlaceAgain(w, scale);
  }
}

QRect ToPixels(const TwipsRect& r, double scale) {
  return QRect(Px(r.left, scale), Px(r.top, scale), Px(r.width, scale), Px(r.height, scale));
}

void PlaceTw(QWidget* w, const TwipsRect& r, int fontPixels) {
  w->setProperty(kRect, QRectF(r.left, r.top, r.width, r.height));
  if (fontPixels > 0) w->setProperty(kFont, fontPixels);
  // Uses the scale of the room the widget already lies in; a widget not yet in a room is placed at
  // scale 1.
  PlaceAgain(w, RoomScale(w));
}

}  // namespace fotheron
