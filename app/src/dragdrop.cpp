/*
 * Carries out drops on the main window: it wires each element's mouse signals to the step mover
 * and, on release, tests the drop point against the trash can, the shelf albums and the open-album
 * panel. It then deletes, transfers or re-homes the element, or just stores its place. It reads
 * and changes the window's arrays, counters and database directly. Counters are only peeked before
 * a write and set after the element is loaded, so a refusal leaves them unchanged. Most failed
 * writes go through failed(), which reports and puts the element back.
 */
#include "dragdrop.h"

#include <functional>
#include "albumdatabase.h"
#include "albumonshelf.h"
#include "albumphoto.h"
#include "frmmain.h"
#include "hittest.h"
#include "openalbum.h"
#include "package.h"
#include "shoebox.h"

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

// Runs writes as one transaction: all of them land or none.
bool InOneTransaction(AlbumDatabase* db, const std::function<bool()>& writes) {
  if (!db->begin()) return false;
  if (writes() && db->commit()) return true;
  db->rollback();  // keeps the error of the write that failed
  return false;
}

}  // namespace

// The window is the QObject parent, so the wiring lives as long as the window does.
DragDrop::DragDrop(FrmMain& w) : QObject(&w), w_(w) {}

TwipsRect DragDrop::trashCanRect() const { return w_.trashCan_->twipsGeometry(); }
TwipsRect DragDrop::openAlbumRect() const { return w_.openAlbum1_->twipsGeometry(); }

int DragDrop::albumAtPoint(int x, int y) const {
  return AlbumAtPoint(w_.highestAlbumIndex_.value(),
                      [this](int i, TwipsRect* r) {
                        AlbumOnShelf* a = w_.albums_.at(i);
                        if (a) *r = a->twipsGeometry();
                        return a != nullptr;
                      },
                      x, y);
}

// ---- wiring

