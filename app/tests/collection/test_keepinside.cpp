// Nothing is lost off-screen: drops past the window's edges keep albums, packages and photos in
// the room (a photo left on a page keeps its corner on the page), and places stored outside by
// earlier versions come back inside at start-up, written back. Real press, move and release
// events on a window over a real SQLite file and real pictures.
#include <QtTest>
#include "collection/keepinside.h"
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/package.h"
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

const TwipsRect kRoom{0, 0, FrmMain::kClientWidth, FrmMain::kClientHeight};
const TwipsRect kPage{5880, 120, 9255, 4935};

// Presses on `from` at `local`, moves in four steps to the room point `to` (twips), letting the
// mover step after each report, and releases there; the pointer may leave the window.
void Drag(FrmMain& w, QWidget* from, QPoint local, QPointF to) {
  QWindow* win = w.windowHandle();
  const QPoint start = from->mapTo(&w, local);
  const QPoint end = w.room()->mapTo(&w, QPoint(qRound(to.x() / kTwipsPerPixel), qRound(to.y() / kTwipsPerPixel)));
  QTest::mousePress(win, Qt::LeftButton, {}, start);
  for (int k = 1; k <= 4; ++k) {
    QTest::mouseMove(win, start + (end - start) * k / 4);
    w.dragDrop().mover().stepMove();
  }
  QTest::mouseRelease(win, Qt::LeftButton, {}, end);
}

bool WhollyIn(const TwipsRect& e, const TwipsRect& r) {
  return e.left >= r.left && e.top >= r.top && e.left + e.width <= r.left + r.width &&
         e.top + e.height <= r.top + r.height;
}

QString Place(const Element* e) { return QStringLiteral("%1,%2").arg(e->leftTw()).arg(e->topTw()); }

// One album with a photo on page 1 (its thumbnail 120 by 80 pixels, so that it can reach past
// the room's right edge with its corner still on the page) and one package with a photo.
struct Room {
  Collection c;
  Room() {
    const QString thumb = c.image("t1.png", 120, 80);
    c.addAlbum(1, "One", c.image("cover1.png", 16, 16), 1);
    c.addPhoto(1, 1, c.path("p1.jpg"), thumb, 7000, 1080, "first");
    c.addPackage(1, "Roll");
    c.addShoeboxPhoto(1, c.path("s1.jpg"), thumb, "2026-01-02");
  }
};

enum class What { Album, Package, PhotoOnPage, LoosePhoto };

}  // namespace

Q_DECLARE_METATYPE(What)

class TestKeepInside : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
    fotheron::test::UseManualSlideShows();
  }
  void rules_data();
  void rules();
  void dropsPastTheEdges_data();
  void dropsPastTheEdges();
  void placesStoredOutsideComeBackAtStartUp();
};

void TestKeepInside::rules_data() {
  QTest::addColumn<TwipsRect>("e");
  QTest::addColumn<QPointF>("room");
  QTest::addColumn<QPointF>("page");
  QTest::newRow("inside stays") << TwipsRect{1000, 1000, 1455, 2415} << QPointF(1000, 1000) << QPointF(5880, 1000);
  QTest::newRow("far right and below") << TwipsRect{19233, 12000, 1455, 2415} << QPointF(14715, 8415)
                                       << QPointF(14715, 5054);
  QTest::newRow("far left and above") << TwipsRect{-5000, -3558, 1455, 2415} << QPointF(0, 0) << QPointF(5880, 120);
  QTest::newRow("corner on the page's far edge") << TwipsRect{15135, 5055, 100, 100} << QPointF(15135, 5055)
                                                  << QPointF(15134, 5054);
  QTest::newRow("larger than the room") << TwipsRect{-100, 500, 20000, 12000} << QPointF(0, 0) << QPointF(5880, 120);
}

void TestKeepInside::rules() {
  QFETCH(TwipsRect, e);
  QFETCH(QPointF, room);
  QFETCH(QPointF, page);
  QCOMPARE(InsideRoom(e, kRoom), room);
  QCOMPARE(OnPage(e, kPage, kRoom), page);
}

void TestKeepInside::dropsPastTheEdges_data() {
  QTest::addColumn<What>("what");
  QTest::addColumn<QPointF>("to");  // release point in room twips, past the window's edges
  QTest::addColumn<QString>("query");  // the stored place afterwards; empty for a loose photo
  QTest::newRow("album past the right and bottom") << What::Album << QPointF(19233, 14000)
                                                   << "SELECT XLocation || ',' || YLocation FROM Albums";
  QTest::newRow("album past the left and top") << What::Album << QPointF(-4000, -3558)
                                               << "SELECT XLocation || ',' || YLocation FROM Albums";
  QTest::newRow("package past the right and top") << What::Package << QPointF(21000, -2000)
                                                  << "SELECT XLocation || ',' || YLocation FROM Packages";
  QTest::newRow("package past the bottom") << What::Package << QPointF(9000, 15000)
                                           << "SELECT XLocation || ',' || YLocation FROM Packages";
  QTest::newRow("photo on the page, reaching past the room's right edge")
      << What::PhotoOnPage << QPointF(15100, 2000) << "SELECT XLocation || ',' || YLocation FROM Photos";
  QTest::newRow("photo out of the album past the bottom") << What::PhotoOnPage << QPointF(9000, 16000) << "";
  QTest::newRow("loose photo past the left") << What::LoosePhoto << QPointF(-3000, 8000) << "";
}

