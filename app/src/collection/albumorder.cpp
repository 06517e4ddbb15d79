/*
 * Builds an album's reading order: each page's placements are read from the database, sorted, and
 * appended page after page.
 */
#include "collection/albumorder.h"

#include <algorithm>
#include <tuple>

namespace fotheron {

void SortPageReadingOrder(std::vector<PhotoRow>& rows) {
  // False sorts before true, so left-page photos come first: x 8000, y 9000 precedes x 11000, y
  // 500, since 11000 ≥ 10455.
  auto key = [](const PhotoRow& r) { return std::make_tuple(r.x >= kSpineTw, r.y, r.x, r.id); };
  std::stable_sort(rows.begin(), rows.end(), [&](const PhotoRow& a, const PhotoRow& b) { return key(a) < key(b); });
}

std::vector<PhotoRow> AlbumReadingOrder(AlbumDatabase& db, int albumIndex, int pages) {
  std::vector<PhotoRow> all;
  for (int page = 1; page <= std::max(1, pages); ++page) {
    std::vector<PhotoRow> rows = db.selectPagePhotos(albumIndex, page);
    if (!db.lastError().isEmpty()) return {};
    SortPageReadingOrder(rows);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

}  // namespace fotheron