void DragDrop::wireAlbum(int i, AlbumOnShelf* a) {
  // The window's own press handling runs before the drag starts.
  connect(a, &Element::mouseDown, this, [this, i, a](int b, double x, double y, double rx, double ry) {
    w_.albumMouseDown(i, b, x, y);
    press(a, b, rx, ry);
  });
  connect(a, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(a, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { albumRelease(i, b, rx, ry); });
}

void DragDrop::wirePackage(int i, Package* p) {
  connect(p, &Element::mouseDown, this, [this, i, p](int b, double x, double y, double rx, double ry) {
    w_.packageMouseDown(i, b, x, y);
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { packageRelease(i, b, rx, ry); });
}

void DragDrop::wireAlbumPhoto(int i, AlbumPhoto* p) {
  connect(p, &Element::mouseDown, this, [this, i, p](int b, double x, double y, double rx, double ry) {
    w_.albumPhotoMouseDown(i, b, x, y);
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { albumPhotoRelease(i, b, rx, ry); });
}

void DragDrop::wireLoosePhoto(int i, AlbumPhoto* p) {
  // Loose photos have no row, so they do not wear.
  connect(p, &Element::mouseDown, this, [this, p](int b, double, double, double rx, double ry) {
    p->raise();
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { loosePhotoRelease(i, b, rx, ry); });
}

// Only a left press starts a drag, so right and middle presses never move the element.
void DragDrop::press(Element* e, int button, double roomX, double roomY) {
  if (button == 1) move_.beginMove(e, roomX, roomY);
}

void DragDrop::move(int button, double roomX, double roomY) {
  if (button == 1) move_.trackMove(roomX, roomY);
}

QPoint DragDrop::release(int button, double roomX, double roomY) {
  // Any button still yields a drop point, and the release handlers run their drop tests for every
  // button.
  if (button == 1) move_.endMove();
  // The element now lies under the pointer, so its left edge plus the pointer's offset within it
  // is the pointer itself.
  return QPoint(RoundDropCoordinate(roomX), RoundDropCoordinate(roomY));
}

void DragDrop::putBack(Element* e) {
  // Acts only when e is the element the mover is dragging, moving it back to where it lay at the
  // press.
  if (e && move_.movingElement() == e) e->moveTw(move_.startPlace().x(), move_.startPlace().y());
}

void DragDrop::failed(Element* e) {
  w_.reportDbError();
  putBack(e);
}

// ---- releases

void DragDrop::albumRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumOnShelf* a = w_.albums_.at(i);
  if (!a) return;
  AlbumDatabase* db = w_.db_;
  if (OverTrashCan(trashCanRect(), drop.x(), drop.y())) {
    // The photo and thumbnail files stay on disk.
    if (!InOneTransaction(db, [&] { return db->deleteAlbumPhotos(i) && db->deleteAlbum(i); })) return failed(a);
    w_.albums_.unload(i);
    return;
  }
  // Not on the trash can: the album's current left and top, where the drag left it, become its
  // stored place.
  if (!db->updateAlbumLocation(i, a->leftTw(), a->topTw())) failed(a);
}

void DragDrop::packageRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  Package* p = w_.packages_.at(i);
  if (!p) return;
  AlbumDatabase* db = w_.db_;
  if (OverTrashCan(trashCanRect(), drop.x(), drop.y())) {
    if (!InOneTransaction(db, [&] { return db->deleteShoeboxPhotos(i) && db->deletePackage(i); })) return failed(p);
    w_.packages_.unload(i);
    // The shoebox count shown drops by one only after the rows are gone.
    w_.shoebox1_->setAmount(w_.shoebox1_->amount() - 1);
    return;
  }
  const int a = albumAtPoint(drop.x(), drop.y());
  if (a == -1) {
    if (!db->updatePackageLocation(i, p->leftTw(), p->topTw())) failed(p);
    return;
  }
  // The transfer reports its own failures and leaves album and package as they were.
  if (!w_.packageToAlbum(a, i)) putBack(p);
}

void DragDrop::albumPhotoRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumPhoto* p = w_.albumPhotos_.at(i);
  // A photo already thrown stays loaded but hidden until the page is cleared, so its releases are
  // ignored.
  if (!p || !p->isVisible()) return;
  AlbumDatabase* db = w_.db_;
  const bool trash = OverTrashCan(trashCanRect(), drop.x(), drop.y());
  // The photo's top-left corner, not the drop point, decides whether it left the album.
  const bool leaves = !trash && OutsideOpenAlbum(openAlbumRect(), p->leftTw(), p->topTw());
  if (!trash && !leaves) {
    if (!db->updatePhotoLocation(p->placementId(), p->leftTw(), p->topTw())) failed(p);
    return;
  }
  // The loose slot is checked before the row is deleted, so a full counter refuses the drop with
  // the placement still stored.
  if (leaves && !w_.loosePhotoCount_.peekNext()) {
    w_.setStatusText(QStringLiteral("No more photos can be taken out of albums until the program is restarted."));
    putBack(p);
    return;
  }
  // The owning album is read before the delete, since the row is what names it; the shelf album
  // then drops the thumbnail from its slide show.
  const std::optional<int> owner = db->photoAlbumIndex(p->placementId());
  if (!db->deletePhoto(p->placementId())) return failed(p);
  if (owner)
    if (AlbumOnShelf* album = w_.albums_.at(*owner)) album->removePicture(p->thumbnailPath());
  if (leaves) {
    photoToLoose(i);
    return;
  }
  // It stays loaded, hidden, until the page is cleared.
  p->hide();
}

// peekNext only proposes the next index; the counter is set once the loose element is loaded, so a
// failed load uses up no index. The album photo is hidden rather than unloaded and keeps its slot
// in the album photo array.
AlbumPhoto* DragDrop::photoToLoose(int i) {
  AlbumPhoto* p = w_.albumPhotos_.at(i);
  const std::optional<int> n = w_.loosePhotoCount_.peekNext();
  if (!p || !n) return nullptr;
  AlbumPhoto* loose = w_.loosePhotos_.load(*n);
  if (!loose) return nullptr;
  w_.loosePhotoCount_.set(*n);
  wireLoosePhoto(*n, loose);
  CopyPhoto(*p, loose);
  loose->raise();
  loose->show();
  p->hide();
  return loose;
}

void DragDrop::loosePhotoRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumPhoto* p = w_.loosePhotos_.at(i);
  if (!p) return;
  if (OverTrashCan(trashCanRect(), drop.x(), drop.y())) {
    w_.loosePhotos_.unload(i);  // it has no row
    return;
  }
  const int a = albumAtPoint(drop.x(), drop.y());
  if (a != -1) {
    loosePhotoToShelfAlbum(i, a);
    return;
  }
  // Loose photos have no row, so staying where dropped stores nothing.
  if (InsideOpenAlbum(openAlbumRect(), w_.highestAlbumIndex_.value(), drop.x(), drop.y())) loosePhotoToShownPage(i);
  // Anywhere else the photo stays where it was dropped.
}

