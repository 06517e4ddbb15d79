/*
 * Keeps the room's albums, packages, album-page photos and loose photos as elements in four
 * arrays, each made from a template, and mirrors every change into the album database. load()
 * reads the packages, then the albums, then brings stored places back into the room; it only moves
 * anything once setBounds() has given a room. After that each action (wear, caption, move, throw
 * away, package or loose photo into an album) writes the database first and changes the elements
 * only when the write took, telling failures through told(). Throws keep what they deleted on a
 * stack, so undoThrow() can write the last one back.
 */
#include "photocollection.h"

#include <functional>
#include "albumonshelf.h"
#include "albumphoto.h"
#include "keepinside.h"
#include "package.h"
#include "packageplacement.h"

namespace fotheron {

namespace {

// The told() handler set up in the constructor compares texts with this one, so the hint must be
// emitted through this constant.
const QString kOpenAlbumHint = QStringLiteral("Open an album to put the photo on one of its pages.");

// A photo's place on a new last page of a shelf album it was dropped on.
constexpr double kNewPageX = 7560, kNewPageY = 1080;

// Wear stops at Counter16::kMax instead of wrapping: 5 becomes 6, kMax stays kMax.
int Bumped(int wear) { return wear < Counter16::kMax ? wear + 1 : wear; }

// Copies what a photo element carries from one array to the other, in the order the properties
// are set on a new element (the thumbnail sizes it).
void CopyPhoto(const AlbumPhoto& from, AlbumPhoto* to) {
  // The placement id is not copied; a loose photo has no row, and loosePhotoToShownPage sets the
  // new row's id itself.
  to->setCaption(from.caption());
  to->moveTw(from.leftTw(), from.topTw());
  to->setPath(from.path());
  to->setThumbnailPath(from.thumbnailPath());
  to->setToolTipText(from.toolTipText());
  to->setWear(from.wear());
}

// Runs writes as one transaction: all of them land or none.
bool InOneTransaction(AlbumDatabase* db, const std::function<bool()>& writes) {
  // When begin fails nothing was written, so there is nothing to roll back.
  if (!db->begin()) return false;
  if (writes() && db->commit()) return true;
  db->rollback();  // keeps the error of the write that failed
  return false;
}

// An element array whose elements are made in the template's parent (the room) and take from it
// what a newly loaded element takes.
template <class E, class Copy>
ElementArray<E> ArrayOf(E* templ, Copy copy) {
  // The factory captures copy by value, so it outlives this call; each new element is parented
  // like the template and then filled from it.
  return ElementArray<E>(templ, [copy](const E& t) {
    auto* e = new E(t.parentWidget());
    copy(e, t);
    return e;
  });
}

}  // namespace

// Albums and packages copy only their place from the template; the two photo arrays copy with
// copyFrom.
PhotoCollection::PhotoCollection(AlbumDatabase* db, const Templates& t, QObject* parent)
    : QObject(parent),
      db_(db),
      albums_(ArrayOf(t.album, [](AlbumOnShelf* e, const AlbumOnShelf& from) { e->copyPlaceFrom(from); })),
      packages_(ArrayOf(t.package, [](Package* e, const Package& from) { e->copyPlaceFrom(from); })),
      albumPhotos_(ArrayOf(t.albumPhoto, [](AlbumPhoto* e, const AlbumPhoto& from) { e->copyFrom(from); })),
      loosePhotos_(ArrayOf(t.loosePhoto, [](AlbumPhoto* e, const AlbumPhoto& from) { e->copyFrom(from); })) {
  // Whether the last thing said is the hint asking for an open album (opening one clears it).
  connect(this, &PhotoCollection::told, this, [this](const QString& text) { openAlbumHintShown_ = text == kOpenAlbumHint; });
}

// ---- loading elements

AlbumOnShelf* PhotoCollection::loadAlbum(int i) {
  // The signal goes out only when the array gave an element, so listeners never get null; the
  // other three loaders work the same way.
  AlbumOnShelf* a = albums_.load(i);
  if (a) Q_EMIT albumLoaded(i, a);
  return a;
}

Package* PhotoCollection::loadPackage(int i) {
  Package* p = packages_.load(i);
  if (p) Q_EMIT packageLoaded(i, p);
  return p;
}

AlbumPhoto* PhotoCollection::loadAlbumPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.load(i);
  if (p) Q_EMIT albumPhotoLoaded(i, p);
  return p;
}

