#pragma once
// The photo window's room: a double click on a photo of the shown page opens it in the photo
// window (one window, created on first use and reused), and the caption the window hands back
// goes to the collection. Created by the window.
#include <QObject>
#include <QPointer>

class QWidget;

namespace fotheron {

class AlbumPhoto;
class FrmPhoto;
class PhotoCollection;

class PhotoViewer : public QObject {
  Q_OBJECT
 public:
  // windowParent is the main window, over which the photo window is centred.
  PhotoViewer(PhotoCollection& collection, QWidget* windowParent, QObject* parent = nullptr);

  // Shows album photo i in the photo window.
  void showPhoto(int i);
  int shownPhotoIndex() const { return shownPhotoIndex_; }
  FrmPhoto* frmPhoto() const;
  // The program ends: a caption typed in an open photo window is not stored.
  void discard();

 private:
  PhotoCollection& c_;
  QWidget* windowParent_;
  QPointer<FrmPhoto> frmPhoto_;
  int shownPhotoIndex_ = 0;
};

}  // namespace fotheron
