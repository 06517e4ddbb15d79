#pragma once
// The main window: builds the room (the shelf, the open album, the shoebox view, the shoebox, the
// trash can), the menu, the status bar and the keyboard and wheel hooks, and wires the pieces
// together. It runs no handler itself:
//   the collection (photocollection.h)  - module state and every operation on the database;
//   Shelf (shelf.h)                     - albums on the shelf, "New Album";
//   AlbumPages (albumpages.h)           - the open album and its pages;
//   ShoeboxView (shoeboxview.h)         - the shoebox and its packages;
//   PhotoViewer (photoviewer.h)         - the photo window;
//   DragDrop (dragdrop.h)               - presses, moves and drops;
//   AddToDatabase (addtodatabase.h)     - "New Roll of Film" and the import.
#include <QElapsedTimer>
#include <QMainWindow>

class QLabel;
class QPushButton;
class QScrollBar;
class QStatusBar;
class QTimer;

namespace fotheron {

class AlbumDatabase;
class AlbumPages;
class DragDrop;
class Element;
class OpenAlbum;
class PaintedElement;
class PhotoCollection;
class PhotoViewer;
class Shelf;
class Shoebox;
class ShoeboxView;

class FrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Client area of the room, in twips.
  static constexpr double kClientWidth = 16170, kClientHeight = 10830;

  // db must stay open for the window's life; the window does not own it.
  explicit FrmMain(AlbumDatabase* db, QWidget* parent = nullptr);
  ~FrmMain() override;

  // Start-up: rebuilds the shelf, the packages and the slide shows from the database. False when
  // the database fails; loadError() says why.
  bool load();
  QString loadError() const;
  // Shutdown: stores the caption of an open photo window, unloads every element and closes the
  // connection.
  void unload();

  // The pieces.
  PhotoCollection& collection() const { return *collection_; }
  Shelf& shelf() const { return *shelf_; }
  AlbumPages& albumPages() const { return *albumPages_; }
  ShoeboxView& shoeboxView() const { return *shoeboxView_; }
  PhotoViewer& photoViewer() const { return *photoViewer_; }
  DragDrop& dragDrop() const { return *dragDrop_; }

  // The room's widgets.
  QWidget* room() const { return room_; }
  OpenAlbum* openAlbum1() const { return openAlbum1_; }
  PaintedElement* leftCorner() const { return leftCorner_; }
  PaintedElement* rightCorner() const { return rightCorner_; }
  PaintedElement* closeMark() const { return close_; }
  QScrollBar* pageScroll() const { return pageScroll_; }
  Shoebox* shoebox1() const { return shoebox1_; }
  Element* shoeboxContents() const { return shoeboxContents_; }
  PaintedElement* shoeboxClose() const { return shoeboxClose_; }
  PaintedElement* bookShelf() const { return bookShelf_; }
  PaintedElement* trashCan() const { return trashCan_; }
  QPushButton* cmdNewAlbum() const { return cmdNewAlbum_; }
  QPushButton* command1() const { return command1_; }
  QPushButton* cmdAdd() const { return cmdAdd_; }
  QAction* exitAction() const { return exitAction_; }
  QAction* undoAction() const { return undoAction_; }
  QTimer* movingTimer() const { return movingTimer_; }
  QLabel* lblTest() const { return lblTest_; }

  void setStatusText(const QString& text);
  // A text about work under way: shown unless a status text came in the last few seconds, so
  // that a refusal or an error stays readable while an import chatters on.
  void setWorkingText(const QString& text);
  QString statusText() const;

 Q_SIGNALS:
  // "New Roll of Film": the folder dialog of the import hooks in here.
  void newRollOfFilmRequested();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildRoom(AlbumDatabase* db);
  void sayHowItRuns();

  bool unloaded_ = false;

  QWidget* room_ = nullptr;
  PaintedElement* bookShelf_ = nullptr;
  PaintedElement* trashCan_ = nullptr;
  QPushButton* cmdNewAlbum_ = nullptr;
  QPushButton* command1_ = nullptr;
  QPushButton* cmdAdd_ = nullptr;
  Shoebox* shoebox1_ = nullptr;
  OpenAlbum* openAlbum1_ = nullptr;
  PaintedElement* leftCorner_ = nullptr;
  PaintedElement* rightCorner_ = nullptr;
  PaintedElement* close_ = nullptr;
  QScrollBar* pageScroll_ = nullptr;
  Element* shoeboxContents_ = nullptr;
  PaintedElement* shoeboxClose_ = nullptr;
  QLabel* lblTest_ = nullptr;
  QStatusBar* status1_ = nullptr;
  QLabel* statusPanel1_ = nullptr;
  QElapsedTimer statusSince_;  // when setStatusText last spoke
  QAction* exitAction_ = nullptr;
  QAction* undoAction_ = nullptr;
  QTimer* movingTimer_ = nullptr;

  PhotoCollection* collection_ = nullptr;
  Shelf* shelf_ = nullptr;
  AlbumPages* albumPages_ = nullptr;
  ShoeboxView* shoeboxView_ = nullptr;
  PhotoViewer* photoViewer_ = nullptr;
  DragDrop* dragDrop_ = nullptr;
};

}  // namespace fotheron
