/*
 * Derives a photo's thumbnail paths, lists a folder's JPEG files in a fixed order, and names,
 * recognises and clears the temporary files a thumbnail is written to before it replaces the real
 * one. Temporary names carry the writing process's id and a per-process counter, and
 * TemporaryPattern reads that id back, so RemoveStaleThumbnailTemporaries can keep files whose
 * writer still runs and delete the rest.
 */
#include "thumbnailnames.h"

#include <signal.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

namespace fotheron {

namespace {

// Temporary thumbnail names: ".<name>.<pid>-<n>.tmp" beside the thumbnail.
const QRegularExpression& TemporaryPattern() {
  // Matches a name such as ".IMG_1_small.jpg.4321-0.tmp" and captures 4321, the id of the process
  // that wrote it.
  static const QRegularExpression re(QStringLiteral("^\\..+_small\\.jpg\\.(\\d+)-\\d+\\.tmp$"));
  return re;
}

}  // namespace

ThumbnailNames ThumbnailNames::of(const QString& folder, const QString& fileName) {
  ThumbnailNames n;
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Only the last extension is dropped: "IMG.1.JPG" gives "thumbnails/IMG.1_small.jpg", and a name
  // without a dot is kept whole.
  const QString stem = dot < 0 ? fileName : fileName.left(dot);
  n.photoPath = folder + QLatin1Char('/') + fileName;
  n.thumbnailFolder = folder + QStringLiteral("/thumbnails");
  n.thumbnailPath = n.thumbnailFolder + QLatin1Char('/') + stem + QStringLiteral("_small.jpg");
  return n;
}

QStringList JpegFilesOf(const QString& folder) {
  QDir dir(folder);
  const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  QStringList jpegs;
  for (const QString& name : all) {
    if (name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
      jpegs << name;
  }
  // By the names' bytes: the same order in every locale and on every run.
  std::sort(jpegs.begin(), jpegs.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return jpegs;
}

QString ThumbnailTemporaryName(const QString& thumbnailPath) {
  // One counter for every call in the process, atomic so threads naming files at the same moment
  // still get distinct numbers.
  static QAtomicInteger<int> counter;
  const QFileInfo fi(thumbnailPath);
  return fi.dir().filePath(QStringLiteral(".%1.%2-%3.tmp")
                               .arg(fi.fileName())
                               .arg(static_cast<long long>(::getpid()))
                               .arg(counter.fetchAndAddRelaxed(1)));
}

bool IsThumbnailTemporary(const QString& fileName) { return TemporaryPattern().match(fileName).hasMatch(); }

// Leftovers of a killed import: removed unless the process that wrote them still runs.
int RemoveStaleThumbnailTemporaries(const QString& thumbnailFolder) {
  int removed = 0;
  QDir dir(thumbnailFolder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
    QRegularExpressionMatch m = TemporaryPattern().match(name);
    if (!m.hasMatch()) continue;
    const long long pid = m.captured(1).toLongLong();
    // kill with signal 0 only tests that the process exists, and EPERM means it exists under
    // another user. Ids of zero or below, and this process's own id, count as gone, so their files
    // are removed too.
    const bool alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive && dir.remove(name)) ++removed;
  }
  return removed;
}

}  // namespace fotheron
