// Moving and dropping: the four hit tests on their edges, the step mover, and every release case
// driven through the window with real press, move and release events, each checked against the
// database afterwards.
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/package.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "window/albumpages.h"
#include "window/dragdrop.h"
#include "window/frmmain.h"
#include "window/hittest.h"
#include "window/mmove.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

const TwipsRect kTrash{3840, 8160, 1380, 1545};
const TwipsRect kPanel{5880, 120, 9255, 4935};

QPoint AlbumSurface() { return QPoint(40, TwipsToPixels(850)); }

// A room point in twips as a point in the window.
QPoint WindowPoint(FrmMain& w, QPointF twips) {
  return w.room()->mapTo(&w, QPoint(qRound(twips.x() / kTwipsPerPixel), qRound(twips.y() / kTwipsPerPixel)));
}

// Presses on `from` at `local`, moves in four steps to the room point `to` (twips), letting the
// mover take a step after each report as its timer would, and releases there.
void Drag(FrmMain& w, QWidget* from, QPoint local, QPointF to, Qt::MouseButton button = Qt::LeftButton) {
  QWindow* win = w.windowHandle();
  const QPoint start = from->mapTo(&w, local);
  const QPoint end = WindowPoint(w, to);
  QTest::mousePress(win, button, {}, start);
  for (int k = 1; k <= 4; ++k) {
    QTest::mouseMove(win, start + (end - start) * k / 4);
    w.dragDrop().mover().stepMove();
  }
  QTest::mouseRelease(win, button, {}, end);
}

// The collection every drag case starts from: two albums on the shelf (1 with two photos on page
// 1, 2 with one photo), two packages with the same caption (1 with two photos, 2 empty).
struct Room {
  Collection c;
  QString thumb1, thumb2, thumb3;
  Room() {
    thumb1 = c.image("t1.png", 60, 40);
    thumb2 = c.image("t2.png", 40, 60);
    thumb3 = c.image("t3.png", 50, 50);
    c.addAlbum(1, "One", c.image("cover1.png", 16, 16), 1);
    c.addAlbum(2, "Two", c.image("cover2.png", 16, 16), 3);
    c.addPhoto(1, 1, c.path("p1.jpg"), thumb1, 7000, 1080, "first");
    c.addPhoto(1, 1, c.path("p2.jpg"), thumb2, 10860, 2880, "second");
    c.addPhoto(2, 1, c.path("p3.jpg"), thumb3, 7000, 1080, "third");
    c.addPackage(1, "Roll");
    c.addPackage(2, "Roll");
    c.exec("UPDATE Packages SET XLocation = 11000 WHERE \"Index\" = 2");
    c.addShoeboxPhoto(1, c.path("s1.jpg"), thumb1, "2026-01-02");
    c.addShoeboxPhoto(1, c.path("s2.jpg"), thumb2, "2026-01-02");
  }
};

enum class What { Album2, Package1, AlbumPhoto1, LoosePhoto };
enum class Setup { Shelf, AlbumOpen, ShoeboxOpen, LooseAlbumOpen, LooseAlbumClosed };

}  // namespace

Q_DECLARE_METATYPE(What)
Q_DECLARE_METATYPE(Setup)

class TestDragDrop : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void trashCanEdges_data();
  void trashCanEdges();
  void openAlbumEdges_data();
  void openAlbumEdges();
  void albumAtPointTakesTheTopmost_data();
  void albumAtPointTakesTheTopmost();
  void dropsOnStackedAlbumsGoToTheOneSeen();
  void dropPointRoundsHalvesToEven();
  void moverFollowsThePointerWithoutDrift();
  void moverTimerAndLabel();
  void drops_data();
  void drops();
  void pressAndReleaseWithoutMoveLeavesTheElement();
  void rightButtonWearsAndStoresButDoesNotDrag();
  void dragKeepsReportsOutsideTheElement();
};

void TestDragDrop::initTestCase() {
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  fotheron::test::UseManualSlideShows();
}

// ---- hit tests

