// The open album, its pages, corners and page edges, the slide shows, the photo window and the
// placeholders for pictures that cannot be read.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/picturelist.h"
#include "elements/slideshow.h"
#include "base/usersettings.h"
#include "fixture.h"
#include "viewer/frmphoto.h"
#include "viewer/photoviewer.h"
#include "window/albumpages.h"
#include "window/frmmain.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

// The point where tests press an album on the shelf: 40 pixels from its left edge and 850 twips,
// converted to pixels, down from its top.
QPoint AlbumSurface() { return QPoint(40, TwipsToPixels(850)); }

// Albums are looked up by their index in the collection, not by list position, so i is the album's
// index; a double click there opens it in the album panel.
void OpenByDoubleClick(FrmMain& w, int i) { QTest::mouseDClick(w.collection().albums().at(i), Qt::LeftButton, {}, AlbumSurface()); }

// Ticks mut `ticks` times and records the bare file name shown after each tick; every caller
// passes the same show as both s and mut, reading it through the const reference.
QStringList Shown(const SlideShow& s, int ticks, SlideShow& mut) {
  QStringList seen;
  for (int k = 0; k < ticks; ++k) {
    mut.tick();
    seen << QFileInfo(s.shownPath()).fileName();
  }
  return seen;
}

}  // namespace

// QtTest runs each private slot as a test, and each _data slot supplies the rows for the test of
// the same name.
class TestAlbum : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void onePageAlbumOpensWithoutCornersOrEdges();
  void pageEdgesAndCorners_data();
  void pageEdgesAndCorners();
  void cornersTurnPages();
  void pageShowsItsPhotosAtTheirPlaces();
  void openingAnotherAlbumClosesTheFirst();
  void closeMarkPutsTheAlbumBack();
  void slideShowOrderAndRemoval();
  void startUpFillsSlideShowsInRowOrder();
  void photoWindowCaptionGoesToItsOwnRow();
  void photoWindowLayout();
  void unreadablePicturesShowPlaceholders();

 private:
  // Set once in initTestCase; slideShowOrderAndRemoval asks whether the picture list used the
  // dictionary only when this is true.
  bool registered_ = false;
};

void TestAlbum::initTestCase() {
  registered_ = fotheron::test::RegisterDictionary();
  // Registration may fail only when the library file is absent from the build's library directory;
  // a library that exists but does not register fails the whole run here.
  QVERIFY(registered_ || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  // Slide shows then leave their timers stopped, so each test calls tick() itself and sees a fixed
  // sequence of pictures.
  fotheron::test::UseManualSlideShows();
}

// With a single page there is nothing to turn: the scroll bar's range is 1 to 1, no strip is drawn
// on either side, and the shelf copy of the album is hidden while it lies open.
void TestAlbum::onePageAlbumOpensWithoutCornersOrEdges() {
  Collection c;
  c.addAlbum(1, "One", c.image("cover.png", 16, 16), 1);
  Window win(c);
  FrmMain& w = win.w;
  OpenByDoubleClick(w, 1);
  QVERIFY(w.openAlbum1()->isVisible());
  QVERIFY(!w.collection().albums().at(1)->isVisible());
  QVERIFY(!w.leftCorner()->isVisible());
  QVERIFY(!w.rightCorner()->isVisible());
  QVERIFY(w.closeMark()->isVisible());
  QVERIFY(w.pageScroll()->isVisible());
  QCOMPARE(w.pageScroll()->value(), 1);
  QCOMPARE(w.pageScroll()->minimum(), 1);
  QCOMPARE(w.pageScroll()->maximum(), 1);
  QCOMPARE(w.openAlbum1()->leftStripsShown(), 0);
  QCOMPARE(w.openAlbum1()->rightStripsShown(), 0);
  QCOMPARE(w.collection().openAlbumIndex(), 1);
  QCOMPARE(w.collection().currentPage(), 1);
  QCOMPARE(w.collection().albumPhotoCount(), 0);
}

// Each row gives the strips shown left and right for a 12-page album: the pages before and after
// the current one, at most 8. Page 10 has 9 pages before, drawn as 8, and 2 after.
void TestAlbum::pageEdgesAndCorners_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("left");
  QTest::addColumn<int>("right");
  QTest::newRow("page 1 of 12") << 1 << 0 << 8;
  QTest::newRow("page 5 of 12") << 5 << 4 << 7;
  QTest::newRow("page 10 of 12") << 10 << 8 << 2;
  QTest::newRow("page 12 of 12") << 12 << 8 << 0;
}

