// Edit > Undo (Ctrl+Z) after drops on the trash can: each kind of throw comes back with its rows
// exactly as they were and shows again; several throws come back newest first; nothing is
// offered before a throw, after the last undo or after a restart. Real press, move and release
// events and a real key press on a window over a real SQLite file.
#include <QAction>
#include <QtTest>
#include <functional>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "window/albumpages.h"
#include "window/dragdrop.h"
#include "window/frmmain.h"
#include "window/mmove.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

const QPointF kTrash(4530, 8930);

// Presses on `from` at `local`, runs pressed() (the press has stored its wear by then), moves in
// four steps to the room point `to` (twips) and releases there.
void Drag(FrmMain& w, QWidget* from, QPoint local, QPointF to, const std::function<void()>& pressed = {}) {
  QWindow* win = w.windowHandle();
  const QPoint start = from->mapTo(&w, local);
  const QPoint end = w.room()->mapTo(&w, QPoint(qRound(to.x() / kTwipsPerPixel), qRound(to.y() / kTwipsPerPixel)));
  QTest::mousePress(win, Qt::LeftButton, {}, start);
  if (pressed) pressed();
  for (int k = 1; k <= 4; ++k) {
    QTest::mouseMove(win, start + (end - start) * k / 4);
    w.dragDrop().mover().stepMove();
  }
  QTest::mouseRelease(win, Qt::LeftButton, {}, end);
}

void CtrlZ(FrmMain& w) {
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
}

// Every row of every table, in a stable order: what "exactly as it was" compares.
QString Rows(Collection& c) {
  return c.scalar(R"(SELECT
      (SELECT group_concat(r, ';') FROM (SELECT quote("Index") || ',' || quote(Caption) || ',' || quote(CoverPath) || ','
          || quote(Wear) || ',' || quote(Pages) || ',' || quote(XLocation) || ',' || quote(YLocation) AS r
          FROM Albums ORDER BY "Index")) || ' | ' ||
      (SELECT group_concat(r, ';') FROM (SELECT rowid || ',' || quote(Path) || ',' || quote(albumCaption) || ','
          || quote(albumpage) || ',' || quote(Caption) || ',' || quote(Wear) || ',' || quote(ThumbnailPath) || ','
          || quote(XLocation) || ',' || quote(YLocation) || ',' || quote("Date") AS r FROM Photos ORDER BY rowid)) || ' | ' ||
      (SELECT group_concat(r, ';') FROM (SELECT quote("Index") || ',' || quote(Caption) || ',' || quote(Path) || ','
          || quote(Wear) || ',' || quote(XLocation) || ',' || quote(YLocation) AS r FROM Packages ORDER BY "Index")) || ' | ' ||
      (SELECT group_concat(r, ';') FROM (SELECT quote("Index") || ',' || quote(Path) || ',' || quote(albumCaption) || ','
          || quote(Caption) || ',' || quote("Date") || ',' || quote(Wear) || ',' || quote(ThumbnailPath) AS r
          FROM ShoeboxPhotos ORDER BY "Index", rowid)) || ' | ' ||
      (SELECT ifnull(group_concat(r, ';'), '') FROM (SELECT Id || ',' || quote(Path) || ',' || quote(Caption) || ',' || quote(Wear)
          || ',' || quote(ThumbnailPath) || ',' || quote(XLocation) || ',' || quote(YLocation) || ',' || quote("Date") AS r
          FROM LoosePhotos ORDER BY Id)))")
      .toString();
}

// Two albums (1 with three photos on pages 1 and 2, one of them with a date; 2 empty) and two
// packages (1 with two photos, 2 empty), with captions and wear of their own.
struct Room {
  Collection c;
  QString t1, t2, t3;
  Room() {
    t1 = c.image("t1.png", 60, 40);
    t2 = c.image("t2.png", 40, 60);
    t3 = c.image("t3.png", 50, 50);
    c.addAlbum(1, "Summer", c.image("cover1.png", 16, 16), 2, 7);
    c.addAlbum(2, "Winter", c.image("cover2.png", 16, 16), 1, 3);
    c.addPhoto(1, 1, c.path("p1.jpg"), t1, 7000, 1080, "beach");
    c.addPhoto(1, 1, c.path("p2.jpg"), t2, 10860, 2880, "dunes");
    c.addPhoto(1, 2, c.path("p3.jpg"), t3, 7000, 1080, "pier");
    c.exec("UPDATE Photos SET Wear = 4, \"Date\" = '2026-07-01' WHERE Caption = 'dunes'");
    c.addPackage(1, "Roll of June", 2);
    c.addPackage(2, "Empty roll");
    c.exec("UPDATE Packages SET XLocation = 11000 WHERE \"Index\" = 2");
    c.addShoeboxPhoto(1, c.path("s1.jpg"), t1, "2026-06-02");
    c.addShoeboxPhoto(1, c.path("s2.jpg"), t2, "2026-06-03");
  }
};