void TestDragDrop::trashCanEdges_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  QTest::addColumn<bool>("over");
  QTest::newRow("left edge") << 3840 << 9000 << false;
  QTest::newRow("just inside left") << 3841 << 9000 << true;
  QTest::newRow("right edge") << 5220 << 9000 << false;
  QTest::newRow("just inside right") << 5219 << 9000 << true;
  QTest::newRow("top edge") << 4500 << 8160 << false;
  QTest::newRow("just inside top") << 4500 << 8161 << true;
  QTest::newRow("bottom edge") << 4500 << 9705 << false;
  QTest::newRow("just inside bottom") << 4500 << 9704 << true;
  QTest::newRow("far away") << 100 << 100 << false;
}

void TestDragDrop::trashCanEdges() {
  QFETCH(int, x);
  QFETCH(int, y);
  QFETCH(bool, over);
  QCOMPARE(OverTrashCan(kTrash, x, y), over);
}

void TestDragDrop::openAlbumEdges_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  QTest::addColumn<bool>("inside");   // InsideOpenAlbum: strict
  QTest::addColumn<bool>("outside");  // OutsideOpenAlbum: left and top edges belong to the panel
  QTest::newRow("left edge") << 5880 << 1000 << false << false;
  QTest::newRow("top edge") << 7000 << 120 << false << false;
  QTest::newRow("top-left corner") << 5880 << 120 << false << false;
  QTest::newRow("right edge") << 15135 << 1000 << false << true;
  QTest::newRow("bottom edge") << 7000 << 5055 << false << true;
  QTest::newRow("just inside right") << 15134 << 1000 << true << false;
  QTest::newRow("just inside bottom") << 7000 << 5054 << true << false;
  QTest::newRow("left of it") << 5879 << 1000 << false << true;
  QTest::newRow("above it") << 7000 << 119 << false << true;
  QTest::newRow("middle") << 10000 << 2500 << true << false;
}

void TestDragDrop::openAlbumEdges() {
  QFETCH(int, x);
  QFETCH(int, y);
  QFETCH(bool, inside);
  QFETCH(bool, outside);
  QCOMPARE(InsideOpenAlbum(kPanel, 1, x, y), inside);
  QCOMPARE(OutsideOpenAlbum(kPanel, x, y), outside);
  // Before any album was handed out nothing is inside.
  QCOMPARE(InsideOpenAlbum(kPanel, 0, x, y), false);
}

void TestDragDrop::albumAtPointTakesTheTopmost_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("album");
  // Topmost first: album 4 over album 2 (they overlap from 1500 to 2175), a package (album 0)
  // over the right half of album 4, and album 7 hidden under everything at album 2's place.
  QTest::newRow("album 2 alone") << 1000 << 2;
  QTest::newRow("where 4 lies over 2, 4") << 1600 << 4;
  QTest::newRow("album 4 alone") << 2500 << 4;
  QTest::newRow("the package over album 4") << 2800 << -1;
  QTest::newRow("on album 2's left edge") << 720 << 7;
  QTest::newRow("past them all") << 4000 << -1;
}

void TestDragDrop::albumAtPointTakesTheTopmost() {
  QFETCH(int, x);
  QFETCH(int, album);
  const std::vector<StackedRect> stack{{0, {2700, 3840, 1815, 2295}},
                                       {4, {1500, 3840, 1455, 2415}},
                                       {2, {720, 3840, 1455, 2415}},
                                       {7, {700, 3840, 1455, 2415}}};
  QCOMPARE(AlbumAtPoint(stack, x, 4000), album);
}