// Turning goes through the scroll bar alone, so the checks show that its value reaches both the
// collection and the open album. Strip i is shown exactly when i is below the count, so strips
// fill from index 0 upward.
void TestAlbum::pageEdgesAndCorners() {
  QFETCH(int, page);
  QFETCH(int, left);
  QFETCH(int, right);
  Collection c;
  c.addAlbum(1, "Twelve", QString(), 12);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  w.pageScroll()->setValue(page);
  QCOMPARE(w.collection().currentPage(), page);
  QCOMPARE(w.openAlbum1()->currentPage(), page);
  QCOMPARE(w.openAlbum1()->leftStripsShown(), left);
  QCOMPARE(w.openAlbum1()->rightStripsShown(), right);
  for (int i = 0; i < OpenAlbum::kStrips; ++i) {
    QCOMPARE(w.openAlbum1()->leftStripShown(i), i < left);
    QCOMPARE(w.openAlbum1()->rightStripShown(i), i < right);
  }
  QCOMPARE(w.leftCorner()->isVisible(), page != 1);
  QCOMPARE(w.rightCorner()->isVisible(), page != 12);
}

void TestAlbum::cornersTurnPages() {
  Collection c;
  c.addAlbum(1, "Three", QString(), 3);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  QTest::mouseClick(w.rightCorner(), Qt::LeftButton);
  QCOMPARE(w.collection().currentPage(), 2);
  QCOMPARE(w.pageScroll()->value(), 2);
  QVERIFY(w.leftCorner()->isVisible() && w.rightCorner()->isVisible());
  QTest::mouseClick(w.rightCorner(), Qt::LeftButton);
  QCOMPARE(w.collection().currentPage(), 3);
  QCOMPARE(w.pageScroll()->value(), 3);
  QVERIFY(!w.rightCorner()->isVisible());
  QTest::mouseClick(w.leftCorner(), Qt::LeftButton);
  QTest::mouseClick(w.leftCorner(), Qt::LeftButton);
  QCOMPARE(w.collection().currentPage(), 1);
  QCOMPARE(w.pageScroll()->value(), 1);
  QVERIFY(!w.leftCorner()->isVisible());
  // The album panel must hold focus for the key clicks below to reach it.
  QVERIFY(w.openAlbum1()->hasFocus());
  // The arrow keys turn pages as the corners do, and stop where a corner is hidden.
  QTest::keyClick(w.openAlbum1(), Qt::Key_Left);
  QCOMPARE(w.collection().currentPage(), 1);
  // From page 1, Right goes to 2 and PageDown to 3. The last Right does nothing because page 3 is
  // the end.
  QTest::keyClick(w.openAlbum1(), Qt::Key_Right);
  QTest::keyClick(w.openAlbum1(), Qt::Key_PageDown);
  QTest::keyClick(w.openAlbum1(), Qt::Key_Right);
  QCOMPARE(w.collection().currentPage(), 3);
  QCOMPARE(w.pageScroll()->value(), 3);
}

// Album 2 gets two photos on page 1 and one on page 2. The photo in album 1 must never be loaded
// here.
void TestAlbum::pageShowsItsPhotosAtTheirPlaces() {
  Collection c;
  c.addAlbum(2, "Album", QString(), 3);
  const QString t1 = c.image("one_small.jpg", 100, 75);
  const QString t2 = c.image("two_small.jpg", 75, 100);
  c.addPhoto(2, 1, c.path("one.jpg"), t1, 7000, 1080, "one");
  c.addPhoto(2, 1, c.path("two.jpg"), t2, 10860.5, 2880, "two");
  c.addPhoto(2, 2, c.path("three.jpg"), t1, 8680, 1080, "three");
  c.addPhoto(1, 1, c.path("elsewhere.jpg"), t1, 8680, 1080, "other album");
  Window win(c);
  FrmMain& w = win.w;
  OpenByDoubleClick(w, 2);
  QCOMPARE(w.collection().albumPhotoCount(), 2);
  // Album photos are numbered from 1 in the order they were added for the page.
  AlbumPhoto* p1 = w.collection().albumPhotos().at(1);
  AlbumPhoto* p2 = w.collection().albumPhotos().at(2);
  QCOMPARE(p1->caption(), QStringLiteral("one"));
  QCOMPARE(p1->toolTip(), QStringLiteral("one"));
  // Twips positions are kept as stored, with fractions, as the 10860.5 below shows.
  QCOMPARE(p1->twipsGeometry().left, 7000.0);
  QCOMPARE(p1->twipsGeometry().top, 1080.0);
  QCOMPARE(p1->size(), QSize(100, 75));  // exactly the thumbnail's size
  QCOMPARE(p2->twipsGeometry().left, 10860.5);
  QCOMPARE(p2->size(), QSize(75, 100));
  QVERIFY(p1->isVisible() && p2->isVisible());
  w.pageScroll()->setValue(2);
  QCOMPARE(w.collection().albumPhotoCount(), 1);
  QCOMPARE(w.collection().albumPhotos().at(1)->caption(), QStringLiteral("three"));
  // After turning the page, slot 2 is empty rather than holding the previous page's photo; on the
  // empty page 3 the list is empty.
  QVERIFY(!w.collection().albumPhotos().at(2));
  w.pageScroll()->setValue(3);
  QCOMPARE(w.collection().albumPhotoCount(), 0);
  QCOMPARE(w.collection().albumPhotos().size(), 0);
}

