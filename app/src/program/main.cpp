// Fotheron: a photo album for one user, laid out as a room.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include "base/usersettings.h"
#include "collection/albumdatabase.h"
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/package.h"
#include "elements/pictures.h"
#include "program/autoregister.h"
#include "program/commandline.h"
#include "program/singleinstance.h"
#include "program/windowstate.h"
#include "window/addtodatabase.h"
#include "window/albumpages.h"
#include "window/frmmain.h"
#include "window/shoeboxview.h"

using namespace fotheron;

namespace {

// The one message of a database that cannot be used, then a clean exit. On the offscreen
// platform nobody could see the box, so standard error carries it alone.
int Fatal(const QString& text) {
  std::fprintf(stderr, "fotheron: %s\n", qPrintable(text));
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    QMessageBox::critical(nullptr, QStringLiteral("The Fotheron"), text);
  return 1;
}

// What a file manager's "Open with" asks: the folder imported, the shoebox shown.
bool ImportAsOpenWith(FrmMain& window, const QString& folder, bool subfolders = true) {
  if (!window.shoeboxView().isOpen()) window.shoeboxView().toggleShoebox();
  return AddToDatabase::of(&window)->importFolder(folder, subfolders);
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Fotheron"));

  const QString userData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  CommandLine cl = CommandLine::parse(app.arguments(), QCoreApplication::applicationDirPath(),
                                      qEnvironmentVariable("FOTHERON_DB"), userData);
  if (!cl.error.isEmpty()) {
    std::fprintf(stderr, "fotheron: %s\nusage: fotheron [--database FILE] [--import FOLDER [--no-subfolders]] [--relink OLD NEW]\n", qPrintable(cl.error));
    return 2;
  }

  if (!cl.importFolder.isEmpty() && !QFileInfo(cl.importFolder).isDir()) {
    std::fprintf(stderr, "fotheron: %s is not a folder\n", qPrintable(cl.importFolder));
    return 2;
  }

  if (cl.database.startsWith(userData)) QDir().mkpath(userData);
  const QString importFolder =
      cl.importFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(cl.importFolder).absolutePath());
  // One program per database: a later start hands its folder to the running one and ends.
  SingleInstance instance;
  switch (instance.claim(cl.database, importFolder)) {
    case SingleInstance::Outcome::HandedOver:
      if (!cl.relinkFrom.isEmpty()) {
        std::fprintf(stderr, "fotheron: the album is open in a running Fotheron; relink there or close it first\n");
        return 1;
      }
      return 0;
    case SingleInstance::Outcome::Failed:
      return Fatal(instance.error());
    case SingleInstance::Outcome::First:
      break;
  }
  AlbumDatabase db;
  if (!db.open(cl.database))
    return Fatal(QStringLiteral("The album database %1 cannot be opened.\n\n%2").arg(cl.database, db.lastError()));
  if (!cl.relinkFrom.isEmpty()) {
    // Moved photos, from the command line: the rows change, no window opens.
    const RelinkResult r = RelinkFolder(db, QDir(cl.relinkFrom).absolutePath(), QDir(cl.relinkTo).absolutePath());
    if (!r.error.isEmpty()) {
      std::fprintf(stderr, "fotheron: %s\n", qPrintable(r.error));
      return 1;
    }
    std::printf("relinked=%d thumbnails=%d missing=%d different=%d\n", r.relinked, r.thumbnails, r.missing, r.different);
    return 0;
  }

  // A first start registers the component servers installed beside the program.
  const AutoRegistration reg = RegisterMissingServers(QCoreApplication::applicationDirPath());
  for (const QString& why : reg.failed) std::fprintf(stderr, "fotheron: cannot register %s\n", qPrintable(why));

  FrmMain window(&db);
  new WindowState(&window, UserSettings());
  if (!window.load())
    return Fatal(QStringLiteral("The album database %1 cannot be read.\n\n%2").arg(cl.database, window.loadError()));
  if (cl.maximized) {
    // Without a window manager (a bare X server) maximizing alone does not change the size.
    if (QScreen* screen = window.screen()) window.setGeometry(screen->availableGeometry());
    window.showMaximized();
  } else {
    window.show();
  }
  if (cl.openAlbum > 0) window.albumPages().openAlbum(cl.openAlbum);
  if (cl.openShoebox) window.shoeboxView().toggleShoebox();
  QObject::connect(&instance, &SingleInstance::requested, &window, [&window](const QString& folder) {
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
    if (!folder.isEmpty()) ImportAsOpenWith(window, folder);
  });
  if (!importFolder.isEmpty()) {
    AddToDatabase* add = AddToDatabase::of(&window);
    if (cl.literalThumbnails) add->setDecoding(ThumbnailMaker::Decoding::Literal);
    if (cl.quitAfterImport)
      QObject::connect(add, &AddToDatabase::importFinished, &app, [&, add](int, int photos, int failures) {
        const ImportSummary sum = add->lastSummary();
        std::printf("import_ms=%lld photos=%d failures=%d imported=%d skipped=%d unreadable=%d damaged=%d packages=%d\n",
                    static_cast<long long>(clock.elapsed()), photos, failures, sum.imported, sum.skipped,
                    sum.unreadable, sum.damaged, sum.packages);
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
      });
    if (!ImportAsOpenWith(window, importFolder, !cl.noSubfolders) && cl.quitAfterImport) {
      std::fprintf(stderr, "fotheron: %s\n", qPrintable(window.statusText()));
      return 1;
    }
  }
  // Imports that a quit, a crash or a kill stopped go on where they stopped.
  if (importFolder.isEmpty() && !cl.benchmark && cl.screenshot.isEmpty()) AddToDatabase::of(&window)->resumeUnfinished();

  if (cl.benchmark) {
    // Two turns of the event loop: the first paints the window, the second finds it idle.
    QTimer::singleShot(0, &window, [&] {
      QTimer::singleShot(0, &window, [&] {
        std::printf("startup_ms=%lld pictures_read=%d albums=%d packages=%d\n", static_cast<long long>(clock.elapsed()),
                    PictureLoadCount(), window.collection().albums().size(), window.collection().packages().size());
        std::fflush(stdout);
        app.quit();
      });
    });
  }
  if (!cl.screenshot.isEmpty()) {
    // Long enough for every slide show to show its first picture.
    QTimer::singleShot(4500, &window, [&] {
      window.grab().save(cl.screenshot);
      app.quit();
    });
  }
  int rc = app.exec();
  window.unload();
  return rc;
}
