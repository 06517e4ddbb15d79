#include "program/commandline.h"

#include <QDir>
#include <QFileInfo>

namespace fotheron {

CommandLine CommandLine::parse(const QStringList& args, const QString& programDir, const QString& envDatabase,
                               const QString& userDataDir) {
  CommandLine cl;
  QString db;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    auto value = [&](QString* out) {
      if (i + 1 >= args.size()) {
        cl.error = a + QStringLiteral(" needs a value");
        return;
      }
      *out = args[++i];
    };
    if (a == QLatin1String("--database")) {
      value(&db);
    } else if (a.startsWith(QLatin1String("--database="))) {
      db = a.mid(11);
    } else if (a == QLatin1String("--screenshot")) {
      value(&cl.screenshot);
    } else if (a == QLatin1String("--benchmark-startup")) {
      cl.benchmark = true;
    } else if (a == QLatin1String("--open-album")) {
      QString n;
      value(&n);
      cl.openAlbum = n.toInt();
    } else if (a == QLatin1String("--open-shoebox")) {
      cl.openShoebox = true;
    } else if (a == QLatin1String("--maximized")) {
      cl.maximized = true;
    } else if (a == QLatin1String("--import")) {
      value(&cl.importFolder);
    } else if (a == QLatin1String("--quit-after-import")) {
      cl.quitAfterImport = true;
    } else if (a == QLatin1String("--literal-thumbnails")) {
      cl.literalThumbnails = true;
    } else if (a == QLatin1String("--no-subfolders")) {
      cl.noSubfolders = true;
    } else if (a == QLatin1String("--relink")) {
      value(&cl.relinkFrom);
      if (cl.error.isEmpty()) value(&cl.relinkTo);
      if (!cl.error.isEmpty()) cl.error = QStringLiteral("--relink needs two folders, OLD and NEW");
    } else {
      cl.error = QStringLiteral("unknown argument ") + a;
    }
  }
  if (db.isEmpty()) db = envDatabase;
  if (db.isEmpty()) {
    const QString beside = QDir(programDir).filePath(QStringLiteral("Fotheron.mdb"));
    const bool usable = QFileInfo::exists(beside) || QFileInfo(programDir).isWritable();
    db = usable || userDataDir.isEmpty() ? beside : QDir(userDataDir).filePath(QStringLiteral("Fotheron.mdb"));
  }
  cl.database = db;
  return cl;
}

}  // namespace fotheron