// Opening album B while A lies open puts A back on the shelf. The page count, the scroll bar's
// maximum and the loaded photos all switch to B.
void TestAlbum::openingAnotherAlbumClosesTheFirst() {
  Collection c;
  c.addAlbum(1, "A", QString(), 4);
  c.addAlbum(2, "B", QString(), 2);
  c.addPhoto(1, 1, c.path("a.jpg"), QString(), 7000, 1080);
  c.addPhoto(1, 1, c.path("a2.jpg"), QString(), 8680, 1080);
  c.addPhoto(2, 1, c.path("b.jpg"), QString(), 7000, 1080);
  Window win(c);
  FrmMain& w = win.w;
  OpenByDoubleClick(w, 1);
  w.pageScroll()->setValue(1);
  QCOMPARE(w.collection().albumPhotoCount(), 2);
  OpenByDoubleClick(w, 2);
  QVERIFY(w.collection().albums().at(1)->isVisible());
  QVERIFY(!w.collection().albums().at(2)->isVisible());
  QCOMPARE(w.collection().openAlbumIndex(), 2);
  QCOMPARE(w.openAlbum1()->pages(), 2);
  QCOMPARE(w.pageScroll()->maximum(), 2);
  QCOMPARE(w.collection().albumPhotoCount(), 1);
  QCOMPARE(w.collection().albumPhotos().at(1)->path(), c.path("b.jpg"));
  QVERIFY(!w.collection().albumPhotos().at(2));
}

// Closing hides the panel and all its controls, unloads the photos and shows the album on the
// shelf again. The open album index is left as it was.
void TestAlbum::closeMarkPutsTheAlbumBack() {
  Collection c;
  c.addAlbum(1, "A", QString(), 2);
  c.addPhoto(1, 1, c.path("a.jpg"), QString(), 7000, 1080);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  QTest::mouseClick(w.closeMark(), Qt::LeftButton);
  QVERIFY(!w.openAlbum1()->isVisible());
  QVERIFY(!w.leftCorner()->isVisible() && !w.rightCorner()->isVisible() && !w.closeMark()->isVisible());
  QVERIFY(!w.pageScroll()->isVisible());
  QVERIFY(w.collection().albums().at(1)->isVisible());
  QCOMPARE(w.collection().albumPhotoCount(), 0);
  QCOMPARE(w.collection().openAlbumIndex(), 1);  // kept after closing
}

// Pictures keep the order in which they were added, and adding one again changes nothing. After a,
// b, d the fourth tick wraps back to a.
void TestAlbum::slideShowOrderAndRemoval() {
  Collection c;
  const QString a = c.image("a_small.jpg", 10, 10), b = c.image("b_small.jpg", 10, 10),
                d = c.image("d_small.jpg", 10, 10);
  SlideShow s;
  QCOMPARE(s.timerActive(), false);  // tests drive it; the program's run every 4000 ms
  QCOMPARE(SlideShow::kIntervalMs, 4000);
  s.tick();  // empty: nothing
  QCOMPARE(s.position(), 0);
  s.addPicture(a);
  s.addPicture(b);
  s.addPicture(d);
  s.addPicture(b);  // already there: stays where it is
  QCOMPARE(s.count(), 3);
  if (registered_) QVERIFY2(PictureList::lastCreateUsedDictionary(), qPrintable(PictureList::lastCreateError()));
  QCOMPARE(Shown(s, 4, s), (QStringList{"a_small.jpg", "b_small.jpg", "d_small.jpg", "a_small.jpg"}));
  // Removing the picture shown last: the next tick takes the item now at position + 1.
  QVERIFY(s.removePicture(a));
  // With a removed the list is b, d, so the next tick shows d and the one after wraps to b.
  QCOMPARE(Shown(s, 2, s), (QStringList{"d_small.jpg", "b_small.jpg"}));
  // Past the new end the show starts again at the first.
  QVERIFY(s.removePicture(d));
  QCOMPARE(Shown(s, 1, s), (QStringList{"b_small.jpg"}));
  QVERIFY(!s.removePicture(c.path("never_added.jpg")));
  QVERIFY(s.removePicture(b));
  QCOMPARE(s.count(), 0);
  QVERIFY(s.shownPath().isEmpty());  // the image is cleared
  s.tick();
  QVERIFY(s.shownPath().isEmpty());
}

