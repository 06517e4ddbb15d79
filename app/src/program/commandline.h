#pragma once
// What the command line and the environment ask of the program.
#include <QString>
#include <QStringList>

namespace fotheron {

struct CommandLine {
  QString database;      // the album database file
  QString screenshot;    // save a picture of the window once it is shown, then quit
  bool benchmark = false;  // report the start-up time once the window is idle, then quit
  int openAlbum = 0;     // open this album at start (for screenshots)
  bool openShoebox = false;
  bool maximized = false;  // start with the window maximized (the room scales to fit)
  QString importFolder;       // --import FOLDER: import it as "Add to Shoebox" would, shoebox shown
  bool quitAfterImport = false;  // report the import's time once it has ended, then quit
  bool literalThumbnails = false;  // decode whole photos for thumbnails (the reference road)
  bool noSubfolders = false;  // --no-subfolders: --import takes the folder alone, not its tree
  QString relinkFrom, relinkTo;  // --relink OLD NEW: photos moved from folder OLD to NEW, then quit
  QString error;         // set when the arguments make no sense
  bool help = false;     // -h / --help: the options were asked for

  // The options, as -h / --help prints them.
  static QString helpText();

  // --database FILE wins over FOTHERON_DB, which wins over Fotheron.mdb in programDir. An
  // installed program's folder is not the user's to write: unless the user may write both that
  // folder and any database already in it, the database lives in userDataDir instead (when
  // given).
  // -h / --help prints helpText() on standard output and ends the program with status 0 (as
  // QCommandLineParser does) when exitOnHelp; otherwise it only sets `help`.
  static CommandLine parse(const QStringList& args, const QString& programDir, const QString& envDatabase,
                           const QString& userDataDir = QString(), bool exitOnHelp = true);
};

}  // namespace fotheron