AlbumPhoto* PhotoCollection::loadLoosePhoto(int i) {
  AlbumPhoto* p = loosePhotos_.load(i);
  if (p) Q_EMIT loosePhotoLoaded(i, p);
  return p;
}

void PhotoCollection::setShoeboxAmount(int amount) {
  shoeboxAmount_ = amount;
  Q_EMIT shoeboxAmountChanged(amount);
}

// The text is whatever lastError() holds at the moment, so callers call this straight after the
// failing call.
void PhotoCollection::reportDbError() { Q_EMIT told(QStringLiteral("Database error: ") + db_->lastError()); }

// A caption the database did not take goes back to the stored one, so the box never shows
// text that is not kept.
template <class E>
void PhotoCollection::captionWritten(E* e, bool ok) {
  // The caption now counts as stored, so a later refusal falls back to this text.
  if (ok) {
    e->captionStored();
    return;
  }
  reportDbError();
  e->setCaption(e->storedCaption());
}

// ---- start-up and shutdown

bool PhotoCollection::load() {
  // Counters and the error are reset first, so a repeated or failed load keeps nothing from
  // before.
  highestAlbumIndex_.set(0);
  highestPackageIndex_.set(0);
  albumPhotoCount_.set(0);
  loosePhotoCount_.set(0);
  loadError_.clear();
  if (!db_ || !db_->isOpen()) {
    loadError_ = QStringLiteral("the database is not open");
    return false;
  }

  // An empty what takes the database's own error text; returning false lets each check end load
  // with return failed(...).
  auto failed = [this](const QString& what) {
    loadError_ = what.isEmpty() ? db_->lastError() : what;
    return false;
  };

  std::vector<PackageRow> packages = db_->selectPackages();
  // The selects return plain vectors, so a failure shows only as a non-empty lastError().
  if (!db_->lastError().isEmpty()) return failed(QString());
  int amount = 0;
  for (const PackageRow& row : packages) {
    // A row the counter refuses ends the whole load, not just that package.
    if (!highestPackageIndex_.countRow(row.index)) return failed(QStringLiteral("too many packages"));
    if (packages_.contains(row.index)) continue;  // an index used twice: the first row keeps the element
    const std::vector<ShoeboxPhotoRow> photos = db_->selectShoeboxPhotos(row.index);
    if (!db_->lastError().isEmpty()) return failed(QString());
    Package* p = showPackage(row, photos);
    if (!p) continue;  // an index below 1
    // Loaded packages start hidden; the shoebox amount counts only rows that got an element, not
    // duplicates or indices below 1.
    p->hide();
    ++amount;
  }
  setShoeboxAmount(amount);

  // Albums come after packages, so a failing album select leaves the shoebox amount already set.
  std::vector<AlbumRow> albums = db_->selectAlbums();
  if (!db_->lastError().isEmpty()) return failed(QString());
  for (const AlbumRow& row : albums) {
    if (!highestAlbumIndex_.countRow(row.index)) return failed(QStringLiteral("too many albums"));
    if (albums_.contains(row.index)) continue;
    const std::vector<QString> thumbnails = db_->selectAlbumThumbnails(row.index);
    if (!db_->lastError().isEmpty()) return failed(QString());
    showAlbum(row, thumbnails);
  }
  // Does nothing until setBounds() gave a room of positive width.
  bringBackStoredPlaces();
  return true;
}

AlbumOnShelf* PhotoCollection::showAlbum(const AlbumRow& row, const std::vector<QString>& thumbnails) {
  AlbumOnShelf* a = loadAlbum(row.index);
  // No element for the index: nothing is shown and the caller gets null.
  if (!a) return nullptr;
  a->raise();
  a->show();
  a->setCoverPicture(row.coverPath);
  a->setCaption(row.caption);
  a->setWear(row.wear);
  a->setPages(row.pages);
  a->moveTw(row.x, row.y);
  a->setIndexValue(row.index);
  // Thumbnails feed the album's slide show in the order given.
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
  // The next free slot is only peeked; the count moves on after the element loaded, so a failed
  // load leaves the slot free.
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
  // The tooltip shows the caption.
  p->setToolTipText(row.caption);
  // The placement id ties the element to its row; wear, move, caption and delete all address the
  // row through it.
  p->setPlacementId(row.id);
  p->show();
  p->raise();
  return p;
}

