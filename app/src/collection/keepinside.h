#pragma once
// Where an element may lie so that the user can always reach it again: albums, packages and
// loose photos lie wholly in the room; a photo placed on an album page also keeps its top-left
// corner on the page (the corner is what says the photo belongs to the page). The collection
// applies these to every drop and, at start-up, to places stored by earlier versions.
#include <QPointF>
#include "base/twips.h"

namespace fotheron {

// The place nearest to e's where e lies wholly inside room (its top-left corner in the room when
// e is larger than the room).
QPointF InsideRoom(const TwipsRect& e, const TwipsRect& room);

// InsideRoom, then the top-left corner moved onto page, whose left and top edges belong to it
// and whose right and bottom edges do not.
QPointF OnPage(const TwipsRect& e, const TwipsRect& page, const TwipsRect& room);

}  // namespace fotheron
