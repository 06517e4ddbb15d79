// The main window: start-up, new album, captions, wear, the shoebox and PackageToAlbum, driven
// through the real widgets against a real database file.
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/captionbox.h"
#include "elements/focusmark.h"
#include "elements/openalbum.h"
#include "elements/package.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "window/albumpages.h"
#include "window/frmmain.h"
#include "window/shelf.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

// Collects the names of the listed widgets that are currently visible, in the table's fixed order,
// so a test can compare the whole visible set with one QStringList. A visible widget that is not
// in the table is never reported.
QStringList VisibleElements(FrmMain& w) {
  QStringList names;
  // Pairs each widget with the name the tests compare against. The templ() entries are the
  // collection's template elements; they are listed so a test notices if one of them shows.
  const std::pair<QWidget*, const char*> all[] = {
      {w.bookShelf(), "bookShelf"},     {w.cmdNewAlbum(), "cmdNewAlbum"},   {w.command1(), "Command1"},
      {w.cmdAdd(), "cmdAdd"},           {w.shoebox1(), "Shoebox1"},         {w.trashCan(), "TrashCan"},
      {w.openAlbum1(), "OpenAlbum1"},   {w.leftCorner(), "leftCorner"},     {w.rightCorner(), "rightCorner"},
      {w.closeMark(), "Close"},         {w.pageScroll(), "pageScroll"},     {w.shoeboxContents(), "shoeboxContents"},
      {w.shoeboxClose(), "ShoeboxClose"}, {w.collection().albums().templ(), "albumOnShelf(0)"},
      {w.collection().packages().templ(), "package(0)"}, {w.collection().albumPhotos().templ(), "AlbumPhoto(0)"},
      {w.collection().loosePhotos().templ(), "LoosePhoto(0)"}};
  // QWidget::isVisible is true only when the widget and all its ancestors are shown, so a child of
  // a hidden panel counts as not visible.
  for (auto [widget, name] : all)
    if (widget->isVisible()) names << QString::fromLatin1(name);
  return names;
}

// A point on the album's own surface (between its caption box and its slide show).
QPoint AlbumSurface() { return QPoint(40, TwipsToPixels(850)); }

}  // namespace

// Each private slot runs as one test function, and a slot ending in _data feeds rows to the slot
// of the same name. Each test declares its own Collection and Window locals, which are destroyed
// when the function returns.
class TestMainWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void emptyCollectionShowsTheRoomOnly();
  void startUpCounterRules_data();
  void startUpCounterRules();
  void packagesStartHiddenAndCount();
  void newAlbumAndCancel();
  void newAlbumStopsAtTheCounterLimit();
  void captionEditsAreStored();
  void pressesWearAndStore();
  void wearThresholds_data();
  void wearThresholds();
  void shoeboxSquares_data();
  void shoeboxSquares();
  void shoeboxViewOpensAndCloses();
  void packageToAlbum_data();
  void packageToAlbum();
  void exitClosesWithoutWriting();
  void newAlbumsAndPackagesLieApart();
  void secondPackageIntoAOnePageAlbumGoesOnNewPages();
  void keyboardReachesWhatIsSeen();
};

void TestMainWindow::initTestCase() {
  // Passes when the dictionary registers, or when the library file is absent from the build
  // library directory. A build without the library still runs the other tests, while a library
  // that is present but fails to register fails the run.
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  // Runs once before every test function, so all later tests run with the slide-show mode this
  // sets.
  fotheron::test::UseManualSlideShows();
}