// ---- where elements may lie

void PhotoCollection::setBounds(const TwipsRect& room, const TwipsRect& page) {
  room_ = room;
  page_ = page;
}

bool PhotoCollection::keepInRoom(Element* e) {
  // Without a room nothing moves and the result is false.
  if (!e || room_.width <= 0) return false;
  const QPointF at = InsideRoom(e->twipsGeometry(), room_);
  // True only when the element moved, so callers write a location only then.
  if (at == QPointF(e->leftTw(), e->topTw())) return false;
  e->moveTw(at.x(), at.y());
  return true;
}

bool PhotoCollection::keepOnPage(Element* e) {
  if (!e || room_.width <= 0) return false;
  const QPointF at = OnPage(e->twipsGeometry(), page_, room_);
  if (at == QPointF(e->leftTw(), e->topTw())) return false;
  e->moveTw(at.x(), at.y());
  return true;
}

// Earlier versions stored any drop, also far off the window. Albums and packages come back
// wholly into the room; a photo on a page gets its corner back on the page, which is all that is
// known of it before its thumbnail is read (the page lies in the room, so it is seen). A database
// that cannot be written keeps its rows; the elements are inside for this run all the same.
void PhotoCollection::bringBackStoredPlaces() {
  if (room_.width <= 0) return;
  // A read-only database still gets its elements moved for this run; only the writes are skipped.
  const bool write = !db_->isReadOnly();
  albums_.forEach(highestAlbumIndex(), [&](int i, AlbumOnShelf* a) {
    if (keepInRoom(a) && write) db_->updateAlbumLocation(i, a->leftTw(), a->topTw());
  });
  packages_.forEach(highestPackageIndex(), [&](int i, Package* p) {
    if (keepInRoom(p) && write) db_->updatePackageLocation(i, p->leftTw(), p->topTw());
  });
  // Photos on album pages have no elements here, so only their rows are corrected, and only when
  // writable.
  if (!write) return;
  for (const PhotoRow& row :
       db_->selectPhotosOutside(page_.left, page_.top, page_.left + page_.width, page_.top + page_.height)) {
    // A zero-size rectangle, as the size is unknown: only the corner is brought onto the page.
    const QPointF at = OnPage({row.x, row.y, 0, 0}, page_, room_);
    db_->updatePhotoLocation(row.id, at.x(), at.y());
  }
}

void PhotoCollection::unload() {
  // A second call does nothing; unloaded_ also stops storePhotoCaption and undoThrow afterwards.
  if (unloaded_) return;
  unloaded_ = true;
  loosePhotos_.unloadAll();
  albumPhotos_.unloadAll();
  albums_.unloadAll();
  packages_.unloadAll();
  // The database is closed last, after every element is gone.
  if (db_) db_->close();
}

// ---- the open album

void PhotoCollection::openAt(int i) {
  // The hint that asked for an open album has been followed.
  if (openAlbumHintShown_) Q_EMIT told(QString());
  // Only the album and page 1 are recorded; photos appear when turnTo or showPage runs.
  albumOpen_ = true;
  currentPage_ = 1;
  openAlbumIndex_ = i;
}

void PhotoCollection::closeAlbum() {
  clearPage();
  albumOpen_ = false;
}

void PhotoCollection::turnTo(int page) {
  // The page is set first, then the old page's elements go and the new page's rows are loaded.
  currentPage_ = page;
  clearPage();
  showPage(openAlbumIndex_, currentPage_);
}

void PhotoCollection::showPage(int albumIndex, int page) {
  std::vector<PhotoRow> rows = db_->selectPagePhotos(albumIndex, page);
  // A failed select is told, yet whatever rows came back are still shown.
  if (!db_->lastError().isEmpty()) reportDbError();
  for (const PhotoRow& row : rows) {
    AlbumPhoto* p = showPhoto(row);
    // Stops at the first photo that gets no slot or element; later rows are not shown.
    if (!p) break;
    // Only now is the photo's size known: one stored reaching past the room comes in.
    if (keepOnPage(p) && !db_->isReadOnly()) db_->updatePhotoLocation(row.id, p->leftTw(), p->topTw());
  }
}

