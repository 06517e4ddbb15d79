#pragma once
// The photo collection: the album program's module state and the operations that change it. It
// holds the database, the four index counters, the four element arrays, the open album and its
// page and the creation stamp. Every operation writes to the database first and changes the
// elements only once the database took it; a failed write leaves everything as it was and is
// reported through told().
//
// It builds no window: the room hands it the template of each element array, and the rooms of
// the window (shelf, open album, shoebox view, photo window, drag and drop, import) reach it
// only through these members. A room that handles an element's events hooks in through the
// ...Loaded signals, sent whenever an element is loaded.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>
#include "base/twips.h"
#include "collection/albumdatabase.h"
#include "collection/counter16.h"
#include "collection/relink.h"
#include "collection/stamp.h"
#include "collection/throwhistory.h"
#include "elements/elementarray.h"

namespace fotheron {

class AlbumOnShelf;
class AlbumPhoto;
class Element;
class Package;

class PhotoCollection : public QObject {
  Q_OBJECT
 public:
  // Element 0 of each array, part of the room's design; loaded elements are made beside it, in
  // the same parent widget.
  struct Templates {
    AlbumOnShelf* album = nullptr;
    Package* package = nullptr;
    AlbumPhoto* albumPhoto = nullptr;
    AlbumPhoto* loosePhoto = nullptr;
  };

  // db must stay open while the collection is used; the collection does not own it.
  PhotoCollection(AlbumDatabase* db, const Templates& templates, QObject* parent = nullptr);

  // Where elements may lie (room twips): the room, and the open album's page for placed photos.
  // Drops keep elements there, and start-up brings back places stored outside by earlier
  // versions. Until set, places are taken as they come.
  void setBounds(const TwipsRect& room, const TwipsRect& page);

  // Start-up: rebuilds the shelf and the packages from the database. False when the database
  // fails; loadError() says why.
  bool load();
  QString loadError() const { return loadError_; }
  // Shutdown: unloads every element and closes the connection. Nothing is written.
  void unload();
  bool unloaded() const { return unloaded_; }
  AlbumDatabase* database() const { return db_; }

  // ---- state
  int highestAlbumIndex() const { return highestAlbumIndex_.value(); }
  int highestPackageIndex() const { return highestPackageIndex_.value(); }
  int albumPhotoCount() const { return albumPhotoCount_.value(); }
  int loosePhotoCount() const { return loosePhotoCount_.value(); }
  // Tests and the benchmark set counters near their limits.
  void setHighestAlbumIndex(int v) { highestAlbumIndex_.set(v); }
  void setHighestPackageIndex(int v) { highestPackageIndex_.set(v); }
  const Stamp& stamp() const { return stamp_; }
  // The packages in the shoebox.
  int shoeboxAmount() const { return shoeboxAmount_; }

  ElementArray<AlbumOnShelf>& albums() { return albums_; }
  ElementArray<Package>& packages() { return packages_; }
  ElementArray<AlbumPhoto>& albumPhotos() { return albumPhotos_; }
  ElementArray<AlbumPhoto>& loosePhotos() { return loosePhotos_; }

  // ---- the open album: which album, which page, and the photos of that page
  bool albumOpen() const { return albumOpen_; }
  int openAlbumIndex() const { return openAlbumIndex_; }
  int currentPage() const { return currentPage_; }
  // Album i is open at page 1 (its photos are not shown yet: showPage does that).
  void openAt(int i);
  // The album is closed: its page is cleared.
  void closeAlbum();
  // Turns the open album to page: the shown photos go, those of the page come.
  void turnTo(int page);
  // Loads the photos stored on a page as album photo elements, shown.
  void showPage(int albumIndex, int page);
  // Unloads the photos of the shown page.
  void clearPage();

  // ---- operations
  // "New Album" with the chosen cover file: takes the creation stamp, then (when a file was
  // chosen) stores the album and puts it on the shelf. Null when nothing was added.
  AlbumOnShelf* newAlbum(const QString& coverFile);
  // The first step of an import: takes the creation stamp, stores a package for folder and puts
  // it in the shoebox. Its index, or nothing when the counter is full or the database refused.
  std::optional<int> newPackage(const QString& folder);
  // Stores shoebox photo rows in one transaction, with whatever alongside writes in it (one
  // commit for both: each commit waits for the disk). False when the database refused; error
  // then holds the reason (already reported).
  bool addShoeboxPhotos(const std::vector<ShoeboxPhotoRow>& rows, QString* error,
                        const std::function<bool()>& alongside = {});
  // Adds a thumbnail to package i's slide show, when the package is there.
  void addPackagePicture(int i, const QString& thumbnailPath);
  // The package an import is filling (0: none). Its photos are not all there yet, so it cannot
  // go into an album until the import has ended.
  void setImportingPackage(int i);
  int importingPackage() const { return importingPackage_; }
  // Marks the packages whose import stopped before its end (as the database records them), but
  // for the one an import is filling now. Start-up, the import and undo call it.
  void showStoppedImports();
  int stoppedImportCount() const { return stoppedImports_; }