// With nothing stored, only the room's fixed furniture shows and both counters are 0. One click on
// New Album, with a chooser that returns a cover, then creates album 1 both in memory and as a row
// in Albums.
void TestMainWindow::emptyCollectionShowsTheRoomOnly() {
  Collection c;
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.windowTitle(), QStringLiteral("The Fotheron"));
  QCOMPARE(w.room()->size(), QSize(1078, 722));
  // The order must match VisibleElements' table, and the open album, its corners, the shoebox
  // panel and all templates must be hidden.
  QCOMPARE(VisibleElements(w), (QStringList{"bookShelf", "cmdNewAlbum", "Command1", "cmdAdd", "Shoebox1", "TrashCan"}));
  QVERIFY(w.findChild<QStatusBar*>()->isVisible());
  QCOMPARE(w.collection().highestAlbumIndex(), 0);
  QCOMPARE(w.collection().highestPackageIndex(), 0);
  QCOMPARE(w.shoebox1()->amount(), 0);
  // Buttons with their texts, tooltips and places.
  QCOMPARE(w.cmdNewAlbum()->text(), QStringLiteral("New Album"));
  QCOMPARE(w.cmdNewAlbum()->toolTip(), QStringLiteral("Click here to add a new photo album"));
  QCOMPARE(w.command1()->toolTip(), QStringLiteral("Click here to close this program"));
  QCOMPARE(w.cmdAdd()->text(), QStringLiteral("New Roll of Film"));
  QCOMPARE(w.cmdAdd()->toolTip(), QStringLiteral("Click here to add a new directory of photos"));
  QCOMPARE(w.cmdNewAlbum()->geometry(), QRect(40, 432, 105, 25));
  QCOMPARE(w.trashCan()->twipsGeometry().left, 3840.0);
  QCOMPARE(w.openAlbum1()->geometry(), QRect(392, 8, 617, 329));

  // Replaces the file dialog with a lambda, so the click needs no user; it returns the path of a
  // 20x20 image that c.image makes.
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return c.image("cover.png", 20, 20); });
  QTest::mouseClick(w.cmdNewAlbum(), Qt::LeftButton);
  QVERIFY(w.collection().albums().at(1));
  // Index is quoted because INDEX is an SQL keyword.
  QCOMPARE(c.scalar("SELECT \"Index\" FROM Albums").toInt(), 1);
}

// The expected counter is not always the largest index added. For 3 then 1 it is 4, one above it,
// while for 1, 2, 5 it is 5.
void TestMainWindow::startUpCounterRules_data() {
  QTest::addColumn<QList<int>>("indexes");
  QTest::addColumn<int>("highest");
  QTest::newRow("3 then 1") << QList<int>{3, 1} << 4;
  QTest::newRow("1, 2, 5 with gaps") << QList<int>{1, 2, 5} << 5;
}

void TestMainWindow::startUpCounterRules() {
  QFETCH(QList<int>, indexes);
  QFETCH(int, highest);
  Collection c;
  // Albums are added in the row's order, each with its own 8x8 cover, so the load order follows
  // the row.
  for (int i : indexes) c.addAlbum(i, QStringLiteral("Album %1").arg(i), c.image(QStringLiteral("c%1.png").arg(i), 8, 8));
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.collection().highestAlbumIndex(), highest);
  // For every index from 1 up to the counter, an album exists exactly when its index was added.
  // For {3, 1} with counter 4, at(2) and at(4) must both be null.
  for (int i = 1; i <= highest; ++i) QCOMPARE(w.collection().albums().at(i) != nullptr, indexes.contains(i));
  for (int i : indexes) {
    AlbumOnShelf* a = w.collection().albums().at(i);
    QVERIFY(a->isVisible());
    QCOMPARE(a->caption(), QStringLiteral("Album %1").arg(i));
    QCOMPARE(a->indexValue(), i);
  }
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return c.image("new.png", 8, 8); });
  w.shelf().newAlbum();
  // The next album takes counter + 1: 5 in the first row and 6 in the second.
  QVERIFY(w.collection().albums().at(highest + 1));
  QCOMPARE(c.count("Albums", QStringLiteral("\"Index\" = %1").arg(highest + 1)), 1);
  // Walks skip the gaps: opening and closing the shoebox and the shutdown touch no missing element.
  w.shoeboxView().toggleShoebox();
  w.shoeboxView().toggleShoebox();
  w.unload();
}

// Packages load hidden while the shoebox is closed. Package 5 has no photos yet still raises the
// counter to 5.
void TestMainWindow::packagesStartHiddenAndCount() {
  Collection c;
  c.addPackage(2, QStringLiteral("Roll A"));
  c.addPackage(5, QStringLiteral("Empty roll"));
  c.addShoeboxPhoto(2, c.path("p1.jpg"), c.path("t1.jpg"), "2026-01-01");
  c.addShoeboxPhoto(2, c.path("p2.jpg"), c.path("t2.jpg"), "2026-01-01");
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.collection().highestPackageIndex(), 5);
  // The amount is 2 for two packages holding two photos. In packageToAlbum, two packages with up
  // to ten photos also give 2, so the amount counts packages.
  QCOMPARE(w.shoebox1()->amount(), 2);
  QVERIFY(!w.collection().packages().at(2)->isVisible());
  QCOMPARE(w.collection().packages().at(2)->caption(), QStringLiteral("Roll A"));
  // The two photos added to package 2 fill its slide show; package 5's slide show stays empty.
  QCOMPARE(w.collection().packages().at(2)->slideShow()->count(), 2);
  QCOMPARE(w.collection().packages().at(5)->slideShow()->count(), 0);
  QCOMPARE(w.collection().packages().at(2)->twipsGeometry().left, 8040.0);
}