// Albums stacked on the shelf: a drop goes into the one on top, the one the user sees; pressing
// the one under brings it up, and then it takes the drop. The hidden open album counts only where
// no album is seen.
void TestDragDrop::dropsOnStackedAlbumsGoToTheOneSeen() {
  Room r;
  r.c.addAlbum(3, "Three", r.c.image("cover3.png", 16, 16), 1);
  r.c.exec("UPDATE Albums SET XLocation = 720, YLocation = 3840");  // all three on one place
  r.c.addPackage(3, "Third roll");
  r.c.exec("UPDATE Packages SET XLocation = 6000 WHERE \"Index\" = 3");
  r.c.addShoeboxPhoto(2, r.c.path("s3.jpg"), r.thumb3, "2026-01-03");
  r.c.addShoeboxPhoto(3, r.c.path("s4.jpg"), r.thumb3, "2026-01-04");
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();
  const QPointF onTheStack(720 + 700, 3840 + 1800);
  auto albumOf = [&](const char* path) {
    return r.c.scalar(QStringLiteral("SELECT albumCaption FROM Photos WHERE Path = '%1'").arg(r.c.path(path))).toInt();
  };
  w.shoeboxView().toggleShoebox();
  // Album 3 was loaded last: it is on top.
  Drag(w, c.packages().at(1)->envelope(), QPoint(3, 40), onTheStack);
  QCOMPARE(albumOf("s1.jpg"), 3);
  // A press on album 2 brings it up (it shows past album 3's right edge once moved a little).
  r.c.exec("UPDATE Albums SET XLocation = 1020 WHERE \"Index\" = 2");
  c.albums().at(2)->moveTw(1020, 3840);
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, c.albums().at(2)->mapTo(&w, QPoint(90, TwipsToPixels(850))));
  Drag(w, c.packages().at(2)->envelope(), QPoint(3, 40), onTheStack);
  QCOMPARE(albumOf("s3.jpg"), 2);

  // Album 1 opened is hidden at its shelf place; album 3 over that place is seen and takes the drop.
  w.albumPages().openAlbum(1);
  QVERIFY(!c.albums().at(1)->isVisible());
  Drag(w, c.packages().at(3)->envelope(), QPoint(3, 40), QPointF(720 + 100, 3840 + 1800));
  QCOMPARE(albumOf("s4.jpg"), 3);
}

void TestDragDrop::dropPointRoundsHalvesToEven() {
  QCOMPARE(RoundDropCoordinate(3840.5), 3840);
  QCOMPARE(RoundDropCoordinate(3841.5), 3842);
  QCOMPARE(RoundDropCoordinate(5219.4), 5219);
  QCOMPARE(RoundDropCoordinate(5219.6), 5220);
  QCOMPARE(RoundDropCoordinate(-0.5), 0);
  QCOMPARE(RoundDropCoordinate(-1.5), -2);
}

// ---- the step mover

void TestDragDrop::moverFollowsThePointerWithoutDrift() {
  QWidget room;
  Element e(&room);
  e.setTwipsGeometry({1500, 1500, 1500, 1500});
  QTimer timer;
  MMove m;
  m.initMoveTimer(&timer);
  m.beginMove(&e, 1800, 1700);  // grabbed 300, 200 from its corner
  QCOMPARE(m.grab(), QPointF(300, 200));
  m.trackMove(2800, 1200);
  QVERIFY(timer.isActive());
  QCOMPARE(m.step(), QPointF(1000, -500));
  m.stepMove();
  QCOMPARE(QPointF(e.leftTw(), e.topTw()), QPointF(2500, 1000));
  // The pointer is held still: tick after tick the element stays where it is.
  for (int k = 0; k < 10; ++k) m.stepMove();
  QCOMPARE(QPointF(e.leftTw(), e.topTw()), QPointF(2500, 1000));
  // A report arrives between ticks and the button is released before the next tick: the element
  // still lands under the pointer.
  m.trackMove(3000.5, 900);
  m.endMove();
  QCOMPARE(QPointF(e.leftTw(), e.topTw()), QPointF(2700.5, 700));
  QVERIFY(!timer.isActive());
  QVERIFY(!m.moveActive());
  // Reports after the drag do nothing.
  m.trackMove(0, 0);
  m.stepMove();
  QCOMPARE(QPointF(e.leftTw(), e.topTw()), QPointF(2700.5, 700));
  QVERIFY(!timer.isActive());

  // An element unloaded in the middle of a drag ends it at the next tick.
  auto* gone = new Element(&room);
  m.beginMove(gone, 10, 10);
  m.trackMove(20, 20);
  QVERIFY(timer.isActive());
  delete gone;
  m.stepMove();
  QVERIFY(!timer.isActive());
  QVERIFY(!m.moveActive());
}

void TestDragDrop::moverTimerAndLabel() {
  Collection c;
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.movingTimer()->interval(), 30);
  QVERIFY(!w.movingTimer()->isActive());
  QCOMPARE(w.lblTest()->text(), QStringLiteral("INITIALIZE TIMER"));
  QVERIFY(!w.lblTest()->isVisible());
}

// ---- every release case

