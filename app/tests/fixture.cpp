/*
 * Builds a throwaway collection for tests: a temporary folder holding the program's settings, a
 * database file opened lazily through db(), and helpers that write real pictures, add rows through
 * the program's own database object, and read rows back over a separate raw sqlite3 connection.
 * Window then loads and shows a main window over that database, and OpenPhoto drives it by a
 * double click. Every raw SQL helper calls db() first, so the program has created the file before
 * it is opened beside it.
 */
#include "fixture.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QtTest>
#include <sqlite3.h>
#include "collection/photocollection.h"
#include "elements/albumphoto.h"
#include "elements/slideshow.h"
#include "viewer/frmphoto.h"
#include "viewer/photoview.h"
#include "viewer/photoviewer.h"
#ifdef FOTHERON_HAVE_ORINDICT
#include "orin/registry.h"
#endif

namespace fotheron::test {

bool RegisterDictionary() {
#ifdef FOTHERON_HAVE_ORINDICT
  // Static, so the registry file outlives every test. The variable is set even when the module is
  // missing and false is returned.
  static QTemporaryDir dir;
  qputenv("ORIN_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry"))));
  const QString module = QStringLiteral(ORIN_BUILD_LIB_DIR) + QStringLiteral("/liborindict.so");
  if (!QFile::exists(module)) return false;
  return orin::SUCCEEDED(orin::RegisterServer(module.toStdString()));
#else
  return false;
#endif
}

void UseManualSlideShows() { SlideShow::setTimersEnabled(false); }

Collection::Collection() {
  // Both formats' user settings go into this folder, so settings written by one test never reach
  // the next.
  dir_.setAutoRemove(true);
  // Settings the program keeps (window places) go to this collection's folder, fresh each test.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("settings")));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("settings")));
}

AlbumDatabase& Collection::db() {
  // Opened on first use only; a failed open ends the whole run rather than letting the test go on
  // without a database.
  if (!db_) {
    db_ = std::make_unique<AlbumDatabase>();
    if (!db_->open(dbPath())) qFatal("cannot open the test database: %s", qPrintable(db_->lastError()));
  }
  return *db_;
}

QString Collection::image(const QString& name, int width, int height, QColor color) const {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(color);
  QPainter p(&img);
  // Darkens the top-left quarter, e.g. an 80 x 60 corner of a 160 x 120 picture, so tests can tell
  // how a thumbnail was turned or mirrored. The file format follows the name's extension.
  p.fillRect(0, 0, width / 2, height / 2, color.darker(150));
  p.end();
  const QString file = path(name);
  if (!img.save(file)) qFatal("cannot write %s", qPrintable(file));
  return file;
}

void Collection::exec(const QString& sql) {
  // Makes the program open (and create) the file before this second connection opens it; each call
  // opens and closes its own handle.
  db();
  sqlite3* h = nullptr;
  QByteArray name = QFile::encodeName(dbPath());
  sqlite3_open(name.constData(), &h);
  char* err = nullptr;
  // On failure the message is copied before it is freed, and the handle is closed before the run
  // ends.
  if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
    QString msg = QString::fromUtf8(err);
    sqlite3_free(err);
    sqlite3_close(h);
    qFatal("%s: %s", qPrintable(sql), qPrintable(msg));
  }
  sqlite3_close(h);
}

