#pragma once
// What the last drops on the trash can threw away, row for row, so that Edit > Undo can write it
// back as it was. The collection fills it just before it deletes and empties it on undo; it lives
// only as long as the program runs.
#include <QString>
#include <cstddef>
#include <deque>
#include <vector>
#include "collection/albumdatabase.h"

namespace fotheron {

// A loose photo: its row, and the tooltip its element carried.
struct LoosePhotoState {
  LoosePhotoRow row;
  QString toolTip;
};

struct Thrown {
  enum class Kind { Album, Package, Photo, LoosePhoto };
  Kind kind = Kind::Photo;
  AlbumRow album;                             // Album
  std::vector<PhotoRow> photos;               // Album: all its placements; Photo: the one
  PackageRow package;                         // Package
  std::vector<ShoeboxPhotoRow> shoeboxPhotos;  // Package
  LoosePhotoState loose;                      // LoosePhoto
};

// The last kKept throws, the newest at the back.
class ThrowHistory {
 public:
  static constexpr std::size_t kKept = 10;
  void push(Thrown t) {
    items_.push_back(std::move(t));
    if (items_.size() > kKept) items_.pop_front();
  }
  bool empty() const { return items_.empty(); }
  const Thrown& last() const { return items_.back(); }
  void dropLast() { items_.pop_back(); }

 private:
  std::deque<Thrown> items_;
};

}  // namespace fotheron
