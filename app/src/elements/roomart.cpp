/*
 * Paints each piece of the room with QPainter paths, gradients and lines, most positions taken as
 * fractions of the given rectangle so a piece keeps its proportions at any size. Every public
 * function except Tile saves the painter and restores it before returning, so the pens, brushes
 * and render hints set here do not carry over to the caller.
 */
#include "elements/roomart.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPixmap>

namespace fotheron::art {

namespace {

QColor WoodDark() { return QColor(0x5c, 0x3a, 0x1a); }
QColor WoodLight() { return QColor(0xb0, 0x7a, 0x43); }

// The board is lit from above: it fades from light at its top edge to dark at its bottom, inside a
// darker outline.
void Board(QPainter& p, const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, WoodLight());
  g.setColorAt(1, WoodDark());
  p.setPen(QPen(WoodDark().darker(130), 1));
  p.setBrush(g);
  p.drawRect(r);
}

}  // namespace

void Bookshelf(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = r.width(), h = r.height();
  auto y = [&](double frac) { return r.top() + h * frac; };
  // Each side board is 3.5 percent of the width; the back, the shelves and the books sit between
  // the two.
  const double side = w * 0.035;

  // Back panel with a little vertical grain.
  QRectF back(r.left() + side, y(0.04), w - 2 * side, h - y(0.04) + r.top());
  QLinearGradient bg(back.topLeft(), back.topRight());
  bg.setColorAt(0, QColor(0x4a, 0x2e, 0x14));
  bg.setColorAt(0.5, QColor(0x60, 0x3d, 0x1c));
  bg.setColorAt(1, QColor(0x4a, 0x2e, 0x14));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRect(back);
  p.setPen(QPen(QColor(0, 0, 0, 35), 1));
  // Faint lines every 23 pixels, starting 14 in from the back's left edge, make the grain; these
  // spacings do not scale with r.
  for (double x = back.left() + 14; x < back.right(); x += 23) p.drawLine(QPointF(x, back.top()), QPointF(x, back.bottom()));

  // Sides, crown and shelves.
  Board(p, QRectF(r.left(), y(0.02), side, h * 0.98));
  Board(p, QRectF(r.right() - side, y(0.02), side, h * 0.98));
  // The crown overhangs the sides by 2 pixels each way and is drawn after them, so it covers their
  // tops.
  Board(p, QRectF(r.left() - 2, r.top(), w + 4, h * 0.04));
  const double shelves[] = {0.345, 0.6, 0.935};
  // Three shelves, each 1.8 percent of the height thick, have their top edges at 34.5, 60 and 93.5
  // percent.
  for (double s : shelves) Board(p, QRectF(r.left() + side, y(s), w - 2 * side, h * 0.018));

  // A few books on the top shelf so the shelf reads as a shelf even when the albums are gone.
  const QColor spines[] = {QColor(0x7a, 0x1f, 0x1f), QColor(0x1f, 0x4e, 0x7a), QColor(0x2f, 0x6b, 0x3a),
                           QColor(0xa0, 0x7a, 0x20), QColor(0x55, 0x2a, 0x6b), QColor(0x7a, 0x1f, 0x1f)};
  double bx = r.left() + side + w * 0.05;
  // The books stand on the top shelf: their bottoms meet the shelf's top edge.
  const double base = y(0.345);
  for (int i = 0; i < 6; ++i) {
    // Widths cycle through 5.5, 6.7 and 7.9 percent of w. Because (i * 7) % 3 gives 0, 1, 2, 0, 1,
    // 2 for i = 0 to 5, heights cycle through 17, 19 and 21 percent of h.
    double bw = w * (0.055 + 0.012 * (i % 3));
    double bh = h * (0.17 + 0.02 * ((i * 7) % 3));
    QRectF book(bx, base - bh, bw, bh);
    QLinearGradient g(book.topLeft(), book.topRight());
    g.setColorAt(0, spines[i].lighter(125));
    g.setColorAt(1, spines[i].darker(130));
    p.setPen(QPen(spines[i].darker(170), 1));
    p.setBrush(g);
    p.drawRoundedRect(book, 2, 2);
    p.setPen(QPen(QColor(0xe8, 0xc8, 0x6a), 1.2));
    // Each spine gets two gold bands, 15 percent of the book's height in from the top and from the
    // bottom.
    p.drawLine(QPointF(book.left() + 2, book.top() + bh * 0.15), QPointF(book.right() - 2, book.top() + bh * 0.15));
    p.drawLine(QPointF(book.left() + 2, book.bottom() - bh * 0.15), QPointF(book.right() - 2, book.bottom() - bh * 0.15));
    // Books are 2 pixels apart; after the loop, bx lies just past the last one.
    bx += bw + 2;
  }
  // One book leaning against the others.
  p.save();
  p.translate(bx + w * 0.05, base);
  p.rotate(18);
  // The rectangle's bottom-right corner sits at the origin, so the 18-degree turn pivots the book
  // on that corner on the shelf line.
  QRectF lean(-w * 0.06, -h * 0.16, w * 0.06, h * 0.16);
  p.setPen(QPen(QColor(0x20, 0x40, 0x40), 1));
  p.setBrush(QColor(0x2a, 0x7a, 0x7a));
  p.drawRoundedRect(lean, 2, 2);
  p.restore();
  // The inner save and restore undo only the turn; this outer restore returns the caller's painter
  // state.
  p.restore();
}

