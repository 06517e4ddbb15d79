#pragma once
// The four hit tests that decide where a dragged element was dropped. Plain functions over twips
// rectangles, so the edges can be checked without any window. Points are whole twips (the drop
// point is rounded before it is tested).
#include <vector>
#include "base/twips.h"

namespace fotheron {

// Strictly inside on all four sides: a point on the border is not over the trash can.
bool OverTrashCan(const TwipsRect& trashCan, int x, int y);

// Strictly inside the rectangle; the shelf albums and the open-album panel use the same rule.
bool StrictlyInside(const TwipsRect& r, int x, int y);

// What lies at a place of the room, as the screen stacks it: an album (its index), or another
// element that hides what lies under it (album 0).
struct StackedRect {
  int album = 0;
  TwipsRect rect;
};

// The album the user sees at the point: the first rectangle, walking topmost first, that holds
// the point strictly decides; its album, or -1 when it is no album or none holds the point.
int AlbumAtPoint(const std::vector<StackedRect>& topmostFirst, int x, int y);

// Strictly inside the panel's rectangle, and only when at least one album was ever handed out.
bool InsideOpenAlbum(const TwipsRect& panel, int highestAlbumIndex, int x, int y);

// Outside the panel, whose inside is half-open here: the left and top edges belong to it, the
// right and bottom edges do not.
bool OutsideOpenAlbum(const TwipsRect& panel, double x, double y);

// Rounds a drop coordinate to a whole twip, halves to even.
int RoundDropCoordinate(double v);

}  // namespace fotheron
