/*
 * Opens an album photo in one shared photo window on a double click and routes captions typed
 * there to the collection.
 */
#include "photoviewer.h"

#include "albumphoto.h"
#include "frmphoto.h"
#include "photocollection.h"

namespace fotheron {

PhotoViewer::PhotoViewer(PhotoCollection& collection, QWidget* windowParent, QObject* parent)
    : QObject(parent), c_(collection), windowParent_(windowParent) {
  connect(&c_, &PhotoCollection::albumPhotoLoaded, this, [this](int i, AlbumPhoto* p) {
    // The index is captured when the photo loads; showPhoto looks the photo up again by that
    // index.
    connect(p, &Element::doubleClicked, this, [this, i] { showPhoto(i); });
  });
}

FrmPhoto* PhotoViewer::frmPhoto() const { return frmPhoto_.data(); }

void PhotoViewer::showPhoto(int i) {
  AlbumPhoto* p = c_.albumPhotos().at(i);
  if (!p) return;
  shownPhotoIndex_ = i;
  // QPointer turns null when the window is destroyed, so a new one is then made.
  if (!frmPhoto_) {
    frmPhoto_ = new FrmPhoto(windowParent_);
    connect(frmPhoto_, &FrmPhoto::captionToStore, &c_, &PhotoCollection::storePhotoCaption);
  }
  frmPhoto_->showPhoto(p->placementId(), p->path(), p->caption());
}

void PhotoViewer::discard() {
  if (frmPhoto_) frmPhoto_->discard();
}

}  // namespace fotheron