void TestMainWindow::newAlbumAndCancel() {
  Collection c;
  Window win(c);
  FrmMain& w = win.w;
  // The chooser's answer starts empty, and an empty answer acts as a cancel: no row, no element,
  // and the counter stays 0.
  QString title, filter;
  QString answer;
  // The lambda records, by reference, the title and filter the shelf asks with, and returns the
  // current answer. Changing answer between clicks therefore changes the outcome of the next
  // click.
  w.shelf().setFileChooser([&](QWidget*, const QString& t, const QString& f) {
    title = t;
    filter = f;
    return answer;
  });
  QTest::mouseClick(w.cmdNewAlbum(), Qt::LeftButton);
  QCOMPARE(title, QStringLiteral("Select new photos or directory"));
  QVERIFY(filter.contains(QStringLiteral("*.jpg")) && filter.contains(QStringLiteral("*.gif")) &&
          filter.contains(QStringLiteral("*.bmp")));
  QCOMPARE(c.count("Albums"), 0);
  QCOMPARE(w.collection().albums().size(), 0);
  QCOMPARE(w.collection().highestAlbumIndex(), 0);

  // The apostrophe in the file name checks that a path with a quote is stored and read back
  // unchanged.
  answer = c.image("beach's cover.png", 30, 20);
  QTest::mouseClick(w.cmdNewAlbum(), Qt::LeftButton);
  AlbumOnShelf* a = w.collection().albums().at(1);
  QVERIFY(a && a->isVisible());
  QCOMPARE(a->coverPicture(), answer);
  QVERIFY(!a->coverMissing());
  QCOMPARE(a->pages(), 1);
  // A new album's caption defaults to the collection's stamp text, both on the element and in its
  // caption box.
  QCOMPARE(a->caption(), w.collection().stamp().text());
  QCOMPARE(a->captionBox()->text(), w.collection().stamp().text());
  QCOMPARE(a->twipsGeometry().left, 720.0);
  QCOMPARE(a->twipsGeometry().top, 3840.0);
  // Reads the row straight from the database, so each stored column is checked against what the
  // element shows.
  auto rows = c.db().selectAlbums();
  QCOMPARE(rows.size(), size_t(1));
  QCOMPARE(rows[0].index, 1);
  QCOMPARE(rows[0].coverPath, answer);
  QCOMPARE(rows[0].caption, w.collection().stamp().text());
  QCOMPARE(rows[0].pages, 1);
  QCOMPARE(rows[0].wear, 0);
  QCOMPARE(rows[0].x, 720.0);
  QCOMPARE(rows[0].y, 3840.0);
}

// Index 32767 is the largest signed 16-bit value. After it, newAlbum adds neither a row nor an
// element and sets a status message instead.
void TestMainWindow::newAlbumStopsAtTheCounterLimit() {
  Collection c;
  c.addAlbum(32767, QStringLiteral("last"), QString());
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.collection().highestAlbumIndex(), 32767);
  // The chooser returns a real image, so the refusal comes from the counter and not from a cancel.
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return c.image("x.png", 8, 8); });
  w.shelf().newAlbum();
  QCOMPARE(c.count("Albums"), 1);
  QCOMPARE(w.collection().albums().size(), 1);
  QVERIFY(!w.statusText().isEmpty());
}

void TestMainWindow::captionEditsAreStored() {
  Collection c;
  c.addAlbum(1, QStringLiteral("Summer"), QString());
  c.addPackage(1, QStringLiteral("Roll"));
  Window win(c);
  FrmMain& w = win.w;
  CaptionBox* box = w.collection().albums().at(1)->captionBox();
  // The cursor is moved to the end so that the typed text is appended to "Summer".
  box->moveCursor(QTextCursor::End);
  QTest::keyClicks(box, QStringLiteral(" at Tom's"));
  QCOMPARE(w.collection().albums().at(1)->caption(), QStringLiteral("Summer at Tom's"));
  // Each keystroke is written through at once; the apostrophe also checks that SQL quoting
  // survives.
  QCOMPARE(c.scalar("SELECT Caption FROM Albums WHERE \"Index\" = 1").toString(), QStringLiteral("Summer at Tom's"));
  QTest::keyClick(box, Qt::Key_Backspace);
  // A single Backspace drops the last character, and the stored caption follows without focus
  // leaving the box.
  QCOMPARE(c.scalar("SELECT Caption FROM Albums WHERE \"Index\" = 1").toString(), QStringLiteral("Summer at Tom'"));

  // Opens the shoebox so the package and its caption box are shown before typing.
  w.shoeboxView().toggleShoebox();
  CaptionBox* pbox = w.collection().packages().at(1)->captionBox();
  // selectAll makes the typed text replace "Roll" entirely; the double and single quotes again
  // test storage quoting.
  pbox->selectAll();
  QTest::keyClicks(pbox, QStringLiteral("\"Rome\" '99"));
  QCOMPARE(c.scalar("SELECT Caption FROM Packages WHERE \"Index\" = 1").toString(), QStringLiteral("\"Rome\" '99"));
}