void TestDragDrop::drops_data() {
  QTest::addColumn<Setup>("setup");
  QTest::addColumn<What>("what");
  QTest::addColumn<QPointF>("to");  // the pointer's release point in the room, twips
  QTest::addColumn<QString>("query");
  QTest::addColumn<QString>("expected");

  // Counts of every table and the places that matter, in one line per case.
  const QString counts = QStringLiteral(
      "SELECT (SELECT COUNT(*) FROM Albums) || '/' || (SELECT COUNT(*) FROM Photos) || '/' || "
      "(SELECT COUNT(*) FROM Packages) || '/' || (SELECT COUNT(*) FROM ShoeboxPhotos)");
  const QString trash(QStringLiteral("trash"));
  const QPointF trashCentre(4530, 8930);

  QTest::newRow("album to a new place")
      << Setup::Shelf << What::Album2 << QPointF(4000, 2000)
      << counts + " || ' ' || (SELECT XLocation || ',' || YLocation FROM Albums WHERE \"Index\" = 2)"
      << "2/3/2/2 3405.0,1140.0";
  QTest::newRow("album to the trash")
      << Setup::Shelf << What::Album2 << trashCentre
      << counts + " || ' ' || (SELECT COUNT(*) FROM Photos WHERE albumCaption = '2')" << "1/2/2/2 0";
  QTest::newRow("package to the trash")
      << Setup::ShoeboxOpen << What::Package1 << trashCentre
      << counts + " || ' ' || (SELECT \"Index\" FROM Packages)" << "2/3/1/0 2";
  QTest::newRow("package onto a shelf album")
      << Setup::ShoeboxOpen << What::Package1 << QPointF(2280 + 700, 3840 + 1800)
      << counts + " || ' ' || (SELECT Pages FROM Albums WHERE \"Index\" = 2) || ' ' || "
                  "(SELECT group_concat(albumpage || ':' || XLocation || ':' || Caption, ';') FROM Photos "
                  "WHERE albumCaption = '2' AND albumpage > 1)"
      << "2/5/1/0 4 4:7000.0:Roll;4:8680.0:Roll";
  QTest::newRow("package to a new place, its twin stays")
      << Setup::ShoeboxOpen << What::Package1 << QPointF(12000, 8000)
      << counts + " || ' ' || (SELECT group_concat(XLocation || ',' || YLocation, ';') FROM Packages)"
      << "2/3/2/2 11955.0,6915.0;11000.0,6960.0";
  QTest::newRow("album photo to the trash")
      << Setup::AlbumOpen << What::AlbumPhoto1 << trashCentre
      << counts + " || ' ' || (SELECT group_concat(Caption) FROM Photos WHERE albumCaption = '1')"
      << "2/2/2/2 second";
  QTest::newRow("album photo out of the album")
      << Setup::AlbumOpen << What::AlbumPhoto1 << QPointF(3000, 7500)
      << counts + " || ' ' || (SELECT group_concat(Caption) FROM Photos WHERE albumCaption = '1')"
      << "2/2/2/2 second";
  QTest::newRow("album photo to a new place on the page")
      << Setup::AlbumOpen << What::AlbumPhoto1 << QPointF(9000, 3000)
      << counts + " || ' ' || (SELECT XLocation || ',' || YLocation FROM Photos WHERE Caption = 'first')"
      << "2/3/2/2 8920.0,2925.0";
  QTest::newRow("loose photo onto a shelf album")
      << Setup::LooseAlbumOpen << What::LoosePhoto << QPointF(2280 + 700, 3840 + 1800)
      << counts + " || ' ' || (SELECT Pages FROM Albums WHERE \"Index\" = 2) || ' ' || "
                  "(SELECT albumpage || ':' || XLocation || ',' || YLocation || ':' || Caption || ':' || Wear "
                  "FROM Photos WHERE albumCaption = '2' AND albumpage = 4)"
      << "2/3/2/2 4 4:7560.0,1080.0:first:1";
  QTest::newRow("loose photo onto the shown page")
      << Setup::LooseAlbumOpen << What::LoosePhoto << QPointF(9000, 3000)
      << counts + " || ' ' || (SELECT albumCaption || ':' || albumpage || ':' || XLocation || ',' || YLocation "
                  "FROM Photos WHERE Caption = 'first')"
      << "2/3/2/2 1:1:8920.0,2925.0";
  QTest::newRow("loose photo to the trash")
      << Setup::LooseAlbumOpen << What::LoosePhoto << trashCentre << counts << "2/2/2/2";
  QTest::newRow("loose photo onto the panel with no album open")
      << Setup::LooseAlbumClosed << What::LoosePhoto << QPointF(9000, 3000) << counts << "2/2/2/2";
  QTest::newRow("loose photo elsewhere")
      << Setup::LooseAlbumOpen << What::LoosePhoto << QPointF(12000, 8000) << counts << "2/2/2/2";
}