void TrashCan(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = r.width(), h = r.height();
  QColor metal(0x9a, 0xa4, 0xab);
  // Body: a slightly tapering bin.
  QPainterPath body;
  // The body tapers: its top spans 12 to 88 percent of the width at 20 percent of the height, and
  // its bottom spans 20 to 80 percent, one pixel above r's bottom.
  body.moveTo(r.left() + w * 0.12, r.top() + h * 0.2);
  body.lineTo(r.right() - w * 0.12, r.top() + h * 0.2);
  body.lineTo(r.right() - w * 0.2, r.bottom() - 1);
  body.lineTo(r.left() + w * 0.2, r.bottom() - 1);
  body.closeSubpath();
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, metal.darker(140));
  g.setColorAt(0.35, metal.lighter(125));
  g.setColorAt(1, metal.darker(160));
  p.setPen(QPen(QColor(0x3a, 0x40, 0x44), 1.2));
  p.setBrush(g);
  p.drawPath(body);
  // Ribs.
  p.setPen(QPen(QColor(0x50, 0x58, 0x5e), 1.4));
  // The four ribs sit at t = 0.2, 0.4, 0.6 and 0.8 of each edge's span, so they follow the taper.
  // For example, the first runs from 0.272 w at the top to 0.32 w at the bottom.
  for (int i = 1; i <= 4; ++i) {
    double t = i / 5.0;
    double xt = r.left() + w * 0.12 + (w * 0.76) * t;
    double xb = r.left() + w * 0.2 + (w * 0.6) * t;
    p.drawLine(QPointF(xt, r.top() + h * 0.25), QPointF(xb, r.bottom() - h * 0.05));
  }
  // Lid and handle.
  QRectF lid(r.left() + w * 0.04, r.top() + h * 0.11, w * 0.92, h * 0.1);
  QLinearGradient lg(lid.topLeft(), lid.bottomLeft());
  lg.setColorAt(0, metal.lighter(130));
  lg.setColorAt(1, metal.darker(150));
  p.setPen(QPen(QColor(0x3a, 0x40, 0x44), 1.2));
  p.setBrush(lg);
  p.drawRoundedRect(lid, 3, 3);
  QRectF handle(r.left() + w * 0.36, r.top() + h * 0.03, w * 0.28, h * 0.1);
  // The handle is an outline only; its lower part crosses the lid drawn just before it.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x3a, 0x40, 0x44), 2.2));
  p.drawRoundedRect(handle, 4, 4);
  p.restore();
}

void ShoeboxBox(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = r.width(), h = r.height();
  QColor card(0xc8, 0x8a, 0x4a);
  // Box front and the lid leaning on the back.
  QRectF lid(r.left() + w * 0.02, r.top(), w * 0.96, h * 0.28);
  // The front starts at 22 percent, above the lid's bottom at 28 percent, and is drawn second so
  // it covers the lid's lower edge.
  QRectF front(r.left() + w * 0.05, r.top() + h * 0.22, w * 0.9, h * 0.76);
  QLinearGradient lg(lid.topLeft(), lid.bottomLeft());
  lg.setColorAt(0, card.lighter(120));
  lg.setColorAt(1, card.darker(115));
  p.setPen(QPen(card.darker(200), 1.2));
  p.setBrush(lg);
  p.drawRoundedRect(lid, 3, 3);
  QLinearGradient fg(front.topLeft(), front.bottomLeft());
  fg.setColorAt(0, card);
  fg.setColorAt(1, card.darker(135));
  p.setBrush(fg);
  p.drawRect(front);
  // A label on the front.
  QRectF label(front.center().x() - w * 0.17, front.top() + front.height() * 0.28, w * 0.34, front.height() * 0.42);
  p.setBrush(QColor(0xf4, 0xee, 0xe0));
  p.setPen(QPen(card.darker(200), 1));
  p.drawRect(label);
  p.setPen(QColor(0x40, 0x30, 0x20));
  QFont f = p.font();
  // The text is half the label's height, but never under 8 pixels.
  f.setPixelSize(qMax(8, int(label.height() * 0.5)));
  f.setBold(true);
  p.setFont(f);
  p.drawText(label, Qt::AlignCenter, QStringLiteral("PHOTOS"));
  p.restore();
}