void TestMainWindow::pressesWearAndStore() {
  Collection c;
  // Album wear starts at 4 and package wear at 9, one below the thresholds 5 and 10 seen in
  // wearThresholds. One press therefore crosses each threshold.
  c.addAlbum(1, QStringLiteral("A"), QString(), 1, 4);
  c.addPackage(1, QStringLiteral("P"), 9);
  Window win(c);
  FrmMain& w = win.w;
  AlbumOnShelf* a = w.collection().albums().at(1);
  QVERIFY(!a->topLeftCornerShown());
  // A right-button press on the surface also counts as wear, and the new value is stored at once.
  QTest::mouseClick(a, Qt::RightButton, {}, AlbumSurface());
  QCOMPARE(a->wear(), 5);
  QVERIFY(a->topLeftCornerShown());
  QCOMPARE(c.scalar("SELECT Wear FROM Albums").toInt(), 5);
  // The caption box is not the album's surface; the slide show is part of it.
  QTest::mouseClick(a->captionBox()->viewport(), Qt::LeftButton);
  QCOMPARE(a->wear(), 5);
  // A click on the slide show adds wear, taking it from 5 to 6.
  QTest::mouseClick(a->slideShow(), Qt::LeftButton);
  QCOMPARE(a->wear(), 6);

  w.shoeboxView().toggleShoebox();
  Package* p = w.collection().packages().at(1);
  // A click on the envelope raises package wear from 9 to 10, which shows the torn corner.
  QTest::mouseClick(p->envelope(), Qt::LeftButton, {}, QPoint(5, 100));
  QCOMPARE(p->wear(), 10);
  QVERIFY(p->tornCornerShown());
  QCOMPARE(c.scalar("SELECT Wear FROM Packages").toInt(), 10);
}

// Rows sit at and around each threshold. Album top-left shows from 5 and top-right from 10;
// package creases show from 5 and the torn corner from 10; the photo's bent corner shows only at
// 11.
void TestMainWindow::wearThresholds_data() {
  QTest::addColumn<int>("wear");
  QTest::addColumn<bool>("albumTopLeft");
  QTest::addColumn<bool>("albumTopRight");
  QTest::addColumn<bool>("packageCreases");
  QTest::addColumn<bool>("packageTorn");
  QTest::addColumn<bool>("photoBent");
  QTest::newRow("0") << 0 << false << false << false << false << false;
  QTest::newRow("4") << 4 << false << false << false << false << false;
  QTest::newRow("5") << 5 << true << false << true << false << false;
  QTest::newRow("9") << 9 << true << false << true << false << false;
  QTest::newRow("10") << 10 << true << true << true << true << false;
  QTest::newRow("11") << 11 << true << true << true << true << true;
}

void TestMainWindow::wearThresholds() {
  QFETCH(int, wear);
  QFETCH(bool, albumTopLeft);
  QFETCH(bool, albumTopRight);
  QFETCH(bool, packageCreases);
  QFETCH(bool, packageTorn);
  QFETCH(bool, photoBent);
  // The elements are built alone, with no window or collection, so only setWear drives their
  // marks.
  AlbumOnShelf album;
  album.setWear(wear);
  QCOMPARE(album.topLeftCornerShown(), albumTopLeft);
  QCOMPARE(album.topRightCornerShown(), albumTopRight);
  Package package;
  package.setWear(wear);
  QCOMPARE(package.creasesShown(), packageCreases);
  QCOMPARE(package.tornCornerShown(), packageTorn);
  AlbumPhoto photo;
  photo.setWear(wear);
  QCOMPARE(photo.bentCornerShown(), photoBent);
  // Drawing with the marks must not fail.
  QVERIFY(!album.grab().isNull() && !package.grab().isNull());
}

