#pragma once
// Moving and dropping on the main window: presses start a drag on the step mover, moves feed
// it, and a release decides by element kind and drop point what happens: the trash can, a shelf
// album, the open-album panel or a new place.
//
// Every drop writes first and changes the screen only once the database took it; a drop that
// deletes rows does so in one transaction. When a write fails the element goes back to where it
// lay when pressed (which is what the database still says) and the status bar tells why.
#include <QObject>
#include <QPointF>
#include "mmove.h"
#include "twips.h"

namespace fotheron {

class AlbumOnShelf;
class AlbumPhoto;
class Element;
class FrmMain;
class Package;

class DragDrop : public QObject {
  Q_OBJECT
 public:
  explicit DragDrop(FrmMain& w);

  MMove& mover() { return move_; }

  // Connects the move and release of an element (the press is wired by the window, which also
  // wears the element, and calls press() below).
  void wireAlbum(int i, AlbumOnShelf* a);
  void wirePackage(int i, Package* p);
  void wireAlbumPhoto(int i, AlbumPhoto* p);
  void wireLoosePhoto(int i, AlbumPhoto* p);

  // A press: a left press starts the drag of the element at the pointer (room twips).
  void press(Element* e, int button, double roomX, double roomY);
  void move(int button, double roomX, double roomY);

  // Releases, with the pointer in room twips.
  void albumRelease(int i, int button, double roomX, double roomY);
  void packageRelease(int i, int button, double roomX, double roomY);
  void albumPhotoRelease(int i, int button, double roomX, double roomY);
  void loosePhotoRelease(int i, int button, double roomX, double roomY);

  // Takes album photo i off its page as a loose photo (its row is already gone). Null when no
  // loose photo can be loaded.
  AlbumPhoto* photoToLoose(int i);

  // The geometry the hit tests measure against.
  TwipsRect trashCanRect() const;
  TwipsRect openAlbumRect() const;
  int albumAtPoint(int x, int y) const;

 private:
  // Ends a left drag and returns the drop point, rounded.
  QPoint release(int button, double roomX, double roomY);
  // Puts the dragged element back where it was pressed.
  void putBack(Element* e);
  void failed(Element* e);
  void loosePhotoToShelfAlbum(int i, int a);
  void loosePhotoToShownPage(int i);

  FrmMain& w_;
  MMove move_;
};

}  // namespace fotheron