// Album 1 gets z on page 2, then m and a on page 1.
void TestAlbum::startUpFillsSlideShowsInRowOrder() {
  Collection c;
  c.addAlbum(1, "A", QString(), 2);
  c.addPhoto(1, 2, c.path("z.jpg"), c.path("z_small.jpg"), 0, 0);
  c.addPhoto(1, 1, c.path("m.jpg"), c.path("m_small.jpg"), 0, 0);
  c.addPhoto(1, 1, c.path("a.jpg"), c.path("a_small.jpg"), 0, 0);
  Window win(c);
  SlideShow* s = win.w.collection().albums().at(1)->slideShow();
  QCOMPARE(s->count(), 3);
  // The slide show takes the thumbnail paths in row order, z, m, a, not ordered by page or by
  // name; positions count from 1.
  QCOMPARE(s->pictureAt(1), c.path("z_small.jpg"));
  QCOMPARE(s->pictureAt(2), c.path("m_small.jpg"));
  QCOMPARE(s->pictureAt(3), c.path("a_small.jpg"));
  // None of those files exists: the tick shows a placeholder and goes on.
  s->tick();
  QVERIFY(s->showsPlaceholder());
  QVERIFY(!win.w.grab().isNull());
}

// One file placed on two pages, with two captions. Typing updates the window title at once, but
// the database row changes only when the window closes.
void TestAlbum::photoWindowCaptionGoesToItsOwnRow() {
  Collection c;
  c.addAlbum(1, "A", QString(), 2);
  const QString photo = c.image("same.jpg", 120, 90);
  const QString thumb = c.image("same_small.jpg", 100, 75);
  // The same file placed twice: on page 1 and on page 2, both first on their page.
  int64_t first = c.addPhoto(1, 1, photo, thumb, 7000, 1080, "first");
  int64_t second = c.addPhoto(1, 2, photo, thumb, 7000, 1080, "second");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  QTest::mouseDClick(w.collection().albumPhotos().at(1), Qt::LeftButton, {}, QPoint(10, 10));
  FrmPhoto* f = w.photoViewer().frmPhoto();
  QVERIFY(f && f->isVisible());
  QCOMPARE(w.photoViewer().shownPhotoIndex(), 1);
  QCOMPARE(f->windowTitle(), QStringLiteral("first"));
  QCOMPARE(f->captionBox()->text(), QStringLiteral("first"));
  QVERIFY(!f->photoMissing());
  f->captionBox()->end(false);
  QTest::keyClicks(f->captionBox(), QStringLiteral(" day's"));
  QCOMPARE(f->windowTitle(), QStringLiteral("first day's"));
  QCOMPARE(c.db().selectPhoto(first)->caption, QStringLiteral("first"));  // not before closing

  // Turn the page: AlbumPhoto(1) now holds the other placement of the same file.
  QTest::mouseClick(w.rightCorner(), Qt::LeftButton);
  QCOMPARE(w.collection().albumPhotos().at(1)->placementId(), second);
  // Closing writes the caption to the placement that was opened, first, even though AlbumPhoto(1)
  // now shows second.
  f->close();
  QCOMPARE(c.db().selectPhoto(first)->caption, QStringLiteral("first day's"));
  QCOMPARE(c.db().selectPhoto(second)->caption, QStringLiteral("second"));
  QCOMPARE(w.collection().albumPhotos().at(1)->caption(), QStringLiteral("second"));
  // Back on page 1 the photo shows its new caption; emptying it empties the tooltip.
  QTest::mouseClick(w.leftCorner(), Qt::LeftButton);
  QCOMPARE(w.collection().albumPhotos().at(1)->toolTip(), QStringLiteral("first day's"));
  QTest::mouseDClick(w.collection().albumPhotos().at(1), Qt::LeftButton, {}, QPoint(10, 10));
  // QTRY_VERIFY waits until the viewer has created its window again.
  QTRY_VERIFY(w.photoViewer().frmPhoto());
  w.photoViewer().frmPhoto()->captionBox()->clear();
  w.photoViewer().frmPhoto()->close();
  QCOMPARE(c.db().selectPhoto(first)->caption, QString());
  QCOMPARE(w.collection().albumPhotos().at(1)->toolTip(), QString());
}

