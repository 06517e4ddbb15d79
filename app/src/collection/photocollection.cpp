#include "collection/photocollection.h"

#include <QSet>

#include "collection/collectionwrites.h"
#include "collection/freeplace.h"
#include "collection/keepinside.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"

// The collection's state and its everyday edits: elements loaded and placed, the open album, new
// albums and packages, wear and captions. Start-up, drops and throws have files of their own.

namespace fotheron {

namespace {

int Bumped(int wear) { return wear < Counter16::kMax ? wear + 1 : wear; }

// An element array whose elements are made in the template's parent (the room) and take from it
// what a newly loaded element takes.
template <class E, class Copy>
ElementArray<E> ArrayOf(E* templ, Copy copy) {
  return ElementArray<E>(templ, [copy](const E& t) {
    auto* e = new E(t.parentWidget());
    copy(e, t);
    return e;
  });
}

}  // namespace

const QString kOpenAlbumHint = QStringLiteral("Open an album to put the photo on one of its pages.");

bool InOneTransaction(AlbumDatabase* db, const std::function<bool()>& writes) {
  if (!db->begin()) return false;
  if (writes() && db->commit()) return true;
  db->rollback();  // keeps the error of the write that failed
  return false;
}

PhotoCollection::PhotoCollection(AlbumDatabase* db, const Templates& t, QObject* parent)
    : QObject(parent),
      db_(db),
      albums_(ArrayOf(t.album, [](AlbumOnShelf* e, const AlbumOnShelf& from) { e->copyPlaceFrom(from); })),
      packages_(ArrayOf(t.package, [](Package* e, const Package& from) { e->copyPlaceFrom(from); })),
      albumPhotos_(ArrayOf(t.albumPhoto, [](AlbumPhoto* e, const AlbumPhoto& from) { e->copyFrom(from); })),
      loosePhotos_(ArrayOf(t.loosePhoto, [](AlbumPhoto* e, const AlbumPhoto& from) { e->copyFrom(from); })) {
  // Whether the last thing said is the hint asking for an open album (opening one clears it).
  connect(this, &PhotoCollection::told, this, [this](const QString& text) { openAlbumHintShown_ = text == kOpenAlbumHint; });
  // A package gone (thrown away, into an album) is no stopped import to count.
  connect(this, &PhotoCollection::packageRemoved, this, [this] {
    if (!unloaded_) showStoppedImports();
  });
}

AlbumOnShelf* PhotoCollection::loadAlbum(int i) {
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

void PhotoCollection::reportDbError() { Q_EMIT told(QStringLiteral("Database error: ") + db_->lastError()); }

// A caption the database did not take goes back to the stored one, so the box never shows
// text that is not kept.
template <class E>
void PhotoCollection::captionWritten(E* e, bool ok) {
  if (ok) {
    e->captionStored();
    return;
  }
  reportDbError();
  e->setCaption(e->storedCaption());
}

void PhotoCollection::setBounds(const TwipsRect& room, const TwipsRect& page) {
  room_ = room;
  page_ = page;
}

bool PhotoCollection::keepInRoom(Element* e) {
  if (!e || room_.width <= 0) return false;
  const QPointF at = InsideRoom(e->twipsGeometry(), room_);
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
  const bool write = !db_->isReadOnly();
  albums_.forEach(highestAlbumIndex(), [&](int i, AlbumOnShelf* a) {
    if (keepInRoom(a) && write) db_->updateAlbumLocation(i, a->leftTw(), a->topTw());
  });
  packages_.forEach(highestPackageIndex(), [&](int i, Package* p) {
    if (keepInRoom(p) && write) db_->updatePackageLocation(i, p->leftTw(), p->topTw());
  });
  loosePhotos_.forEach(loosePhotoCount(), [&](int, AlbumPhoto* p) {
    if (keepInRoom(p) && write) db_->updateLoosePhotoLocation(p->placementId(), p->leftTw(), p->topTw());
  });
  if (!write) return;
  for (const PhotoRow& row :
       db_->selectPhotosOutside(page_.left, page_.top, page_.left + page_.width, page_.top + page_.height)) {
    const QPointF at = OnPage({row.x, row.y, 0, 0}, page_, room_);
    db_->updatePhotoLocation(row.id, at.x(), at.y());
  }
}

void PhotoCollection::openAt(int i) {
  // The hint that asked for an open album has been followed.
  if (openAlbumHintShown_) Q_EMIT told(QString());
  albumOpen_ = true;
  currentPage_ = 1;
  openAlbumIndex_ = i;
}

void PhotoCollection::closeAlbum() {
  clearPage();
  albumOpen_ = false;
}

void PhotoCollection::turnTo(int page) {
  currentPage_ = page;
  clearPage();
  showPage(openAlbumIndex_, currentPage_);
}

void PhotoCollection::showPage(int albumIndex, int page) {
  std::vector<PhotoRow> rows = db_->selectPagePhotos(albumIndex, page);
  if (!db_->lastError().isEmpty()) reportDbError();
  for (const PhotoRow& row : rows) {
    AlbumPhoto* p = showPhoto(row);
    if (!p) break;
    // Only now is the photo's size known: one stored reaching past the room comes in.
    if (keepOnPage(p) && !db_->isReadOnly()) db_->updatePhotoLocation(row.id, p->leftTw(), p->topTw());
  }
}

void PhotoCollection::clearPage() {
  albumPhotos_.forEachDown(albumPhotoCount_.value(), [this](int i, AlbumPhoto*) { albumPhotos_.unload(i); });
  albumPhotoCount_.set(0);
}

AlbumOnShelf* PhotoCollection::newAlbum(const QString& file) {
  stamp_ = Stamp::now();
  if (file.isEmpty()) return nullptr;
  std::optional<int> n = highestAlbumIndex_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("No new album: the shelf has no album number left (32767 in use)."));
    return nullptr;
  }
  AlbumOnShelf* templ = albums_.templ();
  // Not over another album, the open one's shelf place included: a drop on the new album then
  // goes where the user sees it.
  std::vector<TwipsRect> taken;
  albums_.forEach(highestAlbumIndex(), [&](int, AlbumOnShelf* a) { taken.push_back(a->twipsGeometry()); });
  const QPointF at = FreePlace(ShelfPlaces({templ->leftTw(), templ->topTw()}), {templ->widthTw(), templ->heightTw()}, taken);
  AlbumRow row;
  row.index = *n;
  row.caption = stamp_.text();
  row.coverPath = file;
  row.wear = 0;
  row.pages = 1;
  row.x = at.x();
  row.y = at.y();
  if (!db_->addAlbum(row)) {
    reportDbError();
    return nullptr;
  }
  highestAlbumIndex_.set(*n);
  AlbumOnShelf* a = loadAlbum(*n);
  if (!a) return nullptr;
  a->moveTw(row.x, row.y);
  a->raise();
  a->setPages(1);
  a->show();
  a->setCoverPicture(file);
  a->setCaption(row.caption);
  a->setIndexValue(*n);
  if (a->coverMissing())
    Q_EMIT told(QStringLiteral("The cover picture %1 cannot be read: the album has a plain cover.").arg(file));
  return a;
}

