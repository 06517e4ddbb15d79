/*
 * Turns presses, moves and releases of collection elements into drags and drops. Each wire method
 * connects a loaded element's mouse signals. A left press starts the drag on move_, moves feed it,
 * and a release ends it and yields the rounded drop point. Each release method then picks one
 * collection operation from hit tests against the trash can, the albums under the point and the
 * open-album panel. When that operation returns false, putBack uses move_'s start place to return
 * the element.
 */
#include "window/dragdrop.h"

#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/package.h"
#include "window/hittest.h"

#include <map>
#include <vector>

namespace fotheron {

DragDrop::DragDrop(PhotoCollection& collection, const Element* trashCan, const Element* panel, QObject* parent)
    : QObject(parent), c_(collection), trashCan_(trashCan), panel_(panel) {
  // Only elements loaded after these connections are made get wired, so this object must exist
  // before the collection loads.
  connect(&c_, &PhotoCollection::albumLoaded, this, &DragDrop::wireAlbum);
  connect(&c_, &PhotoCollection::packageLoaded, this, &DragDrop::wirePackage);
  connect(&c_, &PhotoCollection::albumPhotoLoaded, this, &DragDrop::wireAlbumPhoto);
  connect(&c_, &PhotoCollection::loosePhotoLoaded, this, &DragDrop::wireLoosePhoto);
}

TwipsRect DragDrop::trashCanRect() const { return trashCan_->twipsGeometry(); }
TwipsRect DragDrop::openAlbumRect() const { return panel_->twipsGeometry(); }

// Maps each album widget to its index, then walks the room's children in reverse, topmost first,
// to build a stack. Shown albums go in with their index. Shown packages, album photos and the open
// album go in with 0, so they cover what lies below. Hidden albums come after all of them.
// Example: a package dropped where an album photo overlaps album 3 hits the photo first, and its 0
// becomes -1.
int DragDrop::albumAtPoint(int x, int y, const Element* dropped) const {
  std::map<const QWidget*, int> albums;
  c_.albums().forEach(c_.highestAlbumIndex(), [&](int i, AlbumOnShelf* a) { albums[a] = i; });
  if (albums.empty()) return -1;
  std::vector<StackedRect> stack, hidden;
  const QWidget* room = c_.albums().templ()->parentWidget();
  const QObjectList& children = room->children();
  for (auto it = children.crbegin(); it != children.crend(); ++it) {
    const auto* e = qobject_cast<const Element*>(*it);
    // Skipping the dropped element keeps it from hiding the album it was dropped on.
    if (!e || e == dropped) continue;
    const auto found = albums.find(e);
    if (found != albums.end()) {
      (e->isVisible() ? stack : hidden).push_back({found->second, e->twipsGeometry()});
    } else if (e->isVisible() && (qobject_cast<const Package*>(e) || qobject_cast<const AlbumPhoto*>(e) ||
                                  qobject_cast<const OpenAlbum*>(e))) {
      stack.push_back({0, e->twipsGeometry()});  // it hides what lies under it
    }
  }
  stack.insert(stack.end(), hidden.begin(), hidden.end());
  return AlbumAtPoint(stack, x, y);
}

// ---- wiring: a press wears the element (loose photos have no row, so they do not wear)

void DragDrop::wireAlbum(int i, AlbumOnShelf* a) {
  // The index i is fixed when the element is loaded, and the row is worn for any button, before
  // the drag starts.
  connect(a, &Element::mouseDown, this, [this, i, a](int b, double, double, double rx, double ry) {
    c_.wearAlbum(i);
    press(a, b, rx, ry);
  });
  // The move ignores its sender: move_ follows whichever element the last left press began with.
  connect(a, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(a, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { albumRelease(i, b, rx, ry); });
}

void DragDrop::wirePackage(int i, Package* p) {
  connect(p, &Element::mouseDown, this, [this, i, p](int b, double, double, double rx, double ry) {
    c_.wearPackage(i);
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { packageRelease(i, b, rx, ry); });
}

void DragDrop::wireAlbumPhoto(int i, AlbumPhoto* p) {
  connect(p, &Element::mouseDown, this, [this, i, p](int b, double, double, double rx, double ry) {
    c_.wearAlbumPhoto(i);
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { albumPhotoRelease(i, b, rx, ry); });
}

void DragDrop::wireLoosePhoto(int i, AlbumPhoto* p) {
  // A loose photo is raised in front of its siblings instead.
  connect(p, &Element::mouseDown, this, [this, p](int b, double, double, double rx, double ry) {
    p->raise();
    press(p, b, rx, ry);
  });
  connect(p, &Element::mouseMove, this, [this](int b, double, double, double rx, double ry) { move(b, rx, ry); });
  connect(p, &Element::mouseUp, this,
          [this, i](int b, double, double, double rx, double ry) { loosePhotoRelease(i, b, rx, ry); });
}

void DragDrop::press(Element* e, int button, double roomX, double roomY) {
  if (button == 1) move_.beginMove(e, roomX, roomY);
}

void DragDrop::move(int button, double roomX, double roomY) {
  if (button == 1) move_.trackMove(roomX, roomY);
}

// Only a left release ends the drag, but a drop point is returned for any button and the caller
// goes on with the drop. For example, 1234.5 gives 1234 and 1235.5 gives 1236.
QPoint DragDrop::release(int button, double roomX, double roomY) {
  if (button == 1) move_.endMove();
  // The element now lies under the pointer, so its left edge plus the pointer's offset within it
  // is the pointer itself.
  return QPoint(RoundDropCoordinate(roomX), RoundDropCoordinate(roomY));
}

void DragDrop::putBack(Element* e) {
  // Does nothing unless e is the element move_ is moving, so a release of another element never
  // moves this one.
  if (e && move_.movingElement() == e) e->moveTw(move_.startPlace().x(), move_.startPlace().y());
}

// ---- releases

void DragDrop::albumRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumOnShelf* a = c_.albums().at(i);
  if (!a) return;
  // An album only goes to the trash or to a new shelf place; when the collection answers false,
  // the album goes back.
  const bool done = OverTrashCan(trashCanRect(), drop.x(), drop.y()) ? c_.throwAwayAlbum(i) : c_.moveAlbum(i);
  if (!done) putBack(a);
}

void DragDrop::packageRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  Package* p = c_.packages().at(i);
  if (!p) return;
  bool done = false;
  if (OverTrashCan(trashCanRect(), drop.x(), drop.y())) {
    done = c_.throwAwayPackage(i);
  } else {
    // Off the trash can, a package over an album goes into that album; anywhere else it only
    // moves.
    const int a = albumAtPoint(drop.x(), drop.y(), p);
    done = a == -1 ? c_.movePackage(i) : c_.packageToAlbum(a, i);
  }
  if (!done) putBack(p);
}

void DragDrop::albumPhotoRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumPhoto* p = c_.albumPhotos().at(i);
  // A hidden album photo is left as it is.
  if (!p || !p->isVisible()) return;
  const bool trash = OverTrashCan(trashCanRect(), drop.x(), drop.y());
  // The photo's top-left corner, not the drop point, decides whether it left the album.
  const bool leaves = !trash && OutsideOpenAlbum(openAlbumRect(), p->leftTw(), p->topTw());
  const bool done = trash ? c_.throwAwayPhoto(i) : leaves ? c_.takePhotoOut(i) : c_.movePhoto(i);
  if (!done) putBack(p);
}

void DragDrop::loosePhotoRelease(int i, int button, double roomX, double roomY) {
  const QPoint drop = release(button, roomX, roomY);
  AlbumPhoto* p = c_.loosePhotos().at(i);
  if (!p) return;
  if (OverTrashCan(trashCanRect(), drop.x(), drop.y())) {
    putBack(p);  // an undo brings it back where it lay before the drag, not onto the trash can
    c_.throwAwayLoosePhoto(i);
    return;
  }
  // An album under the drop point wins over the open panel, and the panel counts only while the
  // highest album index is at least 1.
  bool done = true;
  const int a = albumAtPoint(drop.x(), drop.y(), p);
  if (a != -1)
    done = c_.loosePhotoToAlbum(i, a);
  else if (InsideOpenAlbum(openAlbumRect(), c_.highestAlbumIndex(), drop.x(), drop.y()))
    done = c_.loosePhotoToShownPage(i);
  else
    done = c_.dropLoosePhoto(i);  // anywhere else the photo stays where it was dropped
  if (!done) putBack(p);
}

}  // namespace fotheron