void PhotoCollection::clearPage() {
  // Unloads from the highest slot down, also photos hidden by a throw or by taking out; the count
  // back at 0 makes the next page start at the first slot.
  albumPhotos_.forEachDown(albumPhotoCount_.value(), [this](int i, AlbumPhoto*) { albumPhotos_.unload(i); });
  albumPhotoCount_.set(0);
}

// ---- new album, new package

AlbumOnShelf* PhotoCollection::newAlbum(const QString& file) {
  // The stamp is renewed even when no file is given and nothing is made.
  stamp_ = Stamp::now();
  if (file.isEmpty()) return nullptr;
  // The index is only peeked; highestAlbumIndex_ takes it after the row is stored, so a refused
  // row leaves it free.
  std::optional<int> n = highestAlbumIndex_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("No new album: the shelf has no album number left (32767 in use)."));
    return nullptr;
  }
  AlbumOnShelf* templ = albums_.templ();
  AlbumRow row;
  row.index = *n;
  row.caption = stamp_.text();
  row.coverPath = file;
  row.wear = 0;
  row.pages = 1;
  // The row records the template's place.
  row.x = templ->leftTw();
  row.y = templ->topTw();
  if (!db_->addAlbum(row)) {
    reportDbError();
    return nullptr;
  }
  highestAlbumIndex_.set(*n);
  AlbumOnShelf* a = loadAlbum(*n);
  if (!a) return nullptr;
  a->raise();
  a->setPages(1);
  a->show();
  a->setCoverPicture(file);
  a->setCaption(row.caption);
  a->setIndexValue(*n);
  // A cover that cannot be read does not stop the album; it is only told.
  if (a->coverMissing())
    Q_EMIT told(QStringLiteral("The cover picture %1 cannot be read: the album has a plain cover.").arg(file));
  return a;
}

std::optional<int> PhotoCollection::newPackage(const QString& folder) {
  // Same pattern as newAlbum, but the stamp is renewed only once an index is free.
  std::optional<int> n = highestPackageIndex_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("No new package: the shoebox has no package number left (32767 in use)."));
    return std::nullopt;
  }
  stamp_ = Stamp::now();
  Package* templ = packages_.templ();
  PackageRow row;
  row.index = *n;
  row.caption = stamp_.text();
  row.path = folder;
  row.wear = 0;
  row.x = templ->leftTw();
  row.y = templ->topTw();
  if (!db_->addPackage(row)) {
    reportDbError();
    return std::nullopt;
  }
  highestPackageIndex_.set(*n);
  // Whoever shows the shoebox decides on loading whether the new package is seen.
  if (Package* p = loadPackage(*n)) {
    p->raise();
    p->setCaption(row.caption);
    // The element shows 100 twips right of and below the place its row records.
    p->moveTw(templ->leftTw() + 100, templ->topTw() + 100);
  }
  // The amount grows even when no element could be loaded for the package.
  setShoeboxAmount(shoeboxAmount_ + 1);
  return n;
}

bool PhotoCollection::addShoeboxPhotos(const std::vector<ShoeboxPhotoRow>& rows, QString* error) {
  bool ok = db_->begin();
  // The loop stops at the first refused row; an empty vector is only begin and commit.
  for (size_t k = 0; ok && k < rows.size(); ++k) ok = db_->addShoeboxPhoto(rows[k]);
  if (ok && db_->commit()) return true;
  // The error text is taken before the rollback, told, and copied to *error when one is given.
  const QString err = db_->lastError();
  db_->rollback();
  Q_EMIT told(QStringLiteral("Database error: ") + err);
  if (error) *error = err;
  return false;
}

void PhotoCollection::addPackagePicture(int i, const QString& thumbnailPath) {
  // An index with no element (thrown away or never loaded) is ignored.
  if (Package* p = packages_.at(i)) p->addPicture(thumbnailPath);
}


// ---- presses and wear

void PhotoCollection::wearAlbum(int i) {
  // Raised at once; the wear is bumped on the element, and a refused write puts the old wear back
  // so screen and row agree.
  AlbumOnShelf* a = albums_.at(i);
  if (!a) return;
  a->raise();
  const int was = a->wear();
  a->setWear(Bumped(was));
  if (!db_->updateAlbumWear(i, a->wear())) {
    a->setWear(was);
    reportDbError();
  }
}