void TestDragDrop::drops() {
  QFETCH(Setup, setup);
  QFETCH(What, what);
  QFETCH(QPointF, to);
  QFETCH(QString, query);
  QFETCH(QString, expected);

  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  if (setup == Setup::ShoeboxOpen) w.shoeboxView().toggleShoebox();
  if (setup != Setup::Shelf && setup != Setup::ShoeboxOpen) w.albumPages().openAlbum(1);
  if (setup == Setup::LooseAlbumOpen || setup == Setup::LooseAlbumClosed) {
    // Take photo "first" out of the album onto the floor to make it loose.
    Drag(w, w.collection().albumPhotos().at(1), QPoint(5, 5), QPointF(3000, 7500));
    QCOMPARE(w.collection().loosePhotoCount(), 1);
    if (setup == Setup::LooseAlbumClosed) w.albumPages().closeClicked();
  }

  // Photos are grabbed 5 pixels into their thumbnail: 80, 75 twips from the corner of one that
  // lies at 7000 (467 pixels), 1080; the element lands at the pointer less the grab.
  Element* dragged = nullptr;
  QPoint grab(5, 5);
  switch (what) {
    case What::Album2: dragged = w.collection().albums().at(2); grab = AlbumSurface(); break;
    case What::Package1: dragged = w.collection().packages().at(1)->envelope(); grab = QPoint(3, 40); break;
    case What::AlbumPhoto1: dragged = w.collection().albumPhotos().at(1); break;
    case What::LoosePhoto: dragged = w.collection().loosePhotos().at(1); break;
  }
  QVERIFY(dragged && dragged->isVisible());
  const int wearBefore = what == What::Album2 ? w.collection().albums().at(2)->wear() : 0;
  Drag(w, dragged, grab, to);
  QCOMPARE(r.c.scalar(query).toString(), expected);
  QVERIFY(!w.movingTimer()->isActive());

  // What the screen shows agrees with the rows.
  const QString name = QString::fromLatin1(QTest::currentDataTag());
  if (name == "album to a new place") {
    QCOMPARE(w.collection().albums().at(2)->twipsGeometry().left, 3405.0);
    QCOMPARE(w.collection().albums().at(2)->wear(), wearBefore + 1);
  } else if (name == "album to the trash") {
    QVERIFY(!w.collection().albums().at(2));
  } else if (name == "package to the trash" || name == "package onto a shelf album") {
    QVERIFY(!w.collection().packages().at(1));
    QCOMPARE(w.shoebox1()->amount(), 1);
    if (name == "package onto a shelf album") QCOMPARE(w.collection().albums().at(2)->pages(), 4);
  } else if (name == "album photo to the trash") {
    QVERIFY(!w.collection().albumPhotos().at(1)->isVisible());
    QCOMPARE(w.collection().loosePhotoCount(), 0);
    QCOMPARE(w.collection().albums().at(1)->slideShow()->count(), 1);
  } else if (name == "album photo out of the album") {
    AlbumPhoto* loose = w.collection().loosePhotos().at(1);
    QVERIFY(loose && loose->isVisible());
    QVERIFY(!w.collection().albumPhotos().at(1)->isVisible());
    // Every property goes with it, not only the place.
    QCOMPARE(loose->caption(), QStringLiteral("first"));
    QCOMPARE(loose->toolTipText(), QStringLiteral("first"));
    QCOMPARE(loose->path(), r.c.path("p1.jpg"));
    QCOMPARE(loose->thumbnailPath(), r.thumb1);
    QCOMPARE(loose->wear(), 1);
    QCOMPARE(QPointF(loose->leftTw(), loose->topTw()), QPointF(3000 - 80, 7500 - 75));
    QCOMPARE(w.collection().albums().at(1)->slideShow()->count(), 1);
  } else if (name == "loose photo onto a shelf album") {
    QVERIFY(!w.collection().loosePhotos().at(1));
    QCOMPARE(w.collection().albums().at(2)->pages(), 4);
    QCOMPARE(w.collection().albums().at(2)->slideShow()->count(), 2);
  } else if (name == "loose photo onto the shown page") {
    QVERIFY(!w.collection().loosePhotos().at(1));
    QCOMPARE(w.collection().albumPhotoCount(), 3);
    AlbumPhoto* placed = w.collection().albumPhotos().at(3);
    QVERIFY(placed->isVisible());
    QCOMPARE(placed->caption(), QStringLiteral("first"));
    QCOMPARE(r.c.scalar(QStringLiteral("SELECT Caption FROM Photos WHERE rowid = %1").arg(placed->placementId())).toString(),
             QStringLiteral("first"));
    QCOMPARE(w.collection().albums().at(1)->slideShow()->count(), 2);
  } else if (name == "loose photo to the trash") {
    QVERIFY(!w.collection().loosePhotos().at(1));
  } else if (name == "loose photo onto the panel with no album open" || name == "loose photo elsewhere") {
    AlbumPhoto* loose = w.collection().loosePhotos().at(1);
    QVERIFY(loose && loose->isVisible());
    QCOMPARE(QPointF(loose->leftTw(), loose->topTw()), QPointF(to.x() - 80, std::round((to.y() / 15)) * 15 - 75));
  }
}