// Amounts above 20 are capped at 20 squares; 25 shows 20.
void TestMainWindow::shoeboxSquares_data() {
  QTest::addColumn<int>("amount");
  QTest::addColumn<int>("shown");
  QTest::newRow("0") << 0 << 0;
  QTest::newRow("3") << 3 << 3;
  QTest::newRow("20") << 20 << 20;
  QTest::newRow("25") << 25 << 20;
}

void TestMainWindow::shoeboxSquares() {
  QFETCH(int, amount);
  QFETCH(int, shown);
  Shoebox box;
  box.setAmount(amount);
  QCOMPARE(box.shownSquares(), shown);
  // Checks every square up to kSquares: the first `shown` are visible and the rest hidden. Amount
  // 3, for example, shows squares 0, 1 and 2.
  for (int i = 0; i < Shoebox::kSquares; ++i) QCOMPARE(box.squareShown(i), i < shown);
}

void TestMainWindow::shoeboxViewOpensAndCloses() {
  Collection c;
  // Packages 1 and 3 leave a gap at 2, so showing and hiding must skip the missing slot.
  c.addPackage(1, QStringLiteral("one"));
  c.addPackage(3, QStringLiteral("three"));
  Window win(c);
  FrmMain& w = win.w;
  // The shoebox icon toggles the view: the first click opens it and the second closes it.
  QTest::mouseClick(w.shoebox1(), Qt::LeftButton);
  QVERIFY(w.shoeboxContents()->isVisible());
  QVERIFY(w.shoeboxClose()->isVisible());
  QVERIFY(w.collection().packages().at(1)->isVisible() && w.collection().packages().at(3)->isVisible());
  QTest::mouseClick(w.shoebox1(), Qt::LeftButton);
  QVERIFY(!w.shoeboxContents()->isVisible());
  QVERIFY(!w.collection().packages().at(1)->isVisible() && !w.collection().packages().at(3)->isVisible());
  // The close mark and a click on the panel close it too.
  QTest::mouseClick(w.shoebox1(), Qt::LeftButton);
  QTest::mouseClick(w.shoeboxClose(), Qt::LeftButton);
  QVERIFY(!w.shoeboxContents()->isVisible() && !w.shoeboxClose()->isVisible());
  QTest::mouseClick(w.shoebox1(), Qt::LeftButton);
  // A click on the panel itself at (5, 200) closes it as well.
  QTest::mouseClick(w.shoeboxContents(), Qt::LeftButton, {}, QPoint(5, 200));
  QVERIFY(!w.shoeboxContents()->isVisible());
}

void TestMainWindow::packageToAlbum_data() {
  QTest::addColumn<int>("albumPages");
  QTest::addColumn<int>("photos");
  QTest::addColumn<int>("pagesAfter");
  QTest::addColumn<QList<int>>("photosPerPage");  // from the first page filled
  // photosPerPage counts from the first page filled, and a page holds at most 8 photos. Nine
  // photos give 8 and 1.
  QTest::newRow("9 into 1 page") << 1 << 9 << 2 << QList<int>{8, 1};
  QTest::newRow("9 into 3 pages") << 3 << 9 << 5 << QList<int>{8, 1};
  QTest::newRow("empty into 3 pages") << 3 << 0 << 4 << QList<int>{0};
  // An album with 0 pages gets its photos on page 1 and ends with 1 page.
  QTest::newRow("3 into 0 pages") << 0 << 3 << 1 << QList<int>{3};
}

