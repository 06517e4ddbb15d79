#pragma once
// The main window: the room with the shelf, the open album, the shoebox view, the shoebox and the
// trash can. It owns the application's module state (counters, element arrays, the open album)
// and runs the handlers of the user's actions against the album database.
//
// Moving and dropping live in DragDrop (dragdrop.h), which wires every loaded element's press,
// move and release. The import answers newRollOfFilmRequested and writes through
// AlbumDatabase::addPackage and addShoeboxPhoto under highestPackageIndex.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include "albumdatabase.h"
#include "counter16.h"
#include "elementarray.h"
#include "stamp.h"

class QLabel;
class QPushButton;
class QScrollBar;
class QStatusBar;
class QTimer;
class QWheelEvent;

namespace fotheron {

class AlbumOnShelf;
class AlbumPhoto;
class DragDrop;
class Element;
class FrmPhoto;
class OpenAlbum;
class Package;
class PaintedElement;
class Shoebox;

class FrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Client area and background of the room, in twips and as a colour.
  static constexpr double kClientWidth = 16170, kClientHeight = 10830;

  // The file dialog of "New Album": returns the chosen file, or an empty text when cancelled.
  using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;

  // db must stay open for the window's life; the window does not own it.
  explicit FrmMain(AlbumDatabase* db, QWidget* parent = nullptr);
  ~FrmMain() override;

  // Start-up: rebuilds the shelf, the packages and the slide shows from the database. False when
  // the database fails; loadError() says why.
  bool load();
  QString loadError() const { return loadError_; }
  // Shutdown: unloads every element and closes the connection. Nothing is written.
  void unload();

  // Commands and handlers.
  void newAlbum();
  void openAlbum(int i);
  void previousPage();
  void nextPage();
  void pageScrolled(int value);
  void closeClicked();
  void showPage(int albumIndex, int page);
  void clearPage();
  void closeAlbum();
  void toggleShoebox();
  void closeShoeboxView();
  // Moves every photo of package b into album a, eight to a spread, and removes the package.
  bool packageToAlbum(int a, int b);
  void showPhoto(int i);

  // Presses: the element comes to the front and wears by one. (Dragging hooks in here.)
  void albumMouseDown(int i, int button, double x, double y);
  void packageMouseDown(int i, int button, double x, double y);
  void albumPhotoMouseDown(int i, int button, double x, double y);

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  static QString DefaultFileChooser(QWidget* parent, const QString& title, const QString& filter);

  // The module state, for the handlers of other modules and for tests.
  int highestAlbumIndex() const { return highestAlbumIndex_.value(); }
  int highestPackageIndex() const { return highestPackageIndex_.value(); }
  int albumPhotoCount() const { return albumPhotoCount_.value(); }
  int loosePhotoCount() const { return loosePhotoCount_.value(); }
  int currentPage() const { return currentPage_; }
  int openAlbumIndex() const { return openAlbumIndex_; }
  int shownPhotoIndex() const { return shownPhotoIndex_; }
  const Stamp& stamp() const { return stamp_; }
  // Tests and the benchmark set counters near their limits.
  void setHighestAlbumIndex(int v) { highestAlbumIndex_.set(v); }
  void setHighestPackageIndex(int v) { highestPackageIndex_.set(v); }

  ElementArray<AlbumOnShelf>& albumOnShelf() { return albums_; }
  ElementArray<Package>& package() { return packages_; }
  ElementArray<AlbumPhoto>& albumPhoto() { return albumPhotos_; }
  ElementArray<AlbumPhoto>& loosePhoto() { return loosePhotos_; }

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
  FrmPhoto* frmPhoto() const;
  QAction* exitAction() const { return exitAction_; }
  DragDrop& dragDrop() const { return *dragDrop_; }
  QTimer* movingTimer() const { return movingTimer_; }
  QLabel* lblTest() const { return lblTest_; }

  void setStatusText(const QString& text);
  QString statusText() const;

 Q_SIGNALS:
  // "New Roll of Film": the folder dialog of the import hooks in here.
  void newRollOfFilmRequested();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  friend class DragDrop;
  friend class AddToDatabase;  // the import writes packages and rows under the module's counters
  void buildRoom();
  AlbumOnShelf* loadAlbum(int i);
  Package* loadPackage(int i);
  AlbumPhoto* loadAlbumPhoto(int i);
  void setCorners();
  void reportDbError();
  void wheelOverRoom(QWheelEvent* e);
  void sayHowItRuns();
  template <class E>
  void captionWritten(E* e, bool ok);
  void storePhotoCaption(int64_t placementId, const QString& caption);

  AlbumDatabase* db_;
  QString loadError_;
  bool unloaded_ = false;
  FileChooser chooseFile_;

  Counter16 highestAlbumIndex_;
  Counter16 highestPackageIndex_;
  Counter16 albumPhotoCount_;
  Counter16 loosePhotoCount_;
  int currentPage_ = 0;
  int openAlbumIndex_ = 0;
  int shownPhotoIndex_ = 0;
  Stamp stamp_;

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
  QAction* exitAction_ = nullptr;
  QPointer<FrmPhoto> frmPhoto_;
  QTimer* movingTimer_ = nullptr;
  int wheelTurn_ = 0;
  DragDrop* dragDrop_ = nullptr;

  ElementArray<AlbumOnShelf> albums_;
  ElementArray<Package> packages_;
  ElementArray<AlbumPhoto> albumPhotos_;
  ElementArray<AlbumPhoto> loosePhotos_;
};

}  // namespace fotheron
