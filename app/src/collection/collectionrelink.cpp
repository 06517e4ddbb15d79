// PhotoCollection: moved photos found again.
#include <QDir>
#include <QSet>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/package.h"
#include "elements/slideshow.h"

namespace fotheron {

namespace {

// The slide show takes the thumbnails anew, in the order of the rows.
template <class E>
void ShowAnew(E* e, const std::vector<QString>& thumbnails) {
  // A package or album with no loaded element has no slide show to refresh, so the call does
  // nothing.
  if (!e) return;
  SlideShow* show = e->slideShow();
  QStringList old;
  // Slide show positions count from 1. The old pictures are copied out before any removal, so
  // removing them cannot shift the positions still to be read.
  for (int i = 1; i <= show->count(); ++i) old << show->pictureAt(i);
  for (const QString& p : old) e->removePicture(p);
  for (const QString& p : thumbnails) e->addPicture(p);
}

}  // namespace

RelinkResult PhotoCollection::relinkFolder(const QString& oldFolder, const QString& newFolder) {
  // Owners are collected before the relink writes anything. Rows placed on a page belong to
  // albums; every other row belongs to a package.
  QSet<int> packages, albums;
  for (const PlacedPath& row : db_->selectPathsUnder(QDir::cleanPath(oldFolder)))
    (row.onPage ? albums : packages).insert(row.owner);
  const RelinkResult result = RelinkFolder(*db_, oldFolder, newFolder);
  if (!result.error.isEmpty()) {
    Q_EMIT told(QStringLiteral("Database error: ") + result.error);
    return result;
  }
  // When no row was relinked, the slide shows and the open page already show the stored paths.
  if (!result.relinked) return result;
  for (int i : packages) {
    std::vector<QString> thumbs;
    for (const ShoeboxPhotoRow& r : db_->selectShoeboxPhotos(i)) thumbs.push_back(r.thumbnailPath);
    ShowAnew(packages_.at(i), thumbs);
  }
  for (int i : albums) ShowAnew(albums_.at(i), db_->selectAlbumThumbnails(i));
  // The open page is shown again only if the open album had a row under the old folder. Its photo
  // elements then pick up the new paths.
  if (albumOpen_ && albums.contains(openAlbumIndex_)) {
    clearPage();
    showPage(openAlbumIndex_, currentPage_);
  }
  return result;
}

}  // namespace fotheron