void TestDragDrop::pressAndReleaseWithoutMoveLeavesTheElement() {
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  AlbumOnShelf* a = w.collection().albums().at(2);
  const TwipsRect before = a->twipsGeometry();
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, a->mapTo(&w, AlbumSurface()));
  QCOMPARE(a->twipsGeometry().left, before.left);
  QCOMPARE(a->twipsGeometry().top, before.top);
  QVERIFY(!w.movingTimer()->isActive());
  QVERIFY(!w.dragDrop().mover().moveActive());
  QCOMPARE(r.c.scalar("SELECT Wear FROM Albums WHERE \"Index\" = 2").toInt(), 1);
}

void TestDragDrop::rightButtonWearsAndStoresButDoesNotDrag() {
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  AlbumOnShelf* a = w.collection().albums().at(2);
  r.c.exec("UPDATE Albums SET XLocation = 0 WHERE \"Index\" = 2");  // the release stores it again
  Drag(w, a, AlbumSurface(), QPointF(9000, 3000), Qt::RightButton);
  QCOMPARE(a->twipsGeometry().left, 2280.0);
  QCOMPARE(a->wear(), 1);
  QCOMPARE(r.c.scalar("SELECT XLocation || ',' || Wear FROM Albums WHERE \"Index\" = 2").toString(),
           QStringLiteral("2280.0,1"));
  QVERIFY(!w.dragDrop().mover().moveActive());
  // A right release over the trash still throws the album away.
  Drag(w, a, AlbumSurface(), QPointF(4530, 8930), Qt::RightButton);
  QVERIFY(!w.collection().albums().at(2));
  QCOMPARE(r.c.count("Albums"), 1);
}

// The pointer leaves the element faster than the element follows: the element keeps getting the
// reports and ends under the pointer, with no ticks in between.
void TestDragDrop::dragKeepsReportsOutsideTheElement() {
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  AlbumOnShelf* a = w.collection().albums().at(2);
  QWindow* h = w.windowHandle();
  const QPoint start = a->mapTo(&w, AlbumSurface());
  QTest::mousePress(h, Qt::LeftButton, {}, start);
  QTest::mouseMove(h, start + QPoint(300, -150));  // far outside the album
  QTest::mouseMove(h, start + QPoint(400, -200));
  QVERIFY(w.movingTimer()->isActive());
  QTest::mouseRelease(h, Qt::LeftButton, {}, start + QPoint(400, -200));
  QCOMPARE(a->twipsGeometry().left, 2280.0 + 400 * 15);
  QCOMPARE(a->twipsGeometry().top, 3840.0 - 200 * 15);
  QCOMPARE(r.c.scalar("SELECT XLocation || ',' || YLocation FROM Albums WHERE \"Index\" = 2").toString(),
           QStringLiteral("8280.0,840.0"));
}

QTEST_MAIN(TestDragDrop)
#include "test_dragdrop.moc"