enum class What { Album, Package, Photo, LoosePhoto };

}  // namespace

Q_DECLARE_METATYPE(What)

class TestUndo : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
    fotheron::test::UseManualSlideShows();
  }
  void undoBringsTheThrowBack_data();
  void undoBringsTheThrowBack();
  void severalThrowsComeBackNewestFirst();
  void nothingOfferedAfterARestart();
  void loosePhotoLiesWhereItWasLeftAfterARestart();
};

void TestUndo::undoBringsTheThrowBack_data() {
  QTest::addColumn<What>("what");
  QTest::newRow("album with its photos") << What::Album;
  QTest::newRow("package with its photos") << What::Package;
  QTest::newRow("photo from the shown page") << What::Photo;
  QTest::newRow("loose photo") << What::LoosePhoto;
}

void TestUndo::undoBringsTheThrowBack() {
  QFETCH(What, what);
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();
  QVERIFY(!w.undoAction()->isEnabled());
  QCOMPARE(w.undoAction()->shortcut(), QKeySequence(QKeySequence::Undo));

  QWidget* grabbed = nullptr;
  QPoint grab(5, 5);
  switch (what) {
    case What::Album:
      grabbed = c.albums().at(1);
      grab = QPoint(40, TwipsToPixels(850));
      break;
    case What::Package:
      w.shoeboxView().toggleShoebox();
      grabbed = c.packages().at(1)->envelope();
      grab = QPoint(3, 40);
      break;
    case What::Photo:
      w.albumPages().openAlbum(1);
      grabbed = c.albumPhotos().at(2);  // "dunes", the one with a date and wear
      break;
    case What::LoosePhoto:
      w.albumPages().openAlbum(1);
      Drag(w, c.albumPhotos().at(1), grab, QPointF(3000, 7500));
      grabbed = c.loosePhotos().at(1);
      break;
  }
  QVERIFY(grabbed);
  QString before;
  Drag(w, grabbed, grab, kTrash, [&] { before = Rows(r.c); });
  QVERIFY(Rows(r.c) != before);
  QVERIFY(w.undoAction()->isEnabled());

  CtrlZ(w);
  QCOMPARE(Rows(r.c), before);
  QVERIFY(!w.undoAction()->isEnabled());

  // The screen shows it again, as it was.
  switch (what) {
    case What::Album: {
      AlbumOnShelf* a = c.albums().at(1);
      QVERIFY(a && a->isVisible());
      QCOMPARE(a->caption(), QStringLiteral("Summer"));
      QCOMPARE(a->wear(), 8);
      QCOMPARE(a->pages(), 2);
      QCOMPARE(a->slideShow()->count(), 3);
      // It still opens, pages and all, and moves like any other (its events are wired again).
      w.albumPages().openAlbum(1);
      QCOMPARE(c.albumPhotoCount(), 2);
      break;
    }
    case What::Package: {
      Package* p = c.packages().at(1);
      QVERIFY(p && p->isVisible());  // the shoebox is open
      QCOMPARE(p->caption(), QStringLiteral("Roll of June"));
      QCOMPARE(p->wear(), 3);
      QCOMPARE(p->slideShow()->count(), 2);
      QCOMPARE(w.shoebox1()->amount(), 2);
      QCOMPARE(c.shoeboxAmount(), 2);
      break;
    }
    case What::Photo: {
      QCOMPARE(c.albums().at(1)->slideShow()->count(), 3);
      AlbumPhoto* shown = nullptr;
      c.albumPhotos().forEach(c.albumPhotoCount(), [&](int, AlbumPhoto* p) {
        if (p->isVisible() && p->caption() == QStringLiteral("dunes")) shown = p;
      });
      QVERIFY(shown);
      QCOMPARE(shown->wear(), 5);
      QCOMPARE(QPointF(shown->leftTw(), shown->topTw()), QPointF(10860, 2880));
      QCOMPARE(shown->placementId(), 2);
      break;
    }
    case What::LoosePhoto: {
      AlbumPhoto* loose = c.loosePhotos().at(c.loosePhotoCount());
      QVERIFY(loose && loose->isVisible());
      QCOMPARE(loose->caption(), QStringLiteral("beach"));
      QCOMPARE(loose->thumbnailPath(), r.t1);
      QCOMPARE(QPointF(loose->leftTw(), loose->topTw()), QPointF(3000 - 80, 7500 - 75));
      break;
    }
  }
  // A second Ctrl+Z has nothing left to bring back.
  const QString after = Rows(r.c);
  CtrlZ(w);
  QCOMPARE(Rows(r.c), after);
}

