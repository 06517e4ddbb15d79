#pragma once
// The photo window's room: a double click on a photo of the shown page opens it in the photo
// window (one window, created on first use and reused), and the caption the window hands back
// goes to the collection. The window steps through the photo's album in reading order; leaving
// a photo is a close of it, so its caption is stored first. The open album's slide show (a
// button under it and F5) starts here too. Created by the window.
#include <QObject>
#include <QPointer>
#include <cstdint>

class QPushButton;
class QWidget;

namespace fotheron {

class AlbumPhoto;
class AlbumSlideShow;
class FrmPhoto;
class OpenAlbum;
class PhotoCollection;

class PhotoViewer : public QObject {
  Q_OBJECT
 public:
  // windowParent is the main window, over which the photo window is centred.
  PhotoViewer(PhotoCollection& collection, QWidget* windowParent, QObject* parent = nullptr);

  // Shows album photo i in the photo window.
  void showPhoto(int i);
  // The album index of the shown page's photo i, or 0 when the window shows a photo of another page.
  int shownPhotoIndex() const { return shownPhotoIndex_; }
  FrmPhoto* frmPhoto() const;
  // The program ends: the photo window closes as the user would close it, so a caption typed in
  // it is stored while the database is still open.
  void closeForQuit();
  // Closes without storing anything (the database is gone).
  void discard();

  // Next (+1) or previous (-1) photo of the shown photo's album; first or last.
  void step(int step);
  void jump(bool last);

  // The slide-show button, placed in room under the open album and shown with it; F5 on the
  // main window.
  void addSlideShowCommand(QWidget* room, OpenAlbum* panel);
  QPushButton* slideShowButton() const { return slideShowButton_; }
  // Shows the open album's photos full screen; null when no album is open or it has no photo.
  AlbumSlideShow* startAlbumSlideShow();
  AlbumSlideShow* albumSlideShow() const;

 private:
  // Stores the caption typed for the photo shown and shows photo k of its album's order.
  void moveTo(int k, bool fromEnd);
  void showPlacement(int64_t id, const QString& path, const QString& caption);
  void decodeNeighbours(int64_t id);
  int albumPages(int albumIndex);

  PhotoCollection& c_;
  QWidget* windowParent_;
  QPointer<FrmPhoto> frmPhoto_;
  QPointer<AlbumSlideShow> slideShow_;
  QPushButton* slideShowButton_ = nullptr;
  int shownPhotoIndex_ = 0;
};

}  // namespace fotheron
