/*
 * Relinks the collection's photo rows from a moved folder to its new place. Each row under the old
 * folder whose file is gone is matched with the same relative path under the new one and checked
 * against the stored content hash. It is then rewritten together with its hash entry and, when
 * found, its thumbnail. All writes share one transaction; on any failure it rolls back and the
 * result carries only the error.
 */
#include "collection/relink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include "collection/albumdatabase.h"
#include "photofile/photocheck.h"

namespace fotheron {

namespace {

// Strips trailing slashes after cleanPath but keeps a lone "/" so the root stays a folder; the
// prefix arithmetic below relies on there being no trailing slash.
QString Clean(const QString& folder) {
  QString f = QDir::cleanPath(folder);
  while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  return f;
}

QString HashOfFile(const QString& path) {
  QFile f(path);
  // An unreadable file gives an empty hash, which never equals a stored non-empty one, so such a
  // file counts as different.
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = f.readAll();
  return ContentHash(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

}  // namespace

RelinkResult RelinkFolder(AlbumDatabase& db, const QString& oldFolder, const QString& newFolder) {
  RelinkResult result;
  const QString from = Clean(oldFolder), to = Clean(newFolder);
  if (from == to) return result;
  std::vector<PlacedPath> rows = db.selectPathsUnder(from);
  if (!db.lastError().isEmpty()) {
    result.error = db.lastError();
    return result;
  }
  if (!db.begin()) {
    result.error = db.lastError();
    return result;
  }
  bool ok = true;
  // A package's folder follows only when every photo of it under the old folder came along.
  QSet<int> packagesMoved, packagesLeft;
  for (PlacedPath& row : rows) {
    auto left = [&] {
      if (!row.onPage) packagesLeft.insert(row.owner);
    };
    if (QFileInfo::exists(row.path)) {  // not moved
      left();
      continue;
    }
    // Swaps the prefix: from "/a/b", to "/c" and path "/a/b/x.jpg" give "/c/x.jpg".
    const QString moved = to + row.path.mid(from.size());
    if (!QFileInfo::exists(moved)) {
      ++result.missing;
      left();
      continue;
    }
    const QString known = db.photoHash(row.path);
    if (!known.isEmpty() && HashOfFile(moved) != known) {
      ++result.different;
      left();
      continue;
    }
    const QString oldPath = row.path;
    row.path = moved;
    if (row.thumbnailPath.startsWith(from + QLatin1Char('/'))) {
      const QString thumb = to + row.thumbnailPath.mid(from.size());
      if (QFileInfo::exists(thumb)) {
        row.thumbnailPath = thumb;
        ++result.thumbnails;
      }
    } else if (QFileInfo::exists(row.thumbnailPath)) {
      ++result.thumbnails;  // kept elsewhere (the user's cache): it stays where it is
    }
    ok = db.updatePlacedPath(row) && db.movePhotoHash(oldPath, moved);
    if (!ok) break;
    ++result.relinked;
    if (!row.onPage) packagesMoved.insert(row.owner);
  }
  for (int index : packagesMoved)
    if (ok && !packagesLeft.contains(index)) ok = db.movePackageFolder(index, from, to);
  if (ok && db.commit()) return result;
  result.error = db.lastError();
  db.rollback();
  // The counts are zeroed because the rollback undid every relink they counted.
  const RelinkResult none{0, 0, 0, 0, result.error};
  return none;
}

}  // namespace fotheron
