#pragma once
// Which folders of a tree the import takes, and the order photos take in a package.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace fotheron {

// The folders that hold photos (JpegFilesOf not empty), the given folder first when it does, then
// its subfolders depth first, each level in NaturalLess order. Hidden folders (a leading dot) and
// the program's own "thumbnails" folders are left out; a folder reached twice (a symbolic link
// back up the tree, or two links to one place) is walked once. subfolders false: only folder.
QStringList PhotoFoldersOf(const QString& folder, bool subfolders);

// Where the thumbnails of folder's photos go: its own "thumbnails" folder when that is a folder
// that may be written, or may be made; else (a read-only card, a name taken by a file or a link
// to nowhere) a folder of the user's cache named after the photo folder's path.
QString ThumbnailFolderFor(const QString& folder);

// Names compared as people count: runs of digits by their value ("IMG_2" before "IMG_10"), the
// rest without regard to case; names equal so compare by their bytes, so the order is total.
bool NaturalLess(const QString& a, const QString& b);

// The order of a package's photos: by date taken (photos without one last), then NaturalLess.
struct PhotoOrderKey {
  QString name;
  QDateTime taken;  // invalid: unknown
};
bool PhotoOrderLess(const PhotoOrderKey& a, const PhotoOrderKey& b);

}  // namespace fotheron