void TestMainWindow::packageToAlbum() {
  QFETCH(int, albumPages);
  QFETCH(int, photos);
  QFETCH(int, pagesAfter);
  QFETCH(QList<int>, photosPerPage);
  Collection c;
  c.addAlbum(4, QStringLiteral("Target"), QString(), albumPages);
  c.addPackage(2, QStringLiteral("Rome's roll"));
  c.addPackage(3, QStringLiteral("other"));
  // Package 3 and its one photo must survive the move of package 2.
  c.addShoeboxPhoto(3, c.path("other.jpg"), c.path("other_small.jpg"), "2026-02-02");
  for (int k = 0; k < photos; ++k)
    c.addShoeboxPhoto(2, c.path(QStringLiteral("p%1.jpg").arg(k)), c.path(QStringLiteral("t%1.jpg").arg(k)),
                      QStringLiteral("2026-03-%1").arg(k + 1, 2, 10, QLatin1Char('0')));
  Window win(c);
  FrmMain& w = win.w;
  QCOMPARE(w.shoebox1()->amount(), 2);
  QVERIFY(w.collection().packageToAlbum(4, 2));

  // Albums with fewer than 2 pages are filled from page 1; otherwise new pages start after the
  // last one. For 3 pages, filling starts on page 4, and 9 photos give 8 on page 4 and 1 on page
  // 5, for 5 pages in all. An empty package still adds one page, giving 4.
  const int firstPage = albumPages < 2 ? 1 : albumPages + 1;
  for (int k = 0; k < photosPerPage.size(); ++k)
    QCOMPARE(c.count("Photos", QStringLiteral("albumCaption = '4' AND albumpage = %1").arg(firstPage + k)),
             photosPerPage[k]);
  QCOMPARE(c.count("Photos"), photos);
  if (photos > 0) {
    // The first photo on the first filled page is p0, carrying the package's caption, its own date
    // and thumbnail, and the position 7000, 1080 twips.
    auto first = c.db().selectPagePhotos(4, firstPage);
    QCOMPARE(first[0].path, c.path("p0.jpg"));
    QCOMPARE(first[0].x, 7000.0);
    QCOMPARE(first[0].y, 1080.0);
    QCOMPARE(first[0].caption, QStringLiteral("Rome's roll"));
    QCOMPARE(first[0].date, QStringLiteral("2026-03-01"));
    QCOMPARE(first[0].thumbnailPath, c.path("t0.jpg"));
  }
  QCOMPARE(c.scalar("SELECT Pages FROM Albums WHERE \"Index\" = 4").toInt(), pagesAfter);
  QCOMPARE(w.collection().albums().at(4)->pages(), pagesAfter);
  QCOMPARE(w.collection().albums().at(4)->slideShow()->count(), photos);
  // The package row, its shoebox photos and its element are all gone, package 3 is untouched, and
  // the amount drops from 2 to 1.
  QCOMPARE(c.count("Packages", "\"Index\" = 2"), 0);
  QCOMPARE(c.count("ShoeboxPhotos", "\"Index\" = 2"), 0);
  QCOMPARE(c.count("ShoeboxPhotos", "\"Index\" = 3"), 1);
  QVERIFY(!w.collection().packages().at(2));
  QCOMPARE(w.shoebox1()->amount(), 1);
  // Missing album or package: nothing happens.
  QVERIFY(!w.collection().packageToAlbum(9, 3));
  QVERIFY(!w.collection().packageToAlbum(4, 2));
  QCOMPARE(c.count("ShoeboxPhotos", "\"Index\" = 3"), 1);
}

void TestMainWindow::exitClosesWithoutWriting() {
  Collection c;
  c.addAlbum(1, QStringLiteral("A"), QString());
  Window win(c);
  FrmMain& w = win.w;
  // Command1 hides the window, closes the database and empties the albums, while the stored
  // caption stays "A".
  QTest::mouseClick(w.command1(), Qt::LeftButton);
  QVERIFY(!w.isVisible());
  QVERIFY(!c.db().isOpen());
  QCOMPARE(w.collection().albums().size(), 0);
  QCOMPARE(c.scalar("SELECT Caption FROM Albums").toString(), QStringLiteral("A"));
}

