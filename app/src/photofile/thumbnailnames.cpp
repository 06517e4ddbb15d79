/*
 * Maps photo file names to thumbnail paths, lists a folder's JPEG files in a fixed order, and
 * names and clears the temporary files thumbnails are written under. ThumbnailNamesOf makes two
 * passes: the first picks the file that keeps each plain thumbnail name, and the second names the
 * rest from their whole file names. The temporary name carries the writing process's pid, which
 * TemporaryPattern captures back for RemoveStaleThumbnailTemporaries.
 */
#include "photofile/thumbnailnames.h"

#include <signal.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

namespace fotheron {

namespace {

// Temporary thumbnail names: ".<name>.<pid>-<n>.tmp" beside the thumbnail.
const QRegularExpression& TemporaryPattern() {
  // Group 1 captures the pid. The part before it must end in "_small.jpg", as every name
  // ThumbnailNamesOf gives does.
  static const QRegularExpression re(QStringLiteral("^\\..+_small\\.jpg\\.(\\d+)-\\d+\\.tmp$"));
  return re;
}

// <stem>_small.jpg, the stem being the name without its extension.
QString PlainThumbnailFileName(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? fileName : fileName.left(dot)) + QStringLiteral("_small.jpg");
}

}  // namespace

ThumbnailNames ThumbnailNames::of(const QString& folder, const QString& fileName) {
  return of(folder, fileName, PlainThumbnailFileName(fileName));
}

ThumbnailNames ThumbnailNames::of(const QString& folder, const QString& fileName, const QString& thumbnailFileName) {
  ThumbnailNames n;
  n.photoPath = folder + QLatin1Char('/') + fileName;
  n.thumbnailFolder = folder + QStringLiteral("/thumbnails");
  n.thumbnailPath = n.thumbnailFolder + QLatin1Char('/') + thumbnailFileName;
  return n;
}

std::vector<ThumbnailNames> ThumbnailNamesOf(const QString& folder, const QStringList& files) {
  // Who keeps each plain name: the ".jpg" file of the stem, else the first by name.
  QHash<QString, int> keeper;
  // The ".jpg" test is case-sensitive. For photo.JPG then photo.jpg (byte order puts 'J' first),
  // photo.JPG is inserted first and photo.jpg then takes the name over.
  for (int i = 0; i < files.size(); ++i) {
    const QString plain = PlainThumbnailFileName(files.at(i));
    auto it = keeper.find(plain);
    if (it == keeper.end())
      keeper.insert(plain, i);
    else if (!files.at(*it).endsWith(QLatin1String(".jpg")) && files.at(i).endsWith(QLatin1String(".jpg")))
      *it = i;
  }
  // Every plain name is reserved before any fallback is made, so a fallback can never take a name
  // that its keeper owns.
  QSet<QString> taken;
  for (auto it = keeper.cbegin(); it != keeper.cend(); ++it) taken.insert(it.key());
  std::vector<ThumbnailNames> names;
  names.reserve(files.size());
  for (int i = 0; i < files.size(); ++i) {
    const QString& file = files.at(i);
    QString name = PlainThumbnailFileName(file);
    if (keeper.value(name) != i) {
      name = file + QStringLiteral("_small.jpg");
      // Tries ~2, ~3... until a name is free. Adding each fallback to taken stops a file name
      // repeated in the list from getting the same thumbnail twice.
      for (int n = 2; taken.contains(name); ++n) name = file + QStringLiteral("~%1_small.jpg").arg(n);
      taken.insert(name);
    }
    names.push_back(ThumbnailNames::of(folder, file, name));
  }
  return names;
}

QStringList JpegFilesOf(const QString& folder) {
  QDir dir(folder);
  const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  QStringList jpegs;
  for (const QString& name : all) {
    if (name.startsWith(QLatin1Char('.'))) continue;
    if (name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
      jpegs << name;
  }
  // By the names' bytes: the same order in every locale and on every run.
  std::sort(jpegs.begin(), jpegs.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return jpegs;
}

QString ThumbnailTemporaryName(const QString& thumbnailPath) {
  // One counter is shared by every thread and maker of the process, so two writers of the same
  // thumbnail never share a temporary name; the pid keeps processes apart.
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
    // Signal 0 only checks that the process exists: success, or EPERM (it exists under another
    // user), means alive. A pid of 0, a pid that does not parse, and this process's own pid all
    // count as not alive, so those files are removed.
    const bool alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive && dir.remove(name)) ++removed;
  }
  return removed;
}

}  // namespace fotheron
