#include "collection/keepinside.h"

#include <algorithm>

namespace fotheron {

namespace {
// lo wins over hi, so an element larger than its bounds keeps its leading edge inside.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

QPointF InsideRoom(const TwipsRect& e, const TwipsRect& room) {
  return QPointF(Clamp(e.left, room.left, room.left + room.width - e.width),
                 Clamp(e.top, room.top, room.top + room.height - e.height));
}

QPointF OnPage(const TwipsRect& e, const TwipsRect& page, const TwipsRect& room) {
  const QPointF in = InsideRoom(e, room);
  // One twip short of the far edges, which lie outside the page.
  return QPointF(Clamp(in.x(), page.left, page.left + page.width - 1),
                 Clamp(in.y(), page.top, page.top + page.height - 1));
}

}  // namespace fotheron