// Album 1 gets a 600 x 400 photo and a 300 x 200 one on a single page.
void TestAlbum::photoWindowLayout() {
  Collection c;
  c.addAlbum(1, "A", QString(), 1);
  c.addPhoto(1, 1, c.image("big.png", 600, 400), c.image("big_small.png", 100, 67), 7000, 1080, "Big");
  c.addPhoto(1, 1, c.image("small.png", 300, 200), c.image("small_small.png", 100, 67), 8680, 1080, "Small");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  // A photo smaller than the window's minimum (480 x 400) gets the minimum, not its own size.
  w.photoViewer().showPhoto(2);
  FrmPhoto* f = w.photoViewer().frmPhoto();
  QVERIFY(QTest::qWaitForWindowExposed(f));
  // The 300 x 200 photo is smaller than the minimum in both directions, so the window takes 480 x
  // 400.
  QCOMPARE(f->size(), QSize(480, 400));
  f->close();
  // After close() the viewer lets go of its window. QTRY_VERIFY waits for that before the next
  // photo is shown.
  QTRY_VERIFY(!w.photoViewer().frmPhoto());
  // Removing the stored setting under this key makes the next window size itself from its photo,
  // not from anything the first window left there.
  fotheron::UserSettings()->remove(FrmPhoto::settingsKey());
  w.photoViewer().showPhoto(1);
  f = w.photoViewer().frmPhoto();
  QVERIFY(QTest::qWaitForWindowExposed(f));
  // 600 x 400 becomes 602 x 402: one pixel of border on each side.
  QCOMPARE(f->pictureSize(), QSize(602, 402));  // the photo inside a thin border
  QCOMPARE(f->width(), f->pictureSize().width());
  QCOMPARE(f->captionBox()->geometry().top(), f->pictureSize().height());
  QCOMPARE(f->captionBox()->width(), f->width());
  // The status line with the date lies under the caption box.
  QCOMPARE(f->statusLine()->geometry().top(), f->captionBox()->geometry().bottom() + 1);
  // The window is exactly the picture, the caption box and the status line stacked top to bottom,
  // with nothing between them.
  QCOMPARE(f->height(), f->pictureSize().height() + f->captionBox()->height() + f->statusLine()->height());
}

// A cover that does not exist and a file that exists but holds text are both reported as missing.
// The grabs check that windows with placeholders still paint.
void TestAlbum::unreadablePicturesShowPlaceholders() {
  Collection c;
  QFile junk(c.path("junk.jpg"));
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  c.addAlbum(1, "Lost cover", c.path("gone.png"), 1);
  c.addAlbum(2, "Junk cover", c.path("junk.jpg"), 1);
  c.addPhoto(1, 1, c.path("gone.jpg"), c.path("gone_small.jpg"), 7000, 1080, "gone");
  Window win(c);
  FrmMain& w = win.w;
  QVERIFY(w.collection().albums().at(1)->coverMissing());
  QVERIFY(w.collection().albums().at(2)->coverMissing());
  QVERIFY(!w.grab().isNull());
  w.albumPages().openAlbum(1);
  QVERIFY(w.openAlbum1()->coverMissing());
  AlbumPhoto* p = w.collection().albumPhotos().at(1);
  QVERIFY(p && p->isVisible());
  QVERIFY(p->thumbnailMissing());
  // The placeholder still takes a nonzero size, so the photo stays visible and can be clicked.
  QVERIFY(p->width() > 0 && p->height() > 0);
  w.photoViewer().showPhoto(1);
  QVERIFY(w.photoViewer().frmPhoto()->photoMissing());
  QVERIFY(!w.photoViewer().frmPhoto()->grab().isNull());
  QVERIFY(!w.grab().isNull());
}

// QTEST_MAIN creates the application object and runs every test slot of TestAlbum.
QTEST_MAIN(TestAlbum)
#include "test_album.moc"