void DragDrop::loosePhotoToShelfAlbum(int i, int a) {
  AlbumPhoto* p = w_.loosePhotos_.at(i);
  AlbumOnShelf* album = w_.albums_.at(a);
  // The album element is taken as loaded, since albumAtPoint found it there; a full album is
  // refused before any write.
  if (album->pages() >= Counter16::kMax) {
    w_.setStatusText(QStringLiteral("The album cannot hold more pages."));
    putBack(p);
    return;
  }
  // The photo goes on a new page after the last: a count of 3 gives page 4, and zero or a negative
  // count gives page 1.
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
  AlbumDatabase* db = w_.db_;
  // The page count and the new placement land together or not at all; the elements change only
  // afterwards.
  if (!InOneTransaction(db, [&] { return db->updateAlbumPages(a, page) && db->addPhoto(row).has_value(); }))
    return failed(p);
  album->setPages(page);
  album->addPicture(row.thumbnailPath);
  w_.loosePhotos_.unload(i);
}

void DragDrop::loosePhotoToShownPage(int i) {
  AlbumPhoto* p = w_.loosePhotos_.at(i);
  AlbumOnShelf* album = w_.albums_.at(w_.openAlbumIndex_);
  // With no album open the panel's rectangle holds nothing to drop onto: the photo stays loose.
  if (!w_.openAlbum1_->isVisible() || !album) {
    w_.setStatusText(QStringLiteral("Open an album to put the photo on one of its pages."));
    return;
  }
  // The placement slot is peeked first, so a full counter refuses the drop before the row is
  // written.
  const std::optional<int> n = w_.albumPhotoCount_.peekNext();
  if (!n) {
    w_.setStatusText(QStringLiteral("The page cannot hold more photos."));
    putBack(p);
    return;
  }
  PhotoRow row;
  row.path = p->path();
  row.albumIndex = w_.openAlbumIndex_;
  row.caption = p->caption();
  row.wear = p->wear();
  row.thumbnailPath = p->thumbnailPath();
  // The row takes the shown page and the photo's current place on it.
  row.page = w_.currentPage_;
  row.x = p->leftTw();
  row.y = p->topTw();
  const std::optional<int64_t> id = w_.db_->addPhoto(row);
  if (!id) return failed(p);
  album->addPicture(row.thumbnailPath);
  AlbumPhoto* placed = w_.loadAlbumPhoto(*n);
  if (!placed) return;
  // The counter is set only after the element has loaded; the placement id from the insert ties
  // the element to its row for later moves and deletes.
  w_.albumPhotoCount_.set(*n);
  CopyPhoto(*p, placed);
  placed->setPlacementId(*id);
  placed->raise();
  placed->show();
  // The loose element goes last, after its properties were copied to the placed one.
  w_.loosePhotos_.unload(i);
}

}  // namespace fotheron
