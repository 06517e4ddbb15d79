#pragma once
// The four hit tests that decide where a dragged element was dropped. Plain functions over twips
// rectangles, so the edges can be checked without any window. Points are whole twips (the drop
// point is rounded before it is tested).
#include <functional>
#include "base/twips.h"

namespace fotheron {

// Strictly inside on all four sides: a point on the border is not over the trash can.
bool OverTrashCan(const TwipsRect& trashCan, int x, int y);

// Strictly inside the rectangle; the shelf albums and the open-album panel use the same rule.
bool StrictlyInside(const TwipsRect& r, int x, int y);

// The first album, walking indexes 1..highest and skipping those without an element, whose
// rectangle holds the point strictly; -1 when there is none. rectOf returns false for an index
// without an album. Hidden albums count too, at their shelf place.
int AlbumAtPoint(int highestAlbumIndex, const std::function<bool(int, TwipsRect*)>& rectOf, int x, int y);

// Strictly inside the panel's rectangle, and only when at least one album was ever handed out.
bool InsideOpenAlbum(const TwipsRect& panel, int highestAlbumIndex, int x, int y);

// Outside the panel, whose inside is half-open here: the left and top edges belong to it, the
// right and bottom edges do not.
bool OutsideOpenAlbum(const TwipsRect& panel, double x, double y);

// Rounds a drop coordinate to a whole twip, halves to even.
int RoundDropCoordinate(double v);

}  // namespace fotheron
