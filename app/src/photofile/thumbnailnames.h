#pragma once
// The names of the import: which files of a folder are photos, where each photo's thumbnail goes,
// and the temporary names a thumbnail is written under before it takes its own. Used by the
// import job and the thumbnail maker.
#include <QString>
#include <QStringList>
#include <vector>

namespace fotheron {

// The names of one photo F of folder D ("/" is the separator; D is used as given, so a folder
// that already ends in "/" gives a doubled one).
struct ThumbnailNames {
  QString photoPath;        // D/F
  QString thumbnailFolder;  // D/thumbnails
  QString thumbnailPath;    // D/thumbnails/<stem>_small.jpg, the stem being F without its extension
  static ThumbnailNames of(const QString& folder, const QString& fileName);
  // The same, with the thumbnail's own file name given (see ThumbnailNamesOf).
  static ThumbnailNames of(const QString& folder, const QString& fileName, const QString& thumbnailFileName);
};

// The names of a folder's photo files (as JpegFilesOf lists them), one thumbnail per photo. Files
// of one stem (photo.jpg, photo.JPG, photo.jpeg) would share <stem>_small.jpg: the ".jpg" one, or
// else the first by name, keeps it, as every name that is unique does, so earlier imports keep
// their thumbnails; each other takes its whole file name as the stem (photo.JPG_small.jpg), with
// "~2", "~3"... added in the rare case that this too is taken. The same files give the same names.
std::vector<ThumbnailNames> ThumbnailNamesOf(const QString& folder, const QStringList& files);

// The folder's JPEG files (names ending in .jpg or .jpeg in any letter case), in a stable order:
// by name, byte for byte. Hidden files (names starting with a dot, such as the "._" companions
// other systems leave on shared drives) are not photos of the folder.
QStringList JpegFilesOf(const QString& folder);

// A new temporary name beside a thumbnail (".<name>.<pid>-<n>.tmp"), unique in this process.
QString ThumbnailTemporaryName(const QString& thumbnailPath);

// The temporary names a killed import may leave in a thumbnails folder: whether a file name is
// one, and their removal (the next import of the folder does it). Files of a process that still
// runs stay. Returns how many were removed.
bool IsThumbnailTemporary(const QString& fileName);
int RemoveStaleThumbnailTemporaries(const QString& thumbnailFolder);

}  // namespace fotheron