void Envelope(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The rectangle is inset by a pixel so the 1.2-pixel outline stays inside r.
  QRectF e = r.adjusted(1, 1, -1, -1);
  QColor paper(0xf0, 0xe2, 0xb6);
  QLinearGradient g(e.topLeft(), e.bottomRight());
  g.setColorAt(0, paper.lighter(106));
  g.setColorAt(1, paper.darker(112));
  p.setPen(QPen(paper.darker(170), 1.2));
  p.setBrush(g);
  p.drawRoundedRect(e, 3, 3);
  // The flap, folded back behind the top edge, and the bottom folds.
  p.setPen(QPen(paper.darker(150), 1));
  // The bottom folds rise from the two lower corners and meet at the middle, 58 percent of the way
  // down.
  p.drawLine(e.bottomLeft(), QPointF(e.center().x(), e.top() + e.height() * 0.58));
  p.drawLine(e.bottomRight(), QPointF(e.center().x(), e.top() + e.height() * 0.58));
  // The flap path is left open; drawPath fills it as if it were closed, giving a triangle whose
  // apex is 12 percent down.
  QPainterPath flap;
  flap.moveTo(e.topLeft());
  flap.lineTo(e.center().x(), e.top() + e.height() * 0.12);
  flap.lineTo(e.topRight());
  p.setBrush(paper.darker(108));
  p.drawPath(flap);
  p.restore();
}

void PageCorner(QPainter& p, const QRectF& r, bool left) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath fold;
  // The page's corner lifted towards the reader, showing its back.
  if (left) {
    fold.moveTo(r.left(), r.top());
    fold.quadTo(r.left() + r.width() * 0.55, r.top() + r.height() * 0.45, r.right(), r.bottom());
    fold.lineTo(r.left(), r.bottom());
  } else {
    fold.moveTo(r.right(), r.top());
    fold.quadTo(r.right() - r.width() * 0.55, r.top() + r.height() * 0.45, r.left(), r.bottom());
    fold.lineTo(r.right(), r.bottom());
  }
  fold.closeSubpath();
  QLinearGradient g(left ? r.topLeft() : r.topRight(), left ? r.bottomRight() : r.bottomLeft());
  g.setColorAt(0, QColor(0xff, 0xff, 0xff));
  g.setColorAt(1, QColor(0xb8, 0xb4, 0xa8));
  p.setPen(QPen(QColor(0x70, 0x6a, 0x5a), 1));
  p.setBrush(g);
  p.drawPath(fold);
  // A small arrow hint.
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.4));
  // The chevron sits 30 percent in from the outer side. For left, d is negative, so both strokes
  // come in from the right to meet at (cx, cy) and the chevron points left; for right it points
  // right.
  double cx = left ? r.left() + r.width() * 0.3 : r.right() - r.width() * 0.3;
  double cy = r.bottom() - r.height() * 0.3;
  double s = r.height() * 0.16;
  double d = left ? -s : s;
  p.drawLine(QPointF(cx - d, cy - s), QPointF(cx, cy));
  p.drawLine(QPointF(cx - d, cy + s), QPointF(cx, cy));
  p.restore();
}

void CloseMark(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The rectangle is inset by half a pixel so the 1-pixel border lies inside r.
  QRectF c = r.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(0x60, 0x10, 0x10), 1));
  p.setBrush(QColor(0xc0, 0x30, 0x30));
  p.drawRoundedRect(c, 2, 2);
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  // The cross starts 28 percent in from every side, so it fills the middle 44 percent of the mark
  // each way.
  QRectF x = c.adjusted(c.width() * 0.28, c.height() * 0.28, -c.width() * 0.28, -c.height() * 0.28);
  p.drawLine(x.topLeft(), x.bottomRight());
  p.drawLine(x.topRight(), x.bottomLeft());
  p.restore();
}