// New albums and packages are put where they cover no other one (the open album's shelf place
// included), then in a cascade whose every step shows a corner of its own; each lies where its
// row says.
void TestMainWindow::newAlbumsAndPackagesLieApart() {
  // One stored album plus seven new ones gives albums 1 to 8; seven new packages give packages 1
  // to 7.
  Collection c;
  c.addAlbum(1, QStringLiteral("Open"), QString());
  Window win(c);
  FrmMain& w = win.w;
  PhotoCollection& col = w.collection();
  w.albumPages().openAlbum(1);  // hidden, its shelf place kept for it
  const QString cover = c.image("cover.png", 20, 20);
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return cover; });
  for (int k = 0; k < 7; ++k) w.shelf().newAlbum();
  for (int k = 0; k < 7; ++k) QVERIFY(col.newPackage(c.path(QStringLiteral("roll%1").arg(k))));

  // The strict comparisons mean rectangles that only touch do not overlap: with a.left 0, width
  // 100 and b.left 100, the test 100 < 100 fails.
  auto overlap = [](const TwipsRect& a, const TwipsRect& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
  };
  // Every element must lie inside the client area. The first `apart` elements must cover none
  // before them, and every element must have a top-left different from all earlier ones.
  auto check = [&](const std::vector<Element*>& made, int apart, const QString& table) {
    for (size_t i = 0; i < made.size(); ++i) {
      const TwipsRect r = made[i]->twipsGeometry();
      QVERIFY2(r.left >= 0 && r.top >= 0 && r.left + r.width <= FrmMain::kClientWidth &&
                   r.top + r.height <= FrmMain::kClientHeight,
               qPrintable(table));
      for (size_t j = 0; j < i; ++j) {
        const TwipsRect o = made[j]->twipsGeometry();
        // With apart 6, indexes 0 to 5 (the open album and five new ones) must not overlap; 6 and
        // 7 may overlap but must not share a corner.
        if (int(i) < apart) QVERIFY2(!overlap(r, o), qPrintable(QStringLiteral("%1 %2 covers %3").arg(table).arg(i).arg(j)));
        QVERIFY2(r.left != o.left || r.top != o.top, qPrintable(QStringLiteral("%1 %2 on %3").arg(table).arg(i).arg(j)));
      }
    }
  };
  std::vector<Element*> albums, packages;
  for (int i = 1; i <= 8; ++i) albums.push_back(col.albums().at(i));
  for (int i = 1; i <= 7; ++i) packages.push_back(col.packages().at(i));
  // The open album and five new ones find free places; two more cascade.
  check(albums, 6, QStringLiteral("album"));
  check(packages, 5, QStringLiteral("package"));
  // SQLite's || joins the two stored coordinates as text, which must match leftTw and topTw
  // printed with one decimal. Album 1 is skipped because it was stored by the fixture, not placed
  // by newAlbum.
  for (int i = 2; i <= 8; ++i)
    QCOMPARE(c.scalar(QStringLiteral("SELECT XLocation || ',' || YLocation FROM Albums WHERE \"Index\" = %1").arg(i)).toString(),
             QStringLiteral("%1,%2").arg(col.albums().at(i)->leftTw(), 0, 'f', 1).arg(col.albums().at(i)->topTw(), 0, 'f', 1));
  for (int i = 1; i <= 7; ++i)
    QCOMPARE(c.scalar(QStringLiteral("SELECT XLocation || ',' || YLocation FROM Packages WHERE \"Index\" = %1").arg(i)).toString(),
             QStringLiteral("%1,%2").arg(col.packages().at(i)->leftTw(), 0, 'f', 1).arg(col.packages().at(i)->topTw(), 0, 'f', 1));
  // New packages do not cover the shoebox view's close mark.
  for (Element* p : packages) QVERIFY(!overlap(p->twipsGeometry(), w.shoeboxClose()->twipsGeometry()));
}

// Fault: a second package put into a one-page album landed on the first package's photos.
void TestMainWindow::secondPackageIntoAOnePageAlbumGoesOnNewPages() {
  Collection c;
  // A one-page album receives package 1 (5 photos) and then package 2 (3 photos).
  c.addAlbum(4, QStringLiteral("Target"), QString(), 1);
  c.addPackage(1, QStringLiteral("first"));
  c.addPackage(2, QStringLiteral("second"));
  for (int k = 0; k < 5; ++k) c.addShoeboxPhoto(1, c.path(QStringLiteral("a%1.jpg").arg(k)), c.path("t.jpg"), "2026-01-01");
  for (int k = 0; k < 3; ++k) c.addShoeboxPhoto(2, c.path(QStringLiteral("b%1.jpg").arg(k)), c.path("t.jpg"), "2026-01-02");
  Window win(c);
  FrmMain& w = win.w;
  // With album 4 open and on its page, the moved photos are counted on the shown page immediately.
  w.albumPages().openAlbum(4);
  QVERIFY(w.collection().packageToAlbum(4, 1));
  QCOMPARE(w.collection().albumPhotoCount(), 5);  // the shown page shows them at once
  QVERIFY(w.collection().packageToAlbum(4, 2));
  // group_concat joins page:count pairs in page order. "1:5 2:3" means the second package started
  // a new page.
  QCOMPARE(c.scalar("SELECT group_concat(p || ':' || n, ' ') FROM (SELECT albumpage AS p, COUNT(*) AS n FROM Photos "
                    "WHERE albumCaption = '4' GROUP BY albumpage ORDER BY albumpage)").toString(),
           QStringLiteral("1:5 2:3"));
  // In LIKE, _ matches exactly one character, so '%b_.jpg' picks b0 to b2.
  QCOMPARE(c.count("Photos", "albumpage = 2 AND Path LIKE '%b_.jpg'"), 3);
  QCOMPARE(c.count("Photos", "albumpage = 1 AND Path LIKE '%b_.jpg'"), 0);
  // No two photos of a page on one place.
  QCOMPARE(c.scalar("SELECT COUNT(*) FROM (SELECT 1 FROM Photos GROUP BY albumpage, XLocation, YLocation "
                    "HAVING COUNT(*) > 1)").toInt(), 0);
  QCOMPARE(c.scalar("SELECT Pages FROM Albums").toInt(), 2);
  // The open album counts the new page: its corner turns to it.
  QCOMPARE(w.openAlbum1()->pages(), 2);
  // Page 1 of 2 is shown, so the right corner offers the next page.
  QVERIFY(w.rightCorner()->isVisible());
  w.albumPages().nextPage();
  // After nextPage, the count covers only page 2's three photos.
  QCOMPARE(w.collection().albumPhotoCount(), 3);
}

