/*
 * Plans where a package's photos land in an album: SlotPlace gives each of eight slots a fixed
 * place, and PlanPackageIntoAlbum fills slots 1 to 8 in order, then starts a new page.
 */
#include "collection/packageplacement.h"

namespace fotheron {

PhotoPlace SlotPlace(int page, int slot) {
  static const int kX[8] = {7000, 8680, 7000, 8680, 10860, 12640, 10860, 12640};
  static const int kY[8] = {1080, 1080, 2880, 2880, 1080, 1080, 2880, 2880};
  return PhotoPlace{page, slot, kX[slot - 1], kY[slot - 1]};
}

PackagePlan PlanPackageIntoAlbum(int albumPages, int photoCount, bool firstPageUsed) {
  PackagePlan plan;
  // Example: an album of 3 pages starts on page 4; one of 1 page starts on page 2 if that page is
  // used, else on page 1.
  int page = albumPages >= 2 ? albumPages + 1 : firstPageUsed ? 2 : 1;
  int slot = 0;
  plan.places.reserve(photoCount > 0 ? photoCount : 0);
  for (int i = 0; i < photoCount; ++i) {
    // Example: 10 photos from page 4 fill slots 1–8 on page 4, then slots 1 and 2 on page 5, so
    // pages is 5.
    if (slot == 8) {
      slot = 1;
      ++page;
    } else {
      ++slot;
    }
    plan.places.push_back(SlotPlace(page, slot));
  }
  // With no photos, pages is the starting page, one more than a two-page album has.
  plan.pages = page;
  return plan;
}

}  // namespace fotheron
