#pragma once
// Shared test fixture: a collection in a temporary folder (a real SQLite file and real picture
// files), the dictionary registered in a registry of the test's own, and helpers to read the
// database back.
#include <QColor>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include "collection/albumdatabase.h"
#include "viewer/frmphoto.h"
#include "window/frmmain.h"

namespace fotheron::test {

// Points ORIN_REGISTRY at a file in a folder kept for the whole test run and registers the
// dictionary server, if it was built. True when slide shows will get OrinDictionary lists.
bool RegisterDictionary();

// Stops slide-show timers from starting, so tests advance them with tick().
void UseManualSlideShows();

// The album photo of the shown page with this caption (0 when there is none).
int ElementWithCaption(FrmMain& w, const QString& caption);
// Opens the photo window on that photo by a double click, as a user does, and waits until the
// window is active and the keyboard rests on the photo; nullptr when either does not happen.
FrmPhoto* OpenPhoto(FrmMain& w, const QString& caption);

// Points the program's settings at a folder of its own, so each test starts without any.
class Collection {
 public:
  Collection();
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString dbPath() const { return path(QStringLiteral("Fotheron.mdb")); }
  // The database, opened (and created) on first use.
  AlbumDatabase& db();
  // Writes a real picture file (PNG or JPEG by extension) of the given size.
  QString image(const QString& name, int width, int height, QColor color = QColor(200, 120, 60)) const;

  // Runs SQL directly on the file, beside the program's connection.
  void exec(const QString& sql);
  // The first column of the first row of a query, or an invalid value when there is none.
  QVariant scalar(const QString& sql);
  int count(const QString& table, const QString& where = QString());

  int addAlbum(int index, const QString& caption, const QString& cover, int pages = 1, int wear = 0);
  int64_t addPhoto(int album, int page, const QString& path, const QString& thumb, double x, double y,
                   const QString& caption = QString());
  void addPackage(int index, const QString& caption, int wear = 0);
  void addShoeboxPhoto(int package, const QString& path, const QString& thumb, const QString& date);

 private:
  QTemporaryDir dir_;
  std::unique_ptr<AlbumDatabase> db_;
};

// A main window over a collection, loaded, shown and exposed; a failed load ends the test run.
struct Window {
  explicit Window(Collection& c);
  FrmMain w;
};

}  // namespace fotheron::test
