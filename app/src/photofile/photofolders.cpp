/*
 * Lists the folders of a tree that hold photos, picks where their thumbnails go, and orders names
 * and photos. Walk shares one set of canonical paths across the whole recursion, so each place is
 * walked once. NaturalLess sorts every level, and PhotoOrderLess uses it to break ties.
 */
#include "photofile/photofolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include "photofile/photocheck.h"
#include "photofile/thumbnailnames.h"

namespace fotheron {

namespace {

void Walk(const QString& folder, QSet<QString>& seen, QStringList& out) {
  // The real path names the place, whatever links led there.
  const QString real = QFileInfo(folder).canonicalFilePath();
  // An empty canonical path means the folder does not exist. The list keeps the path as it was
  // reached, not the canonical one.
  if (real.isEmpty() || seen.contains(real)) return;
  seen.insert(real);
  if (!JpegFilesOf(folder).isEmpty()) out << folder;
  // The Hidden flag lists hidden-attribute folders too, so only names starting with a dot are
  // skipped below.
  QStringList subs = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
  std::sort(subs.begin(), subs.end(), NaturalLess);
  for (const QString& sub : subs) {
    if (sub.startsWith(QLatin1Char('.')) || sub == QLatin1String("thumbnails")) continue;
    Walk(folder + QLatin1Char('/') + sub, seen, out);
  }
}

}  // namespace

QStringList PhotoFoldersOf(const QString& folder, bool subfolders) {
  if (!subfolders) return JpegFilesOf(folder).isEmpty() ? QStringList() : QStringList{folder};
  QSet<QString> seen;
  QStringList out;
  Walk(folder, seen, out);
  return out;
}

QString ThumbnailFolderFor(const QString& folder) {
  const QString own = ThumbnailNames::of(folder, QString()).thumbnailFolder;
  const QFileInfo t(own);
  bool usable;
  // A link to nowhere is never usable, and an existing entry must be a writable folder. A missing
  // one is usable when the photo folder is writable, so that it can be made.
  if (t.isSymLink() && !t.exists())
    usable = false;
  else if (t.exists())
    usable = t.isDir() && t.isWritable();
  else
    usable = QFileInfo(folder).isWritable();
  if (usable) return own;
  // One folder per photo folder: its name, for people, and its path's hash, to tell apart.
  const QByteArray path = QFileInfo(folder).absoluteFilePath().toUtf8();
  const QString name = QFileInfo(folder).fileName();
  // The first 16 hex digits of the path's hash tell apart folders with the same name. A root
  // folder has no name and gets the hash alone.
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/fotheron/thumbnails/") +
         (name.isEmpty() ? QString() : name + QLatin1Char('-')) +
         ContentHash(reinterpret_cast<const unsigned char*>(path.constData()), static_cast<size_t>(path.size())).left(16);
}

bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a.at(i).isDigit() && b.at(j).isDigit()) {
      // Compare the digit runs by value: without leading zeros, the longer is larger.
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a.at(ei).isDigit()) ++ei;
      while (ej < b.size() && b.at(ej).isDigit()) ++ej;
      qsizetype si = i, sj = j;
      while (si + 1 < ei && a.at(si) == QLatin1Char('0')) ++si;
      while (sj + 1 < ej && b.at(sj) == QLatin1Char('0')) ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      for (qsizetype k = 0; k < ei - si; ++k)
        if (a.at(si + k) != b.at(sj + k)) return a.at(si + k) < b.at(sj + k);
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a.at(i).toCaseFolded(), cb = b.at(j).toCaseFolded();
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // A name that ran out first is smaller. Names equal so far, such as "a007" and "a7", fall to a
  // byte comparison, where "a007" comes first.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a.toUtf8() < b.toUtf8();
}

bool PhotoOrderLess(const PhotoOrderKey& a, const PhotoOrderKey& b) {
  if (a.taken.isValid() != b.taken.isValid()) return a.taken.isValid();
  if (a.taken.isValid() && a.taken != b.taken) return a.taken < b.taken;
  return NaturalLess(a.name, b.name);
}

}  // namespace fotheron