std::optional<int> PhotoCollection::newPackage(const QString& folder) {
  std::optional<int> n = highestPackageIndex_.peekNext();
  if (!n) {
    Q_EMIT told(QStringLiteral("No new package: the shoebox has no package number left (32767 in use)."));
    return std::nullopt;
  }
  stamp_ = Stamp::now();
  Package* templ = packages_.templ();
  std::vector<TwipsRect> taken;
  packages_.forEach(highestPackageIndex(), [&](int, Package* p) { taken.push_back(p->twipsGeometry()); });
  const QPointF at =
      FreePlace(ShoeboxPlaces({templ->leftTw(), templ->topTw()}), {templ->widthTw(), templ->heightTw()}, taken);
  PackageRow row;
  row.index = *n;
  row.caption = stamp_.text();
  row.path = folder;
  row.wear = 0;
  row.x = at.x();
  row.y = at.y();
  if (!db_->addPackage(row)) {
    reportDbError();
    return std::nullopt;
  }
  highestPackageIndex_.set(*n);
  // Whoever shows the shoebox decides on loading whether the new package is seen.
  if (Package* p = loadPackage(*n)) {
    p->raise();
    p->setCaption(row.caption);
    // It lies where its row says, so that the next package finds the place taken.
    p->moveTw(row.x, row.y);
  }
  setShoeboxAmount(shoeboxAmount_ + 1);
  return n;
}

bool PhotoCollection::addShoeboxPhotos(const std::vector<ShoeboxPhotoRow>& rows, QString* error,
                                       const std::function<bool()>& alongside) {
  bool ok = db_->begin();
  for (size_t k = 0; ok && k < rows.size(); ++k) ok = db_->addShoeboxPhoto(rows[k]);
  if (ok && alongside) ok = alongside();
  if (ok && db_->commit()) return true;
  const QString err = db_->lastError();
  db_->rollback();
  Q_EMIT told(QStringLiteral("Database error: ") + err);
  if (error) *error = err;
  return false;
}

void PhotoCollection::setImportingPackage(int i) {
  importingPackage_ = i;
  showStoppedImports();
}

void PhotoCollection::showStoppedImports() {
  if (unloaded_) return;
  QSet<int> stopped;
  if (db_ && db_->isOpen())
    for (const auto& [index, folder] : db_->selectUnfinishedImports())
      if (index != importingPackage_) stopped.insert(index);
  int count = 0;
  packages_.forEach(highestPackageIndex(), [&](int i, Package* p) {
    p->setImportStopped(stopped.contains(i));
    count += stopped.contains(i) ? 1 : 0;
  });
  if (count == stoppedImports_) return;
  stoppedImports_ = count;
  Q_EMIT stoppedImportsChanged(count);
}

void PhotoCollection::addPackagePicture(int i, const QString& thumbnailPath) {
  if (Package* p = packages_.at(i)) p->addPicture(thumbnailPath);
}

void PhotoCollection::wearAlbum(int i) {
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
  if (!db_->updatePhotoWear(p->placementId(), p->wear())) {
    p->setWear(was);
    reportDbError();
  }
}

void PhotoCollection::storeAlbumCaption(int i) {
  if (AlbumOnShelf* e = albums_.at(i)) captionWritten(e, db_->updateAlbumCaption(i, e->caption()));
}

void PhotoCollection::storePackageCaption(int i) {
  if (Package* e = packages_.at(i)) captionWritten(e, db_->updatePackageCaption(i, e->caption()));
}

void PhotoCollection::storePhotoCaption(int64_t placementId, const QString& caption) {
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

}  // namespace fotheron