// Tab reaches only what is seen, shows where it is, and the keys do the main jobs: Return opens
// the album with the keyboard, puts the package with it into the open album; Ctrl+B opens and
// closes the shoebox.
void TestMainWindow::keyboardReachesWhatIsSeen() {
  Collection c;
  c.addAlbum(1, QStringLiteral("One"), QString());
  c.addAlbum(2, QStringLiteral("Two"), QString());
  c.addPackage(1, QStringLiteral("under"));
  // Both packages sit at the same place, so the later one hides the earlier.
  c.addPackage(2, QStringLiteral("over"));  // at the same place, loaded later: on top
  c.addShoeboxPhoto(1, c.path("u.jpg"), c.image("t.png", 40, 30), "2026-01-01");
  Window win(c);
  FrmMain& w = win.w;
  PhotoCollection& col = w.collection();
  // Key events and QApplication::focusWidget need the window to be active, so the test waits for
  // activation before typing.
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QWidget* room = w.room();
  // A widget's index among room's children is its stacking order; raise() moves a widget to the
  // end of that list, so a higher index is on top.
  auto stackPlace = [room](QWidget* e) { return room->children().indexOf(e); };
  // Looks only for a FocusMark that is a direct child, so a mark inside a caption box does not
  // count for its package.
  auto markShown = [](QWidget* e) {
    FocusMark* m = e->findChild<FocusMark*>(QString(), Qt::FindDirectChildrenOnly);
    return m && m->shown() && m->isVisible();
  };

  // Ctrl+B opens the shoebox.
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  QVERIFY(w.shoeboxView().isOpen());
  Package* under = col.packages().at(1);
  Package* over = col.packages().at(2);
  QVERIFY(stackPlace(under) < stackPlace(over));

  // Tab around the window: every stop is shown and seen, and a caption box that takes the
  // keyboard brings its package up over the one that hid it.
  col.albums().at(1)->setFocus(Qt::TabFocusReason);
  QVERIFY(markShown(col.albums().at(1)));
  QVERIFY(!markShown(col.albums().at(2)));
  bool reachedUnder = false;
  // At most 40 Tabs, so the loop ends even if the caption box is never reached; every stop must be
  // visible.
  for (int k = 0; k < 40 && !reachedUnder; ++k) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    QVERIFY(f && f->isVisible());
    reachedUnder = f == under->captionBox();
  }
  QVERIFY(reachedUnder);
  // Giving focus to the hidden package's caption box lifts that package above the other.
  QVERIFY(stackPlace(under) > stackPlace(over));
  QVERIFY(markShown(under));
  QTest::keyClicks(under->captionBox(), QStringLiteral("!"));
  QVERIFY(under->caption().contains(QLatin1Char('!')));
  // The typed "!" is stored at once, so the row matches the element's caption.
  QCOMPARE(c.scalar("SELECT Caption FROM Packages WHERE \"Index\" = 1").toString(), under->caption());

  // Return on an album opens it.
  col.albums().at(2)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(col.albums().at(2), Qt::Key_Return);
  QVERIFY(col.albumOpen());
  QCOMPARE(col.openAlbumIndex(), 2);
  // Return on a package puts it into the open album.
  under->setFocus(Qt::TabFocusReason);
  QVERIFY(markShown(under));
  QTest::keyClick(under, Qt::Key_Return);
  // Return moved package 1 into album 2: its element is gone, and its one photo now belongs to
  // album 2 and is shown on the open page.
  QVERIFY(!col.packages().at(1));
  QCOMPARE(c.count("Photos", "albumCaption = '2'"), 1);
  QCOMPARE(col.albumPhotoCount(), 1);
  // Ctrl+B closes the shoebox again.
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  // The same shortcut closes the shoebox, so Ctrl+B toggles the view.
  QVERIFY(!w.shoeboxView().isOpen());
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