void PhotoCollection::wearPackage(int i) {
  Package* p = packages_.at(i);
  if (!p) return;
  p->raise();
  const int was = p->wear();
  p->setWear(Bumped(was));
  if (!db_->updatePackageWear(i, p->wear())) {
    p->setWear(was);
    reportDbError();
  }
}

void PhotoCollection::wearAlbumPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return;
  p->raise();
  const int was = p->wear();
  p->setWear(Bumped(was));
  // A photo's wear is written by placement id, not by its slot.
  if (!db_->updatePhotoWear(p->placementId(), p->wear())) {
    p->setWear(was);
    reportDbError();
  }
}

// ---- captions

void PhotoCollection::storeAlbumCaption(int i) {
  // What the element shows is written; captionWritten keeps or rolls back the text.
  if (AlbumOnShelf* e = albums_.at(i)) captionWritten(e, db_->updateAlbumCaption(i, e->caption()));
}

void PhotoCollection::storePackageCaption(int i) {
  if (Package* e = packages_.at(i)) captionWritten(e, db_->updatePackageCaption(i, e->caption()));
}

void PhotoCollection::storePhotoCaption(int64_t placementId, const QString& caption) {
  // Nothing is written after unload or for placement id 0.
  if (unloaded_ || placementId == 0) return;
  if (!db_->updatePhotoCaption(placementId, caption)) {
    reportDbError();
    return;
  }
  // The element that shows this photo now, if its page is still shown.
  albumPhotos_.forEach(albumPhotoCount_.value(), [&](int, AlbumPhoto* p) {
    if (p->placementId() == placementId) p->setCaption(caption);
  });
}

// ---- drops: moves and the trash can

bool PhotoCollection::moveAlbum(int i) {
  AlbumOnShelf* a = albums_.at(i);
  if (!a) return false;
  // The place is kept in the room before writing, so the row records the corrected place.
  keepInRoom(a);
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
  // Photos are held on the page, not just in the room, before their place is written.
  keepOnPage(p);
  if (db_->updatePhotoLocation(p->placementId(), p->leftTw(), p->topTw())) return true;
  reportDbError();
  return false;
}

bool PhotoCollection::throwAwayAlbum(int i) {
  // Kept before the delete, so that undo can write it back.
  Thrown t;
  t.kind = Thrown::Kind::Album;
  bool kept = false;
  // All album rows are scanned for this index; when the select fails kept stays false and the
  // album is deleted without an undo entry.
  for (const AlbumRow& row : db_->selectAlbums())
    if (row.index == i) {
      t.album = row;
      kept = true;
    }
  t.photos = db_->selectAlbumPhotos(i);
  kept = kept && db_->lastError().isEmpty();
  // The photos and the album go in one transaction; the element goes only once it has landed.
  if (!InOneTransaction(db_, [&] { return db_->deleteAlbumPhotos(i) && db_->deleteAlbum(i); })) {
    reportDbError();
    return false;
  }
  albums_.unload(i);
  if (kept) remember(std::move(t));
  return true;
}

bool PhotoCollection::throwAwayPackage(int i) {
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
  // packageRemoved lets the views drop the package after the count went down.
  setShoeboxAmount(shoeboxAmount_ - 1);
  if (kept) remember(std::move(t));
  Q_EMIT packageRemoved(i);
  return true;
}

// The photo's row goes and the album's slide show loses its thumbnail.
bool PhotoCollection::deletePhotoRow(AlbumPhoto* p) {
  // The owner is looked up before the delete, as the row is gone after it.
  const std::optional<int> owner = db_->photoAlbumIndex(p->placementId());
  if (!db_->deletePhoto(p->placementId())) {
    reportDbError();
    return false;
  }
  // The slide show loses the thumbnail by its path, and only when the album element is loaded.
  if (owner)
    if (AlbumOnShelf* album = albums_.at(*owner)) album->removePicture(p->thumbnailPath());
  return true;
}

bool PhotoCollection::throwAwayPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return false;
  // The row is read before the delete for undo; when none comes back the photo still goes, with no
  // undo entry.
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

