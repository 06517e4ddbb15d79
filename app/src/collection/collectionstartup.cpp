/*
 * Builds the collection's elements from the database at start-up and lets them all go at shutdown.
 * load resets the index counters, then shows packages, albums and loose photos in that order, each
 * through a show method that loads an element at the row's index and copies the row onto it. Only
 * after every element exists are stored places pulled back inside and stopped imports marked.
 * unload runs once; later calls and several other methods check unloaded_.
 */
#include "collection/photocollection.h"

#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"

// Start-up and shutdown: the stored albums, packages and photos shown as elements, and let go.

namespace fotheron {

bool PhotoCollection::load() {
  // The counters start from zero on every load, and countRow raises them to the highest index met.
  highestAlbumIndex_.set(0);
  highestPackageIndex_.set(0);
  albumPhotoCount_.set(0);
  loosePhotoCount_.set(0);
  loadError_.clear();
  if (!db_ || !db_->isOpen()) {
    loadError_ = QStringLiteral("the database is not open");
    return false;
  }

  // An empty message means the database's own last error is kept.
  auto failed = [this](const QString& what) {
    loadError_ = what.isEmpty() ? db_->lastError() : what;
    return false;
  };

  std::vector<PackageRow> packages = db_->selectPackages();
  if (!db_->lastError().isEmpty()) return failed(QString());
  int amount = 0;
  for (const PackageRow& row : packages) {
    // Example: rows with index 5 and then 2 move the counter 0→1→5, then to 6, since index 2 is
    // below 6. The next new package gets 7.
    if (!highestPackageIndex_.countRow(row.index)) return failed(QStringLiteral("too many packages"));
    if (packages_.contains(row.index)) continue;  // an index used twice: the first row keeps the element
    const std::vector<ShoeboxPhotoRow> photos = db_->selectShoeboxPhotos(row.index);
    if (!db_->lastError().isEmpty()) return failed(QString());
    Package* p = showPackage(row, photos);
    if (!p) continue;  // an index below 1
    p->hide();
    ++amount;
  }
  // Only packages that got an element are counted, so duplicate and invalid indices are left out.
  setShoeboxAmount(amount);

  std::vector<AlbumRow> albums = db_->selectAlbums();
  if (!db_->lastError().isEmpty()) return failed(QString());
  for (const AlbumRow& row : albums) {
    if (!highestAlbumIndex_.countRow(row.index)) return failed(QStringLiteral("too many albums"));
    if (albums_.contains(row.index)) continue;
    const std::vector<QString> thumbnails = db_->selectAlbumThumbnails(row.index);
    if (!db_->lastError().isEmpty()) return failed(QString());
    showAlbum(row, thumbnails);
  }
  // Photos taken out of albums lie where they were left. A file without their table (one that
  // could not be written when it was opened) has none.
  const std::vector<LoosePhotoRow> loose = db_->selectLoosePhotos();
  // A failed read of loose photos does not fail the load; no loose photos are shown.
  if (db_->lastError().isEmpty())
    for (const LoosePhotoRow& row : loose)
      if (!showLoosePhoto(row, row.caption)) break;
  // This must follow the loops: it moves loaded elements and walks them up to the highest indices
  // just counted.
  bringBackStoredPlaces();
  showStoppedImports();
  return true;
}

AlbumOnShelf* PhotoCollection::showAlbum(const AlbumRow& row, const std::vector<QString>& thumbnails) {
  AlbumOnShelf* a = loadAlbum(row.index);
  if (!a) return nullptr;
  a->raise();
  a->show();
  a->setCoverPicture(row.coverPath);
  a->setCaption(row.caption);
  a->setWear(row.wear);
  a->setPages(row.pages);
  a->moveTw(row.x, row.y);
  a->setIndexValue(row.index);
  for (const QString& thumb : thumbnails) a->addPicture(thumb);
  return a;
}

// The shoebox view decides on loading whether the package is seen.
Package* PhotoCollection::showPackage(const PackageRow& row, const std::vector<ShoeboxPhotoRow>& photos) {
  Package* p = loadPackage(row.index);
  if (!p) return nullptr;
  p->raise();
  p->setCaption(row.caption);
  p->setWear(row.wear);
  p->moveTw(row.x, row.y);
  for (const ShoeboxPhotoRow& photo : photos) p->addPicture(photo.thumbnailPath);
  return p;
}

AlbumPhoto* PhotoCollection::showPhoto(const PhotoRow& row) {
  // The number is only peeked, and committed once an element exists. Photos on a page therefore
  // take 1, 2, 3… with no gaps.
  std::optional<int> n = albumPhotoCount_.peekNext();
  if (!n) return nullptr;
  AlbumPhoto* p = loadAlbumPhoto(*n);
  if (!p) return nullptr;
  albumPhotoCount_.set(*n);
  p->moveTw(row.x, row.y);
  p->setWear(row.wear);
  p->setThumbnailPath(row.thumbnailPath);
  p->setPath(row.path);
  p->setCaption(row.caption);
  p->setToolTipText(row.caption);
  p->setPlacementId(row.id);
  p->show();
  p->raise();
  return p;
}

// The tool tip is passed apart from the caption: load uses the caption, and undo passes the text
// kept when the photo was thrown.
AlbumPhoto* PhotoCollection::showLoosePhoto(const LoosePhotoRow& row, const QString& toolTip) {
  const std::optional<int> n = loosePhotoCount_.peekNext();
  AlbumPhoto* p = n ? loadLoosePhoto(*n) : nullptr;
  if (!p) return nullptr;
  loosePhotoCount_.set(*n);
  p->setCaption(row.caption);
  p->moveTw(row.x, row.y);
  p->setPath(row.path);
  p->setThumbnailPath(row.thumbnailPath);
  p->setToolTipText(toolTip);
  p->setWear(row.wear);
  p->setPlacementId(row.id);
  p->raise();
  p->show();
  return p;
}

void PhotoCollection::unload() {
  // Only the first call unloads. Photos go before albums and packages, and the database is closed
  // last.
  if (unloaded_) return;
  unloaded_ = true;
  loosePhotos_.unloadAll();
  albumPhotos_.unloadAll();
  albums_.unloadAll();
  packages_.unloadAll();
  if (db_) db_->close();
}

}  // namespace fotheron
