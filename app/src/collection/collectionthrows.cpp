/*
 * Throws an album, package, photo or loose photo on the trash can: its rows are read into a
 * Thrown, deleted, and its element is unloaded or hidden. remember pushes the Thrown on a stack
 * and signals that undo is possible. undoThrow restores only the last entry, writing its rows back
 * in one transaction and showing the element again. The entry is dropped only when the restore
 * succeeds.
 */
#include "collection/photocollection.h"

#include "collection/collectionwrites.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"

// Throws on the trash can, and their undo: each throw keeps the rows it took for the run.

namespace fotheron {

bool PhotoCollection::throwAwayAlbum(int i) {
  // Kept before the delete, so that undo can write it back.
  Thrown t;
  t.kind = Thrown::Kind::Album;
  bool kept = false;
  // If no row matches or a read fails, the throw still goes ahead but leaves nothing to undo.
  for (const AlbumRow& row : db_->selectAlbums())
    if (row.index == i) {
      t.album = row;
      kept = true;
    }
  t.photos = db_->selectAlbumPhotos(i);
  kept = kept && db_->lastError().isEmpty();
  // Photos and album are deleted together or not at all, and the element is unloaded only after
  // the commit.
  if (!InOneTransaction(db_, [&] { return db_->deleteAlbumPhotos(i) && db_->deleteAlbum(i); })) {
    reportDbError();
    return false;
  }
  albums_.unload(i);
  if (kept) remember(std::move(t));
  return true;
}

bool PhotoCollection::throwAwayPackage(int i) { return removePackage(i, true); }

// A discarded package is deleted like a thrown one but is never remembered, so it cannot be
// undone.
bool PhotoCollection::discardEmptyPackage(int i) { return removePackage(i, false); }

bool PhotoCollection::removePackage(int i, bool undoable) {
  Thrown t;
  t.kind = Thrown::Kind::Package;
  bool kept = false;
  for (const PackageRow& row : db_->selectPackages())
    if (row.index == i) {
      t.package = row;
      kept = true;
    }
  t.shoeboxPhotos = db_->selectShoeboxPhotos(i);
  kept = kept && db_->lastError().isEmpty();
  if (!InOneTransaction(db_, [&] { return db_->deleteShoeboxPhotos(i) && db_->deletePackage(i); })) {
    reportDbError();
    return false;
  }
  packages_.unload(i);
  setShoeboxAmount(shoeboxAmount_ - 1);
  if (kept && undoable) remember(std::move(t));
  // The constructor's connection recounts stopped imports on this signal.
  Q_EMIT packageRemoved(i);
  return true;
}

// The photo's row goes and the album's slide show loses its thumbnail.
bool PhotoCollection::deletePhotoRow(AlbumPhoto* p) {
  // The owner is looked up first, because the photo's row is gone after the delete.
  const std::optional<int> owner = db_->photoAlbumIndex(p->placementId());
  if (!db_->deletePhoto(p->placementId())) {
    reportDbError();
    return false;
  }
  if (owner)
    if (AlbumOnShelf* album = albums_.at(*owner)) album->removePicture(p->thumbnailPath());
  return true;
}

bool PhotoCollection::throwAwayPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return false;
  // Read before the delete. If the read fails, the photo is still thrown, with no undo entry.
  const std::optional<PhotoRow> row = db_->selectPhoto(p->placementId());
  if (!deletePhotoRow(p)) return false;
  if (row) {
    Thrown t;
    t.kind = Thrown::Kind::Photo;
    t.photos.push_back(*row);
    remember(std::move(t));
  }
  // It stays loaded, hidden, until the page is cleared.
  p->hide();
  return true;
}