bool PhotoCollection::takePhotoOut(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return false;
  // Checked before the row is deleted, so a full loose counter cannot leave the photo in neither
  // place.
  if (!loosePhotoCount_.peekNext()) {
    Q_EMIT told(QStringLiteral("No more photos can be taken out of albums until the program is restarted."));
    return false;
  }
  if (!deletePhotoRow(p)) return false;
  photoToLoose(i);
  return true;
}

AlbumPhoto* PhotoCollection::photoToLoose(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  const std::optional<int> n = loosePhotoCount_.peekNext();
  if (!p || !n) return nullptr;
  AlbumPhoto* loose = loadLoosePhoto(*n);
  if (!loose) return nullptr;
  loosePhotoCount_.set(*n);
  CopyPhoto(*p, loose);
  // A loose photo may lie anywhere in the room, so it is kept in the room, not on the page.
  keepInRoom(loose);
  loose->raise();
  loose->show();
  // The page element stays loaded, hidden, until clearPage unloads it.
  p->hide();
  return loose;
}

void PhotoCollection::throwAwayLoosePhoto(int i) {
  AlbumPhoto* p = loosePhotos_.at(i);
  if (!p) return;
  Thrown t;
  t.kind = Thrown::Kind::LoosePhoto;
  // A loose photo's state lives only in its element, so it is copied before the unload.
  t.loose = {p->caption(), p->toolTipText(), p->path(), p->thumbnailPath(), p->wear(), p->leftTw(), p->topTw()};
  loosePhotos_.unload(i);  // it has no row
  remember(std::move(t));
}

void PhotoCollection::dropLoosePhoto(int i) { keepInRoom(loosePhotos_.at(i)); }

// ---- into albums

bool PhotoCollection::packageToAlbum(int a, int b) {
  AlbumOnShelf* album = albums_.at(a);
  Package* package = packages_.at(b);
  if (!album || !package) return false;
  // The package an import is filling cannot be moved, even once some rows are stored.
  if (b == importingPackage_) {
    Q_EMIT told(QStringLiteral("This package is still being imported; it can go into an album once the import has ended."));
    return false;
  }
  std::vector<ShoeboxPhotoRow> rows = db_->selectShoeboxPhotos(b);
  // The plan places every row; a page count past kMax is refused before anything is written.
  PackagePlan plan = PlanPackageIntoAlbum(album->pages(), static_cast<int>(rows.size()));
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
    // Every photo takes the package's caption.
    photo.caption = package->caption();
    photo.date = r.date.isNull() ? QStringLiteral("") : r.date;
    photo.wear = r.wear;
    photo.thumbnailPath = r.thumbnailPath;
    photo.page = plan.places[k].page;
    photo.x = plan.places[k].x;
    photo.y = plan.places[k].y;
    ok = db_->addPhoto(photo).has_value();
  }
  // The deletes and the new page count share the transaction with the inserts.
  ok = ok && db_->deleteShoeboxPhotos(b) && db_->deletePackage(b) && db_->updateAlbumPages(a, plan.pages);
  if (!ok || !db_->commit()) {
    QString err = db_->lastError();
    db_->rollback();
    Q_EMIT told(QStringLiteral("Database error: ") + err);
    return false;
  }
  // Elements change only after the commit, so a refusal leaves the screen as it was.
  for (const ShoeboxPhotoRow& r : rows) album->addPicture(r.thumbnailPath);
  album->setPages(plan.pages);
  packages_.unload(b);
  setShoeboxAmount(shoeboxAmount_ - 1);
  Q_EMIT packageRemoved(b);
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
  // The photo goes on a new last page: 3 pages give page 4; a negative count is taken as 0, giving
  // page 1.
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
  if (!InOneTransaction(db_, [&] { return db_->updateAlbumPages(a, page) && db_->addPhoto(row).has_value(); })) {
    reportDbError();
    return false;
  }
  album->setPages(page);
  album->addPicture(row.thumbnailPath);
  loosePhotos_.unload(i);
  return true;
}