  // A press: the element comes to the front and wears by one.
  void wearAlbum(int i);
  void wearPackage(int i);
  void wearAlbumPhoto(int i);

  // The user edited a caption (the element holds the new text): stored, or put back.
  void storeAlbumCaption(int i);
  void storePackageCaption(int i);
  // The photo window handed back a caption for the photo with this placement id.
  void storePhotoCaption(int64_t placementId, const QString& caption);

  // Drops. Each returns false when refused: the database (or a full counter) said no, nothing
  // changed and the element should go back to where it was pressed.
  // Stores the place where the element lies now.
  bool moveAlbum(int i);
  bool movePackage(int i);
  bool movePhoto(int i);
  // Photos whose folder was moved (relink.h): their rows name the new place, and the packages,
  // albums and the open page show the thumbnails found there.
  RelinkResult relinkFolder(const QString& oldFolder, const QString& newFolder);

  // The trash can: rows and elements go; the photo and thumbnail files stay on disk.
  bool throwAwayAlbum(int i);
  bool throwAwayPackage(int i);
  // A package an import made and found nothing for (its photos were all held already) goes
  // without a trace: unlike a throw, no undo brings it back.
  bool discardEmptyPackage(int i);
  bool throwAwayPhoto(int i);
  bool throwAwayLoosePhoto(int i);
  // Takes album photo i off its page: its Photos row becomes a LoosePhotos row, in one
  // transaction, and its element a loose photo where it lies.
  bool takePhotoOut(int i);
  // Moves every photo of package b into album a, eight to a spread, and removes the package.
  bool packageToAlbum(int a, int b);
  // Loose photo i onto a new last page of album a.
  bool loosePhotoToAlbum(int i, int a);
  // Loose photo i onto the shown page, where it lies. With no album open it stays loose (true).
  bool loosePhotoToShownPage(int i);
  // Loose photo i stays where it was dropped, inside the room, and its place is stored.
  bool dropLoosePhoto(int i);

  // ---- undo of the last throws on the trash can (this run only)
  bool canUndoThrow() const { return !thrown_.empty(); }
  // Writes the last thrown album, package or photo back as it was, in one transaction, and shows
  // it again. False when there is nothing to undo or the database refused (the throw stays
  // undoable).
  bool undoThrow();

 Q_SIGNALS:
  // A status text for the user (database errors, refusals).
  void told(const QString& text);
  void albumLoaded(int i, AlbumOnShelf* album);
  void packageLoaded(int i, Package* package);
  void albumPhotoLoaded(int i, AlbumPhoto* photo);
  void loosePhotoLoaded(int i, AlbumPhoto* photo);
  void shoeboxAmountChanged(int amount);
  // Package i is gone (thrown away or emptied into an album), rows and element.
  void packageRemoved(int i);
  void undoAvailableChanged(bool available);
  // The number of packages marked as stopped mid-import changed.
  void stoppedImportsChanged(int count);
  // Album a got photos on pages it did not have (a package or a loose photo went into it).
  void albumPagesChanged(int a, int pages);

 private:
  AlbumOnShelf* loadAlbum(int i);
  Package* loadPackage(int i);
  AlbumPhoto* loadAlbumPhoto(int i);
  AlbumPhoto* loadLoosePhoto(int i);
  void setShoeboxAmount(int amount);
  void reportDbError();
  template <class E>
  void captionWritten(E* e, bool ok);
  bool deletePhotoRow(AlbumPhoto* p);
  bool removePackage(int i, bool undoable);
  AlbumPhoto* photoToLoose(int i);
  // Element setup from rows, shared by start-up and undo.
  AlbumOnShelf* showAlbum(const AlbumRow& row, const std::vector<QString>& thumbnails);
  Package* showPackage(const PackageRow& row, const std::vector<ShoeboxPhotoRow>& photos);
  AlbumPhoto* showPhoto(const PhotoRow& row);
  AlbumPhoto* showLoosePhoto(const LoosePhotoRow& row, const QString& toolTip);
  // Moves e to where it may lie; true when it moved.
  bool keepInRoom(Element* e);
  bool keepOnPage(Element* e);
  // Start-up: places stored outside come back inside, written when the database can be written.
  void bringBackStoredPlaces();
  void remember(Thrown t);
  bool restore(const Thrown& t);

  TwipsRect room_, page_;
  ThrowHistory thrown_;
  bool openAlbumHintShown_ = false;

  AlbumDatabase* db_;
  QString loadError_;
  bool unloaded_ = false;

  Counter16 highestAlbumIndex_;
  Counter16 highestPackageIndex_;
  Counter16 albumPhotoCount_;
  Counter16 loosePhotoCount_;
  bool albumOpen_ = false;
  int currentPage_ = 0;
  int openAlbumIndex_ = 0;
  int shoeboxAmount_ = 0;
  int importingPackage_ = 0;
  int stoppedImports_ = 0;
  Stamp stamp_;

  ElementArray<AlbumOnShelf> albums_;
  ElementArray<Package> packages_;
  ElementArray<AlbumPhoto> albumPhotos_;
  ElementArray<AlbumPhoto> loosePhotos_;
};

}  // namespace fotheron
