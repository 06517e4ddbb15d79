#pragma once
// The order in which an album's photos are looked at, one after another: page by page, and on a
// page's spread as a book is read, the left page before the right one, each top to bottom and
// left to right. Used by the photo window's next and previous and by the album's slide show.
#include <vector>
#include "collection/albumdatabase.h"

namespace fotheron {

// Where the spread's left page ends and the right one begins, in the room's twips (the panel's
// left edge plus the spine).
constexpr double kSpineTw = 5880 + 4575;

// Sorts the photos of one page into reading order.
void SortPageReadingOrder(std::vector<PhotoRow>& rows);
// Every photo of album a on pages 1 to pages, in reading order. Empty when the database fails.
std::vector<PhotoRow> AlbumReadingOrder(AlbumDatabase& db, int albumIndex, int pages);

}  // namespace fotheron