bool PhotoCollection::loosePhotoToShownPage(int i) {
  AlbumPhoto* p = loosePhotos_.at(i);
  AlbumOnShelf* album = albums_.at(openAlbumIndex_);
  if (!p) return false;
  // With no album open the panel's rectangle holds nothing to drop onto: the photo stays loose.
  if (!albumOpen_ || !album) {
    keepInRoom(p);
    Q_EMIT told(kOpenAlbumHint);
    // True though nothing was stored: the drop is handled and the photo stays loose.
    return true;
  }
  // The slot is checked before any write, so a full page stores no row.
  const std::optional<int> n = albumPhotoCount_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("The page cannot hold more photos."));
    return false;
  }
  // The photo is held on the page first, so its row records the corrected place.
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
  const std::optional<int64_t> id = db_->addPhoto(row);
  if (!id) {
    reportDbError();
    return false;
  }
  album->addPicture(row.thumbnailPath);
  AlbumPhoto* placed = loadAlbumPhoto(*n);
  if (!placed) return true;
  albumPhotoCount_.set(*n);
  CopyPhoto(*p, placed);
  placed->setPlacementId(*id);
  placed->raise();
  placed->show();
  loosePhotos_.unload(i);
  return true;
}

// ---- undo of throws

void PhotoCollection::remember(Thrown t) {
  // The newest throw is last; undoThrow takes it from the end.
  thrown_.push(std::move(t));
  Q_EMIT undoAvailableChanged(true);
}

bool PhotoCollection::undoThrow() {
  if (thrown_.empty() || unloaded_) return false;
  // A failed restore keeps the entry, so undo can be tried again.
  if (!restore(thrown_.last())) return false;
  thrown_.dropLast();
  Q_EMIT undoAvailableChanged(!thrown_.empty());
  return true;
}

bool PhotoCollection::restore(const Thrown& t) {
  switch (t.kind) {
    case Thrown::Kind::Album: {
      // An element now holds that index: refused, with the entry kept.
      if (albums_.contains(t.album.index)) return false;
      const bool ok = InOneTransaction(db_, [&] {
        if (!db_->addAlbum(t.album)) return false;
        for (const PhotoRow& row : t.photos)
          if (!db_->addPhoto(row)) return false;
        return true;
      });
      // A refused transaction breaks out to the error report after the switch.
      if (!ok) break;
      std::vector<QString> thumbnails;
      for (const PhotoRow& row : t.photos) thumbnails.push_back(row.thumbnailPath);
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
      // The restored package counts again in the shoebox amount.
      setShoeboxAmount(shoeboxAmount_ + 1);
      return true;
    }
    case Thrown::Kind::Photo: {
      const PhotoRow& row = t.photos.front();
      AlbumOnShelf* album = albums_.at(row.albumIndex);
      // Coming back needs the album's element; a thrown-away album is not there.
      if (!album) {
        Q_EMIT told(QStringLiteral("The photo cannot come back: its album is gone."));
        return false;
      }
      std::optional<int64_t> id;
      // The new id is taken inside the transaction and is needed if the photo is shown.
      if (!InOneTransaction(db_, [&] { return (id = db_->addPhoto(row)).has_value(); })) break;
      album->addPicture(row.thumbnailPath);
      // Shown only when its page is on screen; otherwise it appears when that page is next shown.
      if (albumOpen_ && openAlbumIndex_ == row.albumIndex && currentPage_ == row.page) {
        PhotoRow shown = row;
        shown.id = *id;
        showPhoto(shown);
      }
      return true;
    }
    case Thrown::Kind::LoosePhoto: {
      // A loose photo has no row, so only the loose counter or a failed load can refuse it.
      const std::optional<int> n = loosePhotoCount_.peekNext();
      AlbumPhoto* p = n ? loadLoosePhoto(*n) : nullptr;
      if (!p) {
        Q_EMIT told(QStringLiteral("No more photos can be taken out of albums until the program is restarted."));
        return false;
      }
      loosePhotoCount_.set(*n);
      const LoosePhotoState& s = t.loose;
      p->setCaption(s.caption);
      p->moveTw(s.x, s.y);
      p->setPath(s.path);
      p->setThumbnailPath(s.thumbnailPath);
      p->setToolTipText(s.toolTip);
      p->setWear(s.wear);
      p->raise();
      p->show();
      return true;
    }
  }
  // Reached only through a break after a refused transaction.
  reportDbError();
  return false;
}

}  // namespace fotheron
