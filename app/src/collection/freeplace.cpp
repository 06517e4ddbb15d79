#include "collection/freeplace.h"

#include <algorithm>
#include <cmath>

namespace fotheron {

namespace {

// Overlapping with some area: elements that only touch cover nothing of each other.
bool Covers(const TwipsRect& a, const TwipsRect& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

}  // namespace

// Three albums stand on the middle shelf, three more on the top one (in front of its painted
// books), 1560 twips apart; the cascade climbs up and to the right from the first place.
PlaceRule ShelfPlaces(QPointF t) {
  PlaceRule r;
  for (QPointF d : {QPointF(0, 0), QPointF(1560, 0), QPointF(3120, 0), QPointF(0, -2650), QPointF(1560, -2650),
                    QPointF(3120, -2650)})
    r.places.push_back(t + d);
  r.cascadeStep = QPointF(240, -240);
  r.cascadeSteps = 8;
  return r;
}

// One row of packages across the shoebox view, the template's place first.
PlaceRule ShoeboxPlaces(QPointF t) {
  PlaceRule r;
  for (double dx : {0.0, 1815.0, 3630.0, -1815.0, 5445.0}) r.places.push_back(t + QPointF(dx, 0));
  r.cascadeStep = QPointF(240, -240);
  r.cascadeSteps = 4;
  return r;
}

QPointF FreePlace(const PlaceRule& rule, QSizeF size, const std::vector<TwipsRect>& taken) {
  if (rule.places.empty()) return QPointF();
  for (const QPointF& at : rule.places) {
    const TwipsRect mine{at.x(), at.y(), size.width(), size.height()};
    bool free = true;
    for (const TwipsRect& r : taken) free = free && !Covers(mine, r);
    if (free) return at;
  }
  // A corner is taken when an element's corner lies within half a step of it.
  const double near = std::max(std::abs(rule.cascadeStep.x()), std::abs(rule.cascadeStep.y())) / 2;
  const int steps = std::max(1, rule.cascadeSteps);
  for (int k = 1; k <= steps; ++k) {
    const QPointF at = rule.places.front() + rule.cascadeStep * k;
    bool free = true;
    for (const TwipsRect& r : taken)
      free = free && (std::abs(r.left - at.x()) >= near || std::abs(r.top - at.y()) >= near);
    if (free) return at;
  }
  // Every step is taken: the cascade starts over.
  return rule.places.front() + rule.cascadeStep * (1 + static_cast<int>(taken.size()) % steps);
}

}  // namespace fotheron