void TestKeepInside::dropsPastTheEdges() {
  QFETCH(What, what);
  QFETCH(QPointF, to);
  QFETCH(QString, query);
  Room r;
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();
  Element* e = nullptr;
  Element* grabbed = nullptr;
  QPoint grab(5, 5);
  switch (what) {
    case What::Album:
      e = grabbed = c.albums().at(1);
      grab = QPoint(40, TwipsToPixels(850));
      break;
    case What::Package:
      w.shoeboxView().toggleShoebox();
      e = c.packages().at(1);
      grabbed = c.packages().at(1)->envelope();
      grab = QPoint(3, 40);
      break;
    case What::PhotoOnPage:
      w.albumPages().openAlbum(1);
      e = grabbed = c.albumPhotos().at(1);
      break;
    case What::LoosePhoto:
      w.albumPages().openAlbum(1);
      Drag(w, c.albumPhotos().at(1), grab, QPointF(3000, 7500));
      e = grabbed = c.loosePhotos().at(1);
      break;
  }
  QVERIFY(e && e->isVisible());
  Drag(w, grabbed, grab, to);
  QVERIFY(!w.dragDrop().mover().moveActive());

  if (what == What::PhotoOnPage && query.isEmpty()) {
    // It left its album: a loose photo, wholly in the room.
    QCOMPARE(c.loosePhotoCount(), 1);
    e = c.loosePhotos().at(1);
    QVERIFY(e && e->isVisible());
    QCOMPARE(r.c.count("Photos"), 0);
  }
  QVERIFY2(WhollyIn(e->twipsGeometry(), kRoom), qPrintable(Place(e)));
  if (what == What::PhotoOnPage && !query.isEmpty()) {
    // Still on the page: its corner on it, pulled in just enough to lie in the room.
    QCOMPARE(c.albumPhotoCount(), 1);
    QCOMPARE(e->leftTw(), FrmMain::kClientWidth - e->widthTw());
  }
  if (!query.isEmpty()) QCOMPARE(r.c.scalar(query).toString().replace(".0", ""), Place(e));
}

void TestKeepInside::placesStoredOutsideComeBackAtStartUp() {
  Room r;
  // As an earlier version stored them: an album far right and above, a package below the window,
  // the photo's corner beyond the page and the room, and a second album that lies well.
  r.c.addAlbum(2, "Two", r.c.path("cover1.png"), 1);
  r.c.exec("UPDATE Albums SET XLocation = 19233, YLocation = -3558 WHERE \"Index\" = 1");
  r.c.exec("UPDATE Albums SET XLocation = 2280, YLocation = 3840 WHERE \"Index\" = 2");
  r.c.exec("UPDATE Packages SET XLocation = -2500, YLocation = 20000");
  r.c.exec("UPDATE Photos SET XLocation = 30000, YLocation = -40");
  Window win(r.c);
  FrmMain& w = win.w;
  PhotoCollection& c = w.collection();

  AlbumOnShelf* a = c.albums().at(1);
  QVERIFY(a->isVisible());
  QVERIFY(WhollyIn(a->twipsGeometry(), kRoom));
  QCOMPARE(Place(a), QStringLiteral("%1,0").arg(FrmMain::kClientWidth - a->widthTw()));
  QCOMPARE(Place(c.albums().at(2)), QStringLiteral("2280,3840"));
  Package* p = c.packages().at(1);
  QVERIFY(WhollyIn(p->twipsGeometry(), kRoom));
  QCOMPARE(p->leftTw(), 0.0);

  // The corrected places are written, so the next start finds them inside too.
  auto stored = [&](const QString& sql) { return r.c.scalar(sql).toString().replace(".0", ""); };
  QCOMPARE(stored("SELECT XLocation || ',' || YLocation FROM Albums WHERE \"Index\" = 1"), Place(a));
  QCOMPARE(stored("SELECT XLocation || ',' || YLocation FROM Albums WHERE \"Index\" = 2"), QStringLiteral("2280,3840"));
  QCOMPARE(stored("SELECT XLocation || ',' || YLocation FROM Packages"), Place(p));
  QCOMPARE(stored("SELECT XLocation || ',' || YLocation FROM Photos"), QStringLiteral("15134,120"));

  // Shown, the photo (1800 twips wide) comes wholly into the room, its corner still on the page,
  // and that place is written too.
  w.albumPages().openAlbum(1);
  AlbumPhoto* photo = c.albumPhotos().at(1);
  QVERIFY(photo && photo->isVisible());
  QCOMPARE(Place(photo), QStringLiteral("14370,120"));
  QCOMPARE(stored("SELECT XLocation || ',' || YLocation FROM Photos"), QStringLiteral("14370,120"));
}

QTEST_MAIN(TestKeepInside)
#include "test_keepinside.moc"
