#pragma once
// Where a new album or package goes: the first of its places (on the shelf, in the shoebox) where
// it covers no element already there, and when every place is taken a small cascade from the
// first one, each step on a corner no element has, so that every new element is seen.
#include <QPointF>
#include <QSizeF>
#include <vector>
#include "base/twips.h"

namespace fotheron {

struct PlaceRule {
  std::vector<QPointF> places;  // in the order they are filled; the first one starts the cascade
  QPointF cascadeStep;
  int cascadeSteps = 1;  // how many steps before the cascade starts over
};

// The places of new albums on the shelf and of new packages in the shoebox, from the template's
// place (the first place).
PlaceRule ShelfPlaces(QPointF templ);
PlaceRule ShoeboxPlaces(QPointF templ);

// The top-left corner of a new element of this size, with taken the rectangles of the elements
// already there.
QPointF FreePlace(const PlaceRule& rule, QSizeF size, const std::vector<TwipsRect>& taken);

}  // namespace fotheron
