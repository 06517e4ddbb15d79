/*
 * Carries out drops in the room. Each handler checks the elements involved and writes the change
 * to the album database, and only after that write succeeds changes the elements on screen. Moves
 * clamp an element into the room or onto the page before its place is stored. Transfers between
 * loose photos, pages and packages run in one transaction. A new element's number is peeked before
 * writing and claimed with set once the element has loaded.
 */
#include "collection/photocollection.h"

#include "collection/collectionwrites.h"
#include "collection/keepinside.h"
#include "collection/packageplacement.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"

// Drops: elements moved and their places stored, photos taken out of albums, packages and loose
// photos put into albums.

namespace fotheron {

namespace {

// A photo's place on a new last page of a shelf album it was dropped on.
constexpr double kNewPageX = 7560, kNewPageY = 1080;

// Copies what a photo element carries from one array to the other, in the order the properties
// are set on a new element (the thumbnail sizes it).
void CopyPhoto(const AlbumPhoto& from, AlbumPhoto* to) {
  to->setCaption(from.caption());
  to->moveTw(from.leftTw(), from.topTw());
  to->setPath(from.path());
  to->setThumbnailPath(from.thumbnailPath());
  to->setToolTipText(from.toolTipText());
  to->setWear(from.wear());
}

}  // namespace

bool PhotoCollection::moveAlbum(int i) {
  AlbumOnShelf* a = albums_.at(i);
  if (!a) return false;
  keepInRoom(a);
  // The element is clamped first so the stored place is the one shown. If the write fails, the
  // element keeps its new place on screen and false is returned.
  if (db_->updateAlbumLocation(i, a->leftTw(), a->topTw())) return true;
  reportDbError();
  return false;
}

bool PhotoCollection::movePackage(int i) {
  Package* p = packages_.at(i);
  if (!p) return false;
  keepInRoom(p);
  if (db_->updatePackageLocation(i, p->leftTw(), p->topTw())) return true;
  reportDbError();
  return false;
}

bool PhotoCollection::movePhoto(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return false;
  keepOnPage(p);
  if (db_->updatePhotoLocation(p->placementId(), p->leftTw(), p->topTw())) return true;
  reportDbError();
  return false;
}

bool PhotoCollection::takePhotoOut(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return false;
  // Checked before any write, so the placement is not deleted when no loose element could show it.
  if (!loosePhotoCount_.peekNext()) {
    Q_EMIT told(QStringLiteral("No more photos can be taken out of albums until the program is restarted."));
    return false;
  }
  // The photo is kept where it will lie, so that it is there again after a restart.
  const std::optional<PhotoRow> placed = db_->selectPhoto(p->placementId());
  // With a known room size the photo's rectangle is moved inside the room; before that (width 0)
  // it keeps its current corner.
  const QPointF at = room_.width > 0 ? InsideRoom(p->twipsGeometry(), room_) : QPointF(p->leftTw(), p->topTw());
  LoosePhotoRow row;
  row.path = p->path();
  row.caption = p->caption();
  row.wear = p->wear();
  row.thumbnailPath = p->thumbnailPath();
  row.x = at.x();
  row.y = at.y();
  if (placed) row.date = placed->date;
  std::optional<int64_t> id;
  // A placement without a stored row counts as a failure. Otherwise its row is deleted and the
  // loose row added together, and id takes the loose row's key.
  if (!placed || !InOneTransaction(db_, [&] {
        return db_->deletePhoto(p->placementId()) && (id = db_->addLoosePhoto(row)).has_value();
      })) {
    reportDbError();
    return false;
  }
  // placed holds a value here, since a missing row returned above.
  if (AlbumOnShelf* album = albums_.at(placed->albumIndex)) album->removePicture(p->thumbnailPath());
  // If no loose element loads, the loose row is already stored, so true is still returned.
  if (AlbumPhoto* loose = photoToLoose(i)) loose->setPlacementId(*id);
  return true;
}

AlbumPhoto* PhotoCollection::photoToLoose(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  const std::optional<int> n = loosePhotoCount_.peekNext();
  if (!p || !n) return nullptr;
  AlbumPhoto* loose = loadLoosePhoto(*n);
  if (!loose) return nullptr;
  // Claimed only after the element loaded, so a failed load leaves the number free.
  loosePhotoCount_.set(*n);
  CopyPhoto(*p, loose);
  keepInRoom(loose);
  loose->raise();
  loose->show();
  p->hide();
  return loose;
}

bool PhotoCollection::dropLoosePhoto(int i) {
  AlbumPhoto* p = loosePhotos_.at(i);
  if (!p) return false;
  keepInRoom(p);
  if (db_->updateLoosePhotoLocation(p->placementId(), p->leftTw(), p->topTw())) return true;
  reportDbError();
  return false;
}

bool PhotoCollection::packageToAlbum(int a, int b) {
  AlbumOnShelf* album = albums_.at(a);
  Package* package = packages_.at(b);
  if (!album || !package) return false;
  if (b == importingPackage_) {
    Q_EMIT told(QStringLiteral("This package is still being imported; it can go into an album once the import has ended."));
    return false;
  }
  std::vector<ShoeboxPhotoRow> rows = db_->selectShoeboxPhotos(b);
  // A one-page album whose page holds photos gets the package on a page of its own.
  const bool firstPageUsed = album->pages() < 2 && !db_->selectPagePhotos(a, 1).empty();
  PackagePlan plan = PlanPackageIntoAlbum(album->pages(), static_cast<int>(rows.size()), firstPageUsed);
  if (plan.pages > Counter16::kMax) {
    Q_EMIT told(QStringLiteral("The album cannot hold more pages."));
    return false;
  }
  // The whole transfer lands at once: a failure part way leaves album and package as they were.
  if (!db_->begin()) {
    reportDbError();
    return false;
  }
  bool ok = true;
  for (size_t k = 0; ok && k < rows.size(); ++k) {
    const ShoeboxPhotoRow& r = rows[k];
    PhotoRow photo;
    photo.path = r.path;
    photo.albumIndex = a;
    photo.caption = package->caption();
    photo.date = r.date.isNull() ? QStringLiteral("") : r.date;
    photo.wear = r.wear;
    photo.thumbnailPath = r.thumbnailPath;
    photo.page = plan.places[k].page;
    photo.x = plan.places[k].x;
    photo.y = plan.places[k].y;
    // The loop stops at the first failed insert. The later steps are skipped through ok, and the
    // transaction is rolled back.
    ok = db_->addPhoto(photo).has_value();
  }
  ok = ok && db_->deleteShoeboxPhotos(b) && db_->deletePackage(b) && db_->updateAlbumPages(a, plan.pages);
  if (!ok || !db_->commit()) {
    // Read before the rollback, so the message names the step that failed.
    QString err = db_->lastError();
    db_->rollback();
    Q_EMIT told(QStringLiteral("Database error: ") + err);
    return false;
  }
  // Shelf album and package change only after commit, so a failed transfer leaves the screen as it
  // was.
  for (const ShoeboxPhotoRow& r : rows) album->addPicture(r.thumbnailPath);
  album->setPages(plan.pages);
  packages_.unload(b);
  setShoeboxAmount(shoeboxAmount_ - 1);
  Q_EMIT packageRemoved(b);
  Q_EMIT albumPagesChanged(a, plan.pages);
  return true;
}

bool PhotoCollection::loosePhotoToAlbum(int i, int a) {
  AlbumPhoto* p = loosePhotos_.at(i);
  AlbumOnShelf* album = albums_.at(a);
  if (!p || !album) return false;
  if (album->pages() >= Counter16::kMax) {
    Q_EMIT told(QStringLiteral("The album cannot hold more pages."));
    return false;
  }
  // The photo opens a page after the last one: an album of 3 pages puts it on page 4. The check
  // above keeps that page at most Counter16::kMax.
  const int page = qMax(0, album->pages()) + 1;
  PhotoRow row;
  row.path = p->path();
  row.albumIndex = a;
  row.caption = p->caption();
  row.wear = p->wear();
  row.thumbnailPath = p->thumbnailPath();
  row.page = page;
  row.x = kNewPageX;
  row.y = kNewPageY;
  // A loose row that cannot be read leaves the date unset, and the drop still goes ahead.
  if (const std::optional<LoosePhotoRow> loose = db_->selectLoosePhoto(p->placementId())) row.date = loose->date;
  if (!InOneTransaction(db_, [&] {
        return db_->updateAlbumPages(a, page) && db_->addPhoto(row).has_value() &&
               db_->deleteLoosePhoto(p->placementId());
      })) {
    reportDbError();
    return false;
  }
  album->setPages(page);
  album->addPicture(row.thumbnailPath);
  loosePhotos_.unload(i);
  Q_EMIT albumPagesChanged(a, page);
  return true;
}

bool PhotoCollection::loosePhotoToShownPage(int i) {
  AlbumPhoto* p = loosePhotos_.at(i);
  AlbumOnShelf* album = albums_.at(openAlbumIndex_);
  if (!p) return false;
  // With no album open the panel's rectangle holds nothing to drop onto: the photo stays loose.
  if (!albumOpen_ || !album) {
    // The return tells whether the place was stored; the hint is shown either way.
    const bool stored = dropLoosePhoto(i);
    Q_EMIT told(kOpenAlbumHint);
    return stored;
  }
  // Checked before writing, so a placement is not stored with no element to show it.
  const std::optional<int> n = albumPhotoCount_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("The page cannot hold more photos."));
    return false;
  }
  keepOnPage(p);
  PhotoRow row;
  row.path = p->path();
  row.albumIndex = openAlbumIndex_;
  row.caption = p->caption();
  row.wear = p->wear();
  row.thumbnailPath = p->thumbnailPath();
  row.page = currentPage_;
  row.x = p->leftTw();
  row.y = p->topTw();
  if (const std::optional<LoosePhotoRow> loose = db_->selectLoosePhoto(p->placementId())) row.date = loose->date;
  std::optional<int64_t> id;
  if (!InOneTransaction(db_, [&] {
        return (id = db_->addPhoto(row)).has_value() && db_->deleteLoosePhoto(p->placementId());
      })) {
    reportDbError();
    return false;
  }
  album->addPicture(row.thumbnailPath);
  AlbumPhoto* placed = loadAlbumPhoto(*n);
  // The placement is already stored, so a failed load still reports success, and the loose element
  // stays in the room.
  if (!placed) return true;
  albumPhotoCount_.set(*n);
  CopyPhoto(*p, placed);
  placed->setPlacementId(*id);
  placed->raise();
  placed->show();
  loosePhotos_.unload(i);
  return true;
}

}  // namespace fotheron