void BentCorner(QPainter& p, const QRectF& r, bool left) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  // For left, the dark triangle is the upper-left half of r; for right, it is the upper-right
  // half.
  if (left) {
    tri.moveTo(r.topLeft());
    tri.lineTo(r.topRight());
    tri.lineTo(r.bottomLeft());
  } else {
    tri.moveTo(r.topRight());
    tri.lineTo(r.topLeft());
    tri.lineTo(r.bottomRight());
  }
  tri.closeSubpath();
  // The folded-over flap: the background shows where the corner was, the flap lies on the page.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 110));
  p.drawPath(tri);
  // The flap is the other half across the same diagonal, so the two triangles together cover r
  // exactly.
  QPainterPath flap;
  if (left) {
    flap.moveTo(r.topRight());
    flap.lineTo(r.bottomRight());
    flap.lineTo(r.bottomLeft());
  } else {
    flap.moveTo(r.topLeft());
    flap.lineTo(r.bottomLeft());
    flap.lineTo(r.bottomRight());
  }
  flap.closeSubpath();
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0.8));
  p.setBrush(QColor(0xe6, 0xe6, 0xe0));
  p.drawPath(flap);
  p.restore();
}

void TornCorner(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath torn;
  // A jagged edge runs from the top-right corner through four points down to the bottom-left.
  // Closing the path along the bottom and right edges fills the lower-right part in translucent
  // dark brown.
  torn.moveTo(r.right(), r.top());
  torn.lineTo(r.right() - r.width() * 0.25, r.top() + r.height() * 0.3);
  torn.lineTo(r.right() - r.width() * 0.45, r.top() + r.height() * 0.4);
  torn.lineTo(r.right() - r.width() * 0.6, r.top() + r.height() * 0.65);
  torn.lineTo(r.right() - r.width() * 0.8, r.top() + r.height() * 0.75);
  torn.lineTo(r.left(), r.bottom());
  torn.lineTo(r.right(), r.bottom());
  torn.closeSubpath();
  p.setPen(QPen(QColor(0x8a, 0x7a, 0x50), 1));
  p.setBrush(QColor(0x3a, 0x2a, 0x1a, 200));
  p.drawPath(torn);
  p.restore();
}

void MissingPicture(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QRectF a = r.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine));
  p.setBrush(QColor(0xee, 0xee, 0xee));
  p.drawRect(a);
  // A small landscape crossed out: a picture that is not there.
  double s = qMin(a.width(), a.height()) * 0.45;
  QRectF icon(a.center().x() - s / 2, a.center().y() - s * 0.4, s, s * 0.8);
  p.setPen(QPen(QColor(0x88, 0x88, 0x88), 1.2));
  p.setBrush(Qt::white);
  p.drawRect(icon);
  QPainterPath hill;
  hill.moveTo(icon.left(), icon.bottom());
  hill.lineTo(icon.left() + icon.width() * 0.35, icon.top() + icon.height() * 0.45);
  hill.lineTo(icon.left() + icon.width() * 0.6, icon.top() + icon.height() * 0.7);
  hill.lineTo(icon.left() + icon.width() * 0.75, icon.top() + icon.height() * 0.55);
  hill.lineTo(icon.right(), icon.bottom());
  hill.closeSubpath();
  p.setBrush(QColor(0xb0, 0xb0, 0xb0));
  p.drawPath(hill);
  p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 1.6));
  // A red stroke crosses the icon from its top-left corner to its bottom-right corner.
  p.drawLine(icon.topLeft(), icon.bottomRight());
  p.restore();
}

void Tile(QPainter& p, const QRectF& area, const QPixmap& pm) {
  if (pm.isNull()) return;
  // Sizes are in device-independent units, so a high-DPI pixmap tiles at its logical size.
  const double w = pm.width() / pm.devicePixelRatio();
  const double h = pm.height() / pm.devicePixelRatio();
  // A zero-sized pixmap would never advance either loop.
  if (w <= 0 || h <= 0) return;
  // The last row and column may run past area. For example, a 40-wide pixmap over a 100-wide area
  // is drawn at 0, 40 and 80, reaching 120; only the painter's clip cuts it off.
  for (double y = area.top(); y <= area.bottom(); y += h)
    for (double x = area.left(); x <= area.right(); x += w) p.drawPixmap(QPointF(x, y), pm);
}

void PlainCover(QPainter& p, const QRectF& area) {
  p.save();
  QLinearGradient g(area.topLeft(), area.bottomRight());
  g.setColorAt(0, QColor(0x7a, 0x2a, 0x2a));
  g.setColorAt(1, QColor(0x4a, 0x14, 0x14));
  // fillRect needs no pen; the pen set next is for the faint lines drawn every 4 pixels.
  p.fillRect(area, g);
  p.setPen(QPen(QColor(255, 255, 255, 30), 1));
  for (double y = area.top(); y < area.bottom(); y += 4) p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  p.restore();
}

}  // namespace fotheron::art