QVariant Collection::scalar(const QString& sql) {
  db();
  sqlite3* h = nullptr;
  QByteArray name = QFile::encodeName(dbPath());
  sqlite3_open(name.constData(), &h);
  sqlite3_stmt* s = nullptr;
  QVariant v;
  // A failed prepare or a query with no row leaves v invalid; text and any other column type come
  // back as a QString.
  if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    switch (sqlite3_column_type(s, 0)) {
      case SQLITE_INTEGER: v = static_cast<qlonglong>(sqlite3_column_int64(s, 0)); break;
      case SQLITE_FLOAT: v = sqlite3_column_double(s, 0); break;
      case SQLITE_NULL: v = QVariant(); break;
      default: v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return v;
}

int Collection::count(const QString& table, const QString& where) {
  QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table;
  // The condition is pasted in as written, so callers quote their own values; an invalid result
  // counts as 0.
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
  return scalar(sql).toInt();
}

int Collection::addAlbum(int index, const QString& caption, const QString& cover, int pages, int wear) {
  AlbumRow r;
  r.index = index;
  r.caption = caption;
  r.coverPath = cover;
  r.pages = pages;
  r.wear = wear;
  // Lays albums out in three columns: index 1 gives 720, 2 gives 2280, 3 gives 3840, and 4 wraps
  // back to 720.
  r.x = 720 + 1560 * ((index - 1) % 3);
  r.y = 3840;
  if (!db().addAlbum(r)) qFatal("addAlbum: %s", qPrintable(db().lastError()));
  return index;
}

int64_t Collection::addPhoto(int album, int page, const QString& path, const QString& thumb, double x, double y,
                             const QString& caption) {
  PhotoRow r;
  r.path = path;
  r.albumIndex = album;
  r.page = page;
  // Only a null caption falls back to the file name; an empty but non-null one is stored empty.
  r.caption = caption.isNull() ? QFileInfo(path).fileName() : caption;
  r.thumbnailPath = thumb;
  r.x = x;
  r.y = y;
  auto id = db().addPhoto(r);
  if (!id) qFatal("addPhoto: %s", qPrintable(db().lastError()));
  return *id;
}

void Collection::addPackage(int index, const QString& caption, int wear) {
  PackageRow r;
  r.index = index;
  r.caption = caption;
  // The package's path is built from the collection's folder.
  r.path = path(QString());
  r.wear = wear;
  r.x = 8040;
  r.y = 6960;
  if (!db().addPackage(r)) qFatal("addPackage: %s", qPrintable(db().lastError()));
}

void Collection::addShoeboxPhoto(int package, const QString& path, const QString& thumb, const QString& date) {
  ShoeboxPhotoRow r;
  r.packageIndex = package;
  r.path = path;
  r.albumCaption = QStringLiteral("stamp");
  r.caption = QStringLiteral("stamp");
  r.date = date;
  r.thumbnailPath = thumb;
  if (!db().addShoeboxPhoto(r)) qFatal("addShoeboxPhoto: %s", qPrintable(db().lastError()));
}

Window::Window(Collection& c) : w(&c.db()) {
  if (!w.load()) qFatal("load: %s", qPrintable(w.loadError()));
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) qFatal("window not exposed");
}

int ElementWithCaption(FrmMain& w, const QString& caption) {
  int found = 0;
  w.collection().albumPhotos().forEach(w.collection().albumPhotoCount(), [&](int i, AlbumPhoto* p) {
    // No early exit, so when several photos share the caption the last one visited is returned.
    if (p->caption() == caption) found = i;
  });
  return found;
}

FrmPhoto* OpenPhoto(FrmMain& w, const QString& caption) {
  const int i = ElementWithCaption(w, caption);
  if (!i) return nullptr;
  // Clicks 5 pixels in from the element's corner, so the click lands on the photo itself.
  QTest::mouseDClick(w.collection().albumPhotos().at(i), Qt::LeftButton, {}, QPoint(5, 5));
  FrmPhoto* f = w.photoViewer().frmPhoto();
  // With no photo window the null pointer is returned as it is; with one, both waits must succeed
  // or the result is nullptr.
  if (f) {
    f->activateWindow();
    if (!QTest::qWaitForWindowActive(f)) return nullptr;
    // The keyboard rests on the photo once the window is active.
    if (!QTest::qWaitFor([f] { return QApplication::focusWidget() == f->photoView(); })) return nullptr;
  }
  return f;
}

}  // namespace fotheron::test
