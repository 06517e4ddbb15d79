/*
 * Pure geometry in room twips for drop decisions. The trash can and panel use strict insides, and
 * the photo corner uses a half-open test. The album search takes the first rect in the stack that
 * holds the point. Example, left 100 and width 50: x 100 and x 150 fail StrictlyInside, while
 * OutsideOpenAlbum treats 100 as inside and 150 as outside.
 */
#include "window/hittest.h"

#include <climits>
#include <cmath>

namespace fotheron {

bool StrictlyInside(const TwipsRect& r, int x, int y) {
  return r.left < x && x < r.left + r.width && r.top < y && y < r.top + r.height;
}

bool OverTrashCan(const TwipsRect& trashCan, int x, int y) { return StrictlyInside(trashCan, x, y); }

// A first hit with album 0 covers the point and yields -1.
int AlbumAtPoint(const std::vector<StackedRect>& topmostFirst, int x, int y) {
  for (const StackedRect& s : topmostFirst)
    if (StrictlyInside(s.rect, x, y)) return s.album > 0 ? s.album : -1;
  return -1;
}

bool InsideOpenAlbum(const TwipsRect& panel, int highestAlbumIndex, int x, int y) {
  return StrictlyInside(panel, x, y) && highestAlbumIndex >= 1;
}

bool OutsideOpenAlbum(const TwipsRect& panel, double x, double y) {
  return x < panel.left || x >= panel.left + panel.width || y < panel.top || y >= panel.top + panel.height;
}

int RoundDropCoordinate(double v) {
  // nearbyint follows the current rounding mode, which is to nearest with halves to even.
  double r = std::nearbyint(v);
  if (r > INT_MAX) return INT_MAX;
  if (r < INT_MIN) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace fotheron
