#pragma once
// Where the photos of a package go when the package is emptied into an album: eight to a
// spread, slots 1 to 4 on the left page and 5 to 8 on the right, starting on page 1 of an album
// with fewer than two pages whose first page is empty, and on a new page after the last
// otherwise, so that they never land on photos already placed.
#include <vector>

namespace fotheron {

struct PhotoPlace {
  int page;
  int slot;  // 1..8
  int x, y;  // window twips
};

struct PackagePlan {
  std::vector<PhotoPlace> places;  // one per photo, in row order
  int pages;                       // the album's page count afterwards
};

// The slot's place on the open spread, in window twips (slot 1..8).
PhotoPlace SlotPlace(int page, int slot);
PackagePlan PlanPackageIntoAlbum(int albumPages, int photoCount, bool firstPageUsed = false);

}  // namespace fotheron
