#pragma once
// The open album: opening an album from the shelf, turning its pages (corners, scroll bar, arrow
// keys, Home and End, the wheel) and closing it. The collection keeps which album is open at
// which page and loads the page's photos; this room keeps the panel, the corners, the close mark
// and the scroll bar in step with it. Created by the window, which hands it those widgets.
#include <QObject>

class QScrollBar;
class QWheelEvent;

namespace fotheron {

class OpenAlbum;
class PaintedElement;
class PhotoCollection;

class AlbumPages : public QObject {
  Q_OBJECT
 public:
  struct Widgets {
    OpenAlbum* panel = nullptr;
    PaintedElement* leftCorner = nullptr;
    PaintedElement* rightCorner = nullptr;
    PaintedElement* closeMark = nullptr;
    QScrollBar* pageScroll = nullptr;
  };
  AlbumPages(PhotoCollection& collection, const Widgets& widgets, QObject* parent = nullptr);

  // Opens album i at page 1 (closing the one that was open) and takes it off the shelf.
  void openAlbum(int i);
  void previousPage();
  void nextPage();
  void pageScrolled(int value);
  // The close mark: the album goes back on the shelf.
  void closeClicked();
  void closeAlbum();
  // The wheel over the room: over the open album it turns pages, one a notch. Ignored elsewhere.
  void wheelOverRoom(QWheelEvent* e);

 private:
  void setCorners();
  // The open album got new pages: the panel, the corners and the scroll bar count them, and
  // the shown page shows what now lies on it.
  void pagesChanged(int albumIndex, int pages);
  // Turns to page: the collection changes the photos, the scroll bar stays above them.
  void showTurnedPage(int page);

  PhotoCollection& c_;
  Widgets w_;
  int wheelTurn_ = 0;
};

}  // namespace fotheron