bool PhotoCollection::throwAwayLoosePhoto(int i) {
  AlbumPhoto* p = loosePhotos_.at(i);
  if (!p) return false;
  Thrown t;
  t.kind = Thrown::Kind::LoosePhoto;
  const std::optional<LoosePhotoRow> row = db_->selectLoosePhoto(p->placementId());
  // Unlike an album photo, a loose photo whose row cannot be read is not deleted at all.
  if (!row || !db_->deleteLoosePhoto(p->placementId())) {
    reportDbError();
    return false;
  }
  // The tool tip is kept because restore shows it again on the returned photo.
  t.loose = {*row, p->toolTipText()};
  loosePhotos_.unload(i);
  remember(std::move(t));
  return true;
}

void PhotoCollection::remember(Thrown t) {
  thrown_.push(std::move(t));
  Q_EMIT undoAvailableChanged(true);
}

bool PhotoCollection::undoThrow() {
  if (thrown_.empty() || unloaded_) return false;
  // A failed restore leaves the entry on the stack, so undo stays available.
  if (!restore(thrown_.last())) return false;
  thrown_.dropLast();
  showStoppedImports();  // a package back whose import had stopped
  Q_EMIT undoAvailableChanged(!thrown_.empty());
  return true;
}

bool PhotoCollection::restore(const Thrown& t) {
  switch (t.kind) {
    case Thrown::Kind::Album: {
      // An index that is loaded again is refused without a message, and the entry stays.
      if (albums_.contains(t.album.index)) return false;
      const bool ok = InOneTransaction(db_, [&] {
        if (!db_->addAlbum(t.album)) return false;
        for (const PhotoRow& row : t.photos)
          if (!db_->addPhoto(row)) return false;
        return true;
      });
      // A failed write falls through to the database error report below the switch.
      if (!ok) break;
      std::vector<QString> thumbnails;
      for (const PhotoRow& row : t.photos) thumbnails.push_back(row.thumbnailPath);
      // The slide show gets the thumbnails in the order of the kept photo rows.
      showAlbum(t.album, thumbnails);
      return true;
    }
    case Thrown::Kind::Package: {
      if (packages_.contains(t.package.index)) return false;
      const bool ok = InOneTransaction(db_, [&] {
        if (!db_->addPackage(t.package)) return false;
        for (const ShoeboxPhotoRow& row : t.shoeboxPhotos)
          if (!db_->addShoeboxPhoto(row)) return false;
        return true;
      });
      if (!ok) break;
      showPackage(t.package, t.shoeboxPhotos);
      setShoeboxAmount(shoeboxAmount_ + 1);
      return true;
    }
    case Thrown::Kind::Photo: {
      const PhotoRow& row = t.photos.front();
      AlbumOnShelf* album = albums_.at(row.albumIndex);
      if (!album) {
        Q_EMIT told(QStringLiteral("The photo cannot come back: its album is gone."));
        return false;
      }
      std::optional<int64_t> id;
      // The database gives the photo a new placement id; the element shown takes that id, not the
      // thrown one.
      if (!InOneTransaction(db_, [&] { return (id = db_->addPhoto(row)).has_value(); })) break;
      album->addPicture(row.thumbnailPath);
      // The element appears only if the album is open at that page. Example: album 3 open at page
      // 2 shows a returned photo placed on page 2.
      if (albumOpen_ && openAlbumIndex_ == row.albumIndex && currentPage_ == row.page) {
        PhotoRow shown = row;
        shown.id = *id;
        showPhoto(shown);
      }
      return true;
    }
    case Thrown::Kind::LoosePhoto: {
      // The counter is checked before writing, so no row comes back without an element to show it.
      if (!loosePhotoCount_.peekNext()) {
        Q_EMIT told(QStringLiteral("No more photos can be taken out of albums until the program is restarted."));
        return false;
      }
      std::optional<int64_t> id;
      if (!InOneTransaction(db_, [&] { return (id = db_->addLoosePhoto(t.loose.row)).has_value(); })) break;
      LoosePhotoRow row = t.loose.row;
      row.id = *id;
      showLoosePhoto(row, t.loose.toolTip);
      return true;
    }
  }
  reportDbError();
  return false;
}

}  // namespace fotheron
