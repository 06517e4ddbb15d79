/*
 * Builds the shelf's behaviour on top of the photo collection: each album the collection reports
 * as loaded is wired so its caption edits are stored and a double click or Return asks for it to
 * be opened, and "New Album" hands the file the chooser returns to the collection. The chooser
 * starts as the Qt file dialog and can be swapped through setFileChooser, so the command can run
 * without a dialog.
 */
#include "window/shelf.h"

#include <QFileDialog>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"

namespace fotheron {

namespace {

// The file dialog's filter: every file, or JPEG, GIF or bitmap files.
const QString kNewAlbumFilter =
    QStringLiteral("All Files (*.*);;jpeg (*.jpg);;gif (*.gif);;bmp (*.bmp)");

}  // namespace

Shelf::Shelf(PhotoCollection& collection, QWidget* dialogParent, QObject* parent)
    : QObject(parent), c_(collection), dialogParent_(dialogParent), chooseFile_(&Shelf::DefaultFileChooser) {
  connect(&c_, &PhotoCollection::albumLoaded, this, &Shelf::wireAlbum);
}

void Shelf::wireAlbum(int i, AlbumOnShelf* a) {
  // Each lambda captures the index the album was loaded under by value, so later signals from that
  // album always act on that index.
  connect(a, &AlbumOnShelf::changed, this, [this, i] { c_.storeAlbumCaption(i); });
  connect(a, &Element::doubleClicked, this, [this, i] { Q_EMIT openRequested(i); });
  connect(a, &Element::activated, this, [this, i] { Q_EMIT openRequested(i); });
}

QString Shelf::DefaultFileChooser(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

void Shelf::newAlbum() {
  // The chosen text is passed on unchecked; a cancelled dialog gives an empty text, for which the
  // collection adds no album.
  c_.newAlbum(chooseFile_(dialogParent_, QStringLiteral("Select new photos or directory"), kNewAlbumFilter));
}

}  // namespace fotheron
