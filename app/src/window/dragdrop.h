#pragma once
// Moving and dropping: presses start a drag on the step mover, moves feed it, and a release
// decides by element kind and drop point what happens: the trash can, a shelf album, the
// open-album panel or a new place. The window creates it; it wires every element the collection
// loads (press, move, release) and carries out each drop through the collection's operations.
//
// Every drop writes first and changes the screen only once the database took it; a drop that
// deletes rows does so in one transaction. When the collection refuses a drop the element goes
// back to where it lay when pressed (which is what the database still says); the collection
// tells the status bar why.
//
// The collection keeps every dropped element inside the room, so nothing is lost off-screen.
#include <QObject>
#include <QPointF>
#include "base/twips.h"
#include "window/mmove.h"

namespace fotheron {

class AlbumOnShelf;
class AlbumPhoto;
class Element;
class Package;
class PhotoCollection;

class DragDrop : public QObject {
  Q_OBJECT
 public:
  // trashCan and panel (the open album) are the drop targets the hit tests measure against.
  DragDrop(PhotoCollection& collection, const Element* trashCan, const Element* panel, QObject* parent = nullptr);

  MMove& mover() { return move_; }

  // A press: a left press starts the drag of the element at the pointer (room twips).
  void press(Element* e, int button, double roomX, double roomY);
  void move(int button, double roomX, double roomY);

  // Releases, with the pointer in room twips.
  void albumRelease(int i, int button, double roomX, double roomY);
  void packageRelease(int i, int button, double roomX, double roomY);
  void albumPhotoRelease(int i, int button, double roomX, double roomY);
  void loosePhotoRelease(int i, int button, double roomX, double roomY);

  // The geometry the hit tests measure against.
  TwipsRect trashCanRect() const;
  TwipsRect openAlbumRect() const;
  // The album the user sees at the point, the dropped element aside: shown elements topmost
  // first, then the hidden open album at its shelf place.
  int albumAtPoint(int x, int y, const Element* dropped = nullptr) const;

 private:
  // Connects the press, move and release of each element as it is loaded.
  void wireAlbum(int i, AlbumOnShelf* a);
  void wirePackage(int i, Package* p);
  void wireAlbumPhoto(int i, AlbumPhoto* p);
  void wireLoosePhoto(int i, AlbumPhoto* p);
  // Ends a left drag and returns the drop point, rounded.
  QPoint release(int button, double roomX, double roomY);
  // Puts the dragged element back where it was pressed.
  void putBack(Element* e);

  PhotoCollection& c_;
  const Element* trashCan_;
  const Element* panel_;
  MMove move_;
};

}  // namespace fotheron
