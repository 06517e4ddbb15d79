/*
 * Turns the argument list into a CommandLine and settles which database file to use. Arguments are
 * read left to right, and a value-taking option consumes the next argument. Any problem is stored
 * in error rather than stopping the loop, so a later problem replaces an earlier message.
 */
#include "program/commandline.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace fotheron {

QString CommandLine::helpText() {
  return QStringLiteral(
      "usage: fotheron [OPTION...]\n"
      "The photo album.\n"
      "\n"
      "Options:\n"
      "  --database FILE       the album database (default: FOTHERON_DB, else Fotheron.mdb\n"
      "                        in the program's folder, else in the user's data folder)\n"
      "  --import FOLDER       add the photos of FOLDER to the shoebox, as \"Add to Shoebox\"\n"
      "                        does; a running Fotheron of the same database takes it over\n"
      "  --no-subfolders       with --import: only FOLDER itself, not the folders inside it\n"
      "  --relink OLD NEW      photos that were under folder OLD are now under NEW\n"
      "  --quit-after-import   with --import: print the import's time when it ends, then quit\n"
      "  --open-album N        open album N at start\n"
      "  --open-shoebox        open the shoebox at start\n"
      "  --maximized           start with the window maximized\n"
      "  --screenshot FILE     save a picture of the window once it is shown, then quit\n"
      "  --benchmark-startup   print the start-up time once the window is idle, then quit\n"
      "  --literal-thumbnails  make thumbnails from the whole decoded photo\n"
      "  -h, --help            print this text and exit\n"
      "\n"
      "Exit status: 0 done, 1 the album could not be opened, 2 wrong usage.\n");
}

CommandLine CommandLine::parse(const QStringList& args, const QString& programDir, const QString& envDatabase,
                               const QString& userDataDir, bool exitOnHelp) {
  CommandLine cl;
  QString db;
  // Starts at 1 to skip the program name.
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // Consumes the next argument by advancing i. At the end of the list it sets error and leaves
    // out unchanged.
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
      // 11 is the length of "--database=", so "--database=a.mdb" gives "a.mdb".
      db = a.mid(11);
    } else if (a == QLatin1String("--screenshot")) {
      value(&cl.screenshot);
    } else if (a == QLatin1String("--benchmark-startup")) {
      cl.benchmark = true;
    } else if (a == QLatin1String("--open-album")) {
      QString n;
      value(&n);
      // toInt gives 0 for a value that is not a number, and main opens an album only for values
      // above 0.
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
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      cl.help = true;
    } else if (a == QLatin1String("--no-subfolders")) {
      cl.noSubfolders = true;
    } else if (a == QLatin1String("--relink")) {
      value(&cl.relinkFrom);
      if (cl.error.isEmpty()) value(&cl.relinkTo);
      // If either value is missing, the generic message is replaced with one naming both folders.
      if (!cl.error.isEmpty()) cl.error = QStringLiteral("--relink needs two folders, OLD and NEW");
    } else {
      cl.error = QStringLiteral("unknown argument ") + a;
    }
  }
  // An empty --database value also falls through to FOTHERON_DB.
  if (db.isEmpty()) db = envDatabase;
  if (db.isEmpty()) {
    const QString beside = QDir(programDir).filePath(QStringLiteral("Fotheron.mdb"));
    // The engine writes its journal and the program its lock file beside the database, so the
    // folder must be writable too; a database there that another user made is not this user's.
    const QFileInfo file(beside);
    // A missing database counts as writable, so a writable program folder alone keeps a new album
    // beside the program.
    const bool usable = QFileInfo(programDir).isWritable() && (!file.exists() || file.isWritable());
    // Example: with the program folder not writable and userDataDir given, the result is
    // userDataDir/Fotheron.mdb. With userDataDir empty, the program folder is used anyway.
    db = usable || userDataDir.isEmpty() ? beside : QDir(userDataDir).filePath(QStringLiteral("Fotheron.mdb"));
  }
  cl.database = db;
  // Help exits with status 0 even when another argument set error, since error is not checked
  // here.
  if (cl.help && exitOnHelp) {
    std::fputs(qPrintable(helpText()), stdout);
    std::exit(0);
  }
  return cl;
}

}  // namespace fotheron