void TestUndo::severalThrowsComeBackNewestFirst() {
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();
  const QString start = Rows(r.c);
  // A photo of album 1, then album 1 itself, then album 2.
  w.albumPages().openAlbum(1);
  Drag(w, c.albumPhotos().at(1), QPoint(5, 5), kTrash);
  w.albumPages().closeAlbum();
  Drag(w, c.albums().at(1), QPoint(40, TwipsToPixels(850)), kTrash);
  QString afterAlbum1;
  Drag(w, c.albums().at(2), QPoint(40, TwipsToPixels(850)), kTrash, [&] { afterAlbum1 = Rows(r.c); });
  QCOMPARE(r.c.count("Albums"), 0);

  CtrlZ(w);
  QCOMPARE(Rows(r.c), afterAlbum1);
  CtrlZ(w);
  QVERIFY(c.albums().at(1) && c.albums().at(2));
  QCOMPARE(r.c.count("Photos"), 2);
  QCOMPARE(c.albums().at(1)->slideShow()->count(), 2);
  QVERIFY(w.undoAction()->isEnabled());
  CtrlZ(w);
  QCOMPARE(r.c.count("Photos"), 3);
  QCOMPARE(c.albums().at(1)->slideShow()->count(), 3);
  QVERIFY(!w.undoAction()->isEnabled());
  // Each was pressed once to be thrown.
  r.c.exec("UPDATE Albums SET Wear = Wear - 1");
  r.c.exec("UPDATE Photos SET Wear = Wear - 1 WHERE Caption = 'beach'");
  QCOMPARE(Rows(r.c), start);
}

void TestUndo::nothingOfferedAfterARestart() {
  Room r;
  {
    Window win(r.c);
    Drag(win.w, win.w.collection().albums().at(2), QPoint(40, TwipsToPixels(850)), kTrash);
    QVERIFY(win.w.undoAction()->isEnabled());
    win.w.close();
  }
  QCOMPARE(r.c.count("Albums"), 1);
  QVERIFY(r.c.db().open(r.c.dbPath()));  // the program starts again on the same file
  Window win(r.c);
  QVERIFY(!win.w.undoAction()->isEnabled());
  const QString rows = Rows(r.c);
  CtrlZ(win.w);
  QCOMPARE(Rows(r.c), rows);
  QVERIFY(!win.w.collection().albums().at(2));
}

// A photo taken out of its album is kept where it lies: a quit and a restart bring it back there,
// with its caption, wear and date, and from there it goes into an album like any loose photo.
void TestUndo::loosePhotoLiesWhereItWasLeftAfterARestart() {
  Room r;
  const QPointF kept(12000 - 75, 8010 - 75);  // where the pointer leaves it, less the grab
  {
    Window win(r.c);
    FrmMain& w = win.w;
    w.albumPages().openAlbum(1);
    Drag(w, w.collection().albumPhotos().at(2), QPoint(5, 5), QPointF(3000, 7500));  // "dunes"
    QCOMPARE(w.collection().loosePhotoCount(), 1);
    Drag(w, w.collection().loosePhotos().at(1), QPoint(5, 5), QPointF(12000, 8010));
    AlbumPhoto* loose = w.collection().loosePhotos().at(1);
    QCOMPARE(QPointF(loose->leftTw(), loose->topTw()), kept);
    // Ctrl+Q, as the user quits.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!r.c.db().isOpen());
  }
  QCOMPARE(r.c.count("Photos", "Caption = 'dunes'"), 0);
  QVERIFY(r.c.db().open(r.c.dbPath()));
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();
  QCOMPARE(c.loosePhotoCount(), 1);
  AlbumPhoto* loose = c.loosePhotos().at(1);
  QVERIFY(loose && loose->isVisible());
  QCOMPARE(QPointF(loose->leftTw(), loose->topTw()), kept);
  QCOMPARE(loose->caption(), QStringLiteral("dunes"));
  QCOMPARE(loose->toolTipText(), QStringLiteral("dunes"));
  QCOMPARE(loose->wear(), 5);
  QCOMPARE(loose->path(), r.c.path("p2.jpg"));
  QCOMPARE(loose->thumbnailPath(), r.t2);
  QCOMPARE(c.albums().at(1)->slideShow()->count(), 2);

  // Onto album 2 on the shelf: a new page of it, its date kept, and no longer loose.
  Drag(w, loose, QPoint(5, 5), QPointF(2280 + 700, 3840 + 1800));
  QVERIFY(!c.loosePhotos().at(1));
  QCOMPARE(r.c.count("LoosePhotos"), 0);
  QCOMPARE(r.c.scalar("SELECT albumCaption || ':' || albumpage || ':' || Wear || ':' || \"Date\" FROM Photos "
                      "WHERE Caption = 'dunes'").toString(),
           QStringLiteral("2:2:5:2026-07-01"));
}

QTEST_MAIN(TestUndo)
#include "test_undo.moc"
