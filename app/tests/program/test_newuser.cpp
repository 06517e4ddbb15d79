// The room as a new user finds it: faults found by trying the program with the mouse and the
// keyboard, each driven through the window's real event path (press, release, press, release,
// with the double click the platform makes of them), and the window at other sizes.
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/captionbox.h"
#include "elements/openalbum.h"
#include "elements/package.h"
#include "elements/picturelist.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "program/autoregister.h"
#include "program/commandline.h"
#include "viewer/frmphoto.h"
#include "viewer/photoviewer.h"
#include "window/albumpages.h"
#include "window/dragdrop.h"
#include "window/frmmain.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

QPoint AlbumSurface() { return QPoint(40, TwipsToPixels(850)); }

QPoint At(FrmMain& w, QWidget* widget, QPoint local) { return widget->mapTo(&w, local); }

// A double click as the platform delivers it: press, release, press, release close together,
// which Qt turns into press, release, press, double click, release.
void RealDoubleClick(FrmMain& w, QWidget* widget, QPoint local) {
  QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, At(w, widget, local));
}

void RealClick(FrmMain& w, QWidget* widget, QPoint local) {
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, At(w, widget, local));
}

}  // namespace

class TestNewUser : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void pageScrollBarCanBeReachedAndUsed();
  void doubleClickIsOneClickAndOneDoubleClick();
  void openingAnAlbumTakesTheKeyboard();
  void slideShowStopsMovesToo();
  void longCaptionsShowAnEllipsis();
  void readOnlyDatabaseIsSaidAndNothingShownIsUnsaved();
  void writeProtectedFileIsFoundReadOnly();
  void unregisteredComponentsAreSaid();
  void roomScalesWithTheWindow();
  void dragAtAnotherScaleStoresTheSameTwips();
  void keyboard();
  void wheelTurnsPages();
  void photoWindowIsCentredAndNamesAMissingFile();
  void firstStartRegistersTheServersBeside();
  void installedProgramKeepsItsDatabaseWithTheUser_data();
  void installedProgramKeepsItsDatabaseWithTheUser();
  void anotherUsersDatabaseLeavesThisUserOneOfTheirOwn();
};

void TestNewUser::initTestCase() {
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  fotheron::test::UseManualSlideShows();
}

// Fault: the open-album panel lay over the scroll bar, so clicks on it did nothing.
void TestNewUser::pageScrollBarCanBeReachedAndUsed() {
  Collection c;
  c.addAlbum(1, "Three pages", QString(), 3);
  Window win(c);
  FrmMain& w = win.w;
  RealDoubleClick(w, w.collection().albums().at(1), AlbumSurface());
  QVERIFY(w.openAlbum1()->isVisible());
  QScrollBar* bar = w.pageScroll();
  QVERIFY(bar->isVisible());
  const QPoint mid = bar->geometry().center();
  QWidget* under = w.room()->childAt(mid);
  QVERIFY2(under == bar || bar->isAncestorOf(under), "the scroll bar is covered");
  // A click on its right arrow turns to page 2.
  RealClick(w, bar, QPoint(bar->width() - 4, bar->height() / 2));
  QCOMPARE(bar->value(), 2);
  QCOMPARE(w.collection().currentPage(), 2);
}

// Fault: the release that ends a double click was taken as a second click.
void TestNewUser::doubleClickIsOneClickAndOneDoubleClick() {
  Collection c;
  c.addAlbum(1, "Three pages", QString(), 3);
  Window win(c);
  FrmMain& w = win.w;

  QSignalSpy clicks(w.shoebox1(), &Element::clicked);
  QSignalSpy doubles(w.shoebox1(), &Element::doubleClicked);
  RealDoubleClick(w, w.shoebox1(), QPoint(20, 40));
  QCOMPARE(clicks.count(), 1);
  QCOMPARE(doubles.count(), 1);
  QVERIFY(w.shoeboxContents()->isVisible());  // opened once, not opened and closed again

  w.albumPages().openAlbum(1);
  RealDoubleClick(w, w.rightCorner(), QPoint(10, 10));
  QCOMPARE(w.collection().currentPage(), 2);  // one page, not two
  QCOMPARE(w.pageScroll()->value(), 2);
}

// Fault: after opening an album the keyboard stayed in another album's caption box.
void TestNewUser::openingAnAlbumTakesTheKeyboard() {
  Collection c;
  c.addAlbum(1, "Open me", QString(), 3);
  c.addAlbum(2, "Keep me", QString());
  Window win(c);
  FrmMain& w = win.w;
  w.activateWindow();
  CaptionBox* other = w.collection().albums().at(2)->captionBox();
  RealClick(w, other, QPoint(10, 10));
  QCOMPARE(QApplication::focusWidget(), other);

  RealDoubleClick(w, w.collection().albums().at(1), AlbumSurface());
  QCOMPARE(QApplication::focusWidget(), w.openAlbum1());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xy"));
  QCOMPARE(c.scalar("SELECT Caption FROM Albums WHERE \"Index\" = 2").toString(), QStringLiteral("Keep me"));
  QCOMPARE(other->text(), QStringLiteral("Keep me"));
  // Page keys work at once.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
  QCOMPARE(w.collection().currentPage(), 2);
}

// Fault: the slide show stopped presses and releases but let moves through to the album. Then
// fault: an album moved only by its margins and a package only by the thin frame around its
// slide show. Now press, moves and release over the slide show all belong to the album or
// package that carries it, which the user grabs there like anywhere else on it; the caption box
// keeps its clicks.
void TestNewUser::slideShowStopsMovesToo() {
  Collection c;
  c.addAlbum(1, "A", QString());
  c.addPackage(1, "P");
  Window win(c);
  FrmMain& w = win.w;
  w.shoeboxView().toggleShoebox();
  struct Case {
    Element* element;
    QWidget* grabbed;
    QPoint at;
  };
  AlbumOnShelf* a = w.collection().albums().at(1);
  Package* p = w.collection().packages().at(1);
  const Case cases[] = {
      {a, a->slideShow(), QPoint(20, 20)},
      {a, a->slideShow(), QPoint(a->slideShow()->width() - 4, a->slideShow()->height() - 4)},
      {p, p->slideShow(), QPoint(20, 20)},
      {p, p->slideShow(), p->slideShow()->rect().center()},
  };
  for (const Case& k : cases) {
    const TwipsRect before = k.element->twipsGeometry();
    QSignalSpy downs(k.element, &Element::mouseDown);
    QSignalSpy ups(k.element, &Element::mouseUp);
    const QPoint start = At(w, k.grabbed, k.at);
    QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, start);
    for (int s = 1; s <= 3; ++s) {
      QTest::mouseMove(w.windowHandle(), start + QPoint(10 * s, 6 * s));
      w.dragDrop().mover().stepMove();
    }
    QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, start + QPoint(30, 18));
    QCOMPARE(downs.count(), 1);
    QCOMPARE(ups.count(), 1);
    QCOMPARE(k.element->twipsGeometry().left, before.left + 30 * 15);
    QCOMPARE(k.element->twipsGeometry().top, before.top + 18 * 15);
    QVERIFY(!w.movingTimer()->isActive());
  }
  // A press in the caption box is the box's own: it takes the keyboard and moves nothing.
  QSignalSpy downs(a, &Element::mouseDown);
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, At(w, a->captionBox(), QPoint(10, 10)));
  QCOMPARE(downs.count(), 0);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(a->captionBox()));
}

// Fault: captions that did not fit were cut with no sign.
void TestNewUser::longCaptionsShowAnEllipsis() {
  const QString longText = QStringLiteral("Summer holidays at the seaside with the whole family, grandparents included");
  Collection c;
  c.addAlbum(1, longText, QString());
  c.addAlbum(2, "Short", QString());
  Window win(c);
  FrmMain& w = win.w;
  CaptionBox* box = w.collection().albums().at(1)->captionBox();
  QVERIFY(box->isCut());
  QVERIFY(box->shownText().endsWith(QChar(0x2026)));
  QVERIFY(longText.startsWith(box->shownText().chopped(1).trimmed()));
  QCOMPARE(box->toolTip(), longText);
  QCOMPARE(box->text(), longText);
  QCOMPARE(w.collection().albums().at(1)->caption(), longText);
  CaptionBox* shortBox = w.collection().albums().at(2)->captionBox();
  QVERIFY(!shortBox->isCut());
  QCOMPARE(shortBox->shownText(), QStringLiteral("Short"));
  QVERIFY(shortBox->toolTip().isEmpty());

  // Editing shows the whole text; leaving the box cuts it again; the stored text is whole.
  w.activateWindow();
  box->setFocus();
  QCOMPARE(box->shownText(), longText);
  QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(box, QStringLiteral(" too"));
  shortBox->setFocus();
  QVERIFY(box->isCut());
  QCOMPARE(c.scalar("SELECT Caption FROM Albums WHERE \"Index\" = 1").toString(), longText + " too");

  // The fitting rule itself: nothing is cut from a text that fits.
  QFont f;
  f.setPixelSize(11);
  QCOMPARE(CaptionBox::Fit(QStringLiteral("a b"), f, 200, 1), QStringLiteral("a b"));
  const QString cut = CaptionBox::Fit(longText, f, 80, 2);
  QVERIFY(cut.endsWith(QChar(0x2026)) && cut.size() < longText.size());
}

// Fault: with a read-only database, caption edits showed text that was not saved.
void TestNewUser::readOnlyDatabaseIsSaidAndNothingShownIsUnsaved() {
  Collection c;
  c.addAlbum(1, "Stored", QString(), 1, 2);
  c.addAlbum(2, "Other", QString());
  c.addPhoto(2, 1, c.path("p.jpg"), c.image("t.png", 40, 40), 7000, 1080, "kept");
  c.db().close();
  AlbumDatabase db;
  QVERIFY(db.openReadOnly(c.dbPath()));
  QVERIFY(db.isReadOnly());
  FrmMain w(&db);
  QVERIFY(w.load());
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY2(w.statusText().contains(QStringLiteral("read-only")), qPrintable(w.statusText()));

  AlbumOnShelf* a = w.collection().albums().at(1);
  w.activateWindow();
  a->captionBox()->setFocus();
  QTest::keyClicks(a->captionBox(), QStringLiteral("xyz"));
  QCOMPARE(a->caption(), QStringLiteral("Stored"));
  QCOMPARE(a->captionBox()->text(), QStringLiteral("Stored"));
  QVERIFY(w.statusText().startsWith(QStringLiteral("Database error")));

  // A press does not show wear that was not kept, and a drop puts the album back.
  const QPoint start = At(w, a, AlbumSurface());
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, start);
  QCOMPARE(a->wear(), 2);
  for (int k = 1; k <= 3; ++k) {
    QTest::mouseMove(w.windowHandle(), start + QPoint(60 * k, -20 * k));
    w.dragDrop().mover().stepMove();
  }
  QVERIFY(a->twipsGeometry().left != 720.0);
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, start + QPoint(180, -60));
  QCOMPARE(a->twipsGeometry().left, 720.0);
  QCOMPARE(a->twipsGeometry().top, 3840.0);
  QVERIFY(w.statusText().startsWith(QStringLiteral("Database error")));
  // Thrown at the trash, it stays.
  const QPoint trash = w.trashCan()->mapTo(&w, w.trashCan()->rect().center());
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, start);
  QTest::mouseMove(w.windowHandle(), trash);
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, trash);
  QVERIFY(w.collection().albums().at(1));
  QCOMPARE(a->twipsGeometry().left, 720.0);
  // A photo taken out of its album stays in it: no loose photo without the row gone.
  w.albumPages().openAlbum(2);
  AlbumPhoto* p = w.collection().albumPhotos().at(1);
  const QPoint from = At(w, p, QPoint(5, 5));
  const QPoint floor = w.room()->mapTo(&w, QPoint(200, 500));
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, from);
  QTest::mouseMove(w.windowHandle(), floor);
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, floor);
  QCOMPARE(w.collection().loosePhotoCount(), 0);
  QVERIFY(p->isVisible());
  QCOMPARE(QPointF(p->leftTw(), p->topTw()), QPointF(7000, 1080));
  QCOMPARE(w.collection().albums().at(2)->slideShow()->count(), 1);
  w.unload();
  QCOMPARE(c.scalar("SELECT COUNT(*) || ':' || group_concat(Caption) FROM Albums").toString(),
           QStringLiteral("2:Stored,Other"));
  QCOMPARE(c.count("Photos"), 1);
}

void TestNewUser::writeProtectedFileIsFoundReadOnly() {
  if (geteuid() == 0) QSKIP("the superuser writes write-protected files");
  Collection c;
  c.addAlbum(1, "A", QString());
  c.db().close();
  QFile::setPermissions(c.dbPath(), QFile::ReadOwner);
  QFile::setPermissions(QFileInfo(c.dbPath()).absolutePath(), QFile::ReadOwner | QFile::ExeOwner);
  AlbumDatabase db;
  const bool opened = db.open(c.dbPath());
  const bool readOnly = db.isReadOnly();
  QFile::setPermissions(QFileInfo(c.dbPath()).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QVERIFY(opened);
  QVERIFY(readOnly);
}

// Fault: without registered components the program quietly used a stand-in list.
void TestNewUser::unregisteredComponentsAreSaid() {
  const QByteArray saved = qgetenv("ORIN_REGISTRY");
  QTemporaryDir empty;
  qputenv("ORIN_REGISTRY", QFile::encodeName(empty.filePath(QStringLiteral("registry"))));
  Collection c;
  c.addAlbum(1, "A", QString());
  {
    Window win(c);
    QVERIFY2(win.w.statusText().contains(QStringLiteral("not registered")), qPrintable(win.w.statusText()));
  }
  qputenv("ORIN_REGISTRY", saved);
  if (QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so"))) {
    Window win(c);
    QVERIFY2(!win.w.statusText().contains(QStringLiteral("not registered")), qPrintable(win.w.statusText()));
  }
}

// The room keeps its proportions, centred, at any window size; places stay in twips.
void TestNewUser::roomScalesWithTheWindow() {
  Collection c;
  c.addAlbum(1, "A", c.image("cover.png", 20, 20));
  Window win(c);
  FrmMain& w = win.w;
  const QSize design = w.room()->size();
  QCOMPARE(design, QSize(1078, 722));
  const QSize chrome = w.size() - w.centralWidget()->size();
  w.resize(QSize(2156 + 200, 1444) + chrome);  // twice as high, wider than that
  QTRY_COMPARE(w.room()->size(), QSize(2156, 1444));
  QCOMPARE(w.room()->x(), 100);  // centred in the wider window
  AlbumOnShelf* a = w.collection().albums().at(1);
  QCOMPARE(a->geometry(), QRect(96, 512, 194, 322));
  QCOMPARE(a->twipsGeometry().left, 720.0);
  QCOMPARE(a->captionBox()->geometry(), QRect(16, 16, 162, 82));
  QCOMPARE(a->captionBox()->font().pixelSize(), 22);
  QCOMPARE(w.cmdNewAlbum()->geometry(), QRect(80, 864, 210, 50));
  // The status bar stays along the window's bottom edge.
  QCOMPARE(w.statusBar()->geometry().bottom(), w.height() - 1);
  QVERIFY(w.statusBar()->isVisible());

  w.resize(QSize(600, 400) + chrome);  // smaller than designed, and narrower
  const double s = std::min(600.0 / 1078, 400.0 / 722);
  QTRY_COMPARE(w.room()->size(), QSize(qRound(1078 * s), qRound(722 * s)));
  QCOMPARE(a->twipsGeometry().left, 720.0);
}

void TestNewUser::dragAtAnotherScaleStoresTheSameTwips() {
  Collection c;
  c.addAlbum(1, "A", QString());
  Window win(c);
  FrmMain& w = win.w;
  const QSize chrome = w.size() - w.centralWidget()->size();
  w.resize(QSize(2156, 1444) + chrome);
  QTRY_COMPARE(w.room()->size(), QSize(2156, 1444));
  AlbumOnShelf* a = w.collection().albums().at(1);
  // Grabbed 600, 855 twips from its corner (80, 114 pixels at twice the size).
  const QPoint start = At(w, a, QPoint(80, 114));
  const QPoint end = w.room()->mapTo(&w, QPoint(8000 * 2 / 15, 3000 * 2 / 15));
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, start);
  QTest::mouseMove(w.windowHandle(), end);
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, end);
  QCOMPARE(c.scalar("SELECT XLocation || ',' || YLocation FROM Albums").toString(),
           QStringLiteral("7395.0,2145.0"));
  // Over the trash can at this size too.
  const QPoint trash = w.trashCan()->mapTo(&w, w.trashCan()->rect().center());
  QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, At(w, a, QPoint(80, 114)));
  QTest::mouseMove(w.windowHandle(), trash);
  QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, trash);
  QCOMPARE(c.count("Albums"), 0);
}

void TestNewUser::keyboard() {
  Collection c;
  c.addAlbum(1, "Five", QString(), 5);
  Window win(c);
  FrmMain& w = win.w;
  w.activateWindow();
  w.albumPages().openAlbum(1);
  QWidget* focus = QApplication::focusWidget();
  QCOMPARE(focus, w.openAlbum1());
  QTest::keyClick(focus, Qt::Key_End);
  QCOMPARE(w.collection().currentPage(), 5);
  QVERIFY(!w.rightCorner()->isVisible());
  QTest::keyClick(focus, Qt::Key_PageUp);
  QCOMPARE(w.collection().currentPage(), 4);
  QTest::keyClick(focus, Qt::Key_Home);
  QCOMPARE(w.collection().currentPage(), 1);
  QCOMPARE(w.pageScroll()->value(), 1);
  QTest::keyClick(focus, Qt::Key_Right);
  QCOMPARE(w.collection().currentPage(), 2);

  // Alt+F opens the File menu.
  QMenu* file = w.menuBar()->findChildren<QMenu*>().value(0);
  QVERIFY(file);
  QCOMPARE(file->title().remove(QLatin1Char('&')), QStringLiteral("File"));
  QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(file->isVisible());
  QTest::keyClick(file, Qt::Key_Escape);
  QTRY_VERIFY(!file->isVisible());
  // Ctrl+Q quits like Exit.
  QCOMPARE(w.exitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  w.activateWindow();
  QTRY_VERIFY(w.isActiveWindow());
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  QTRY_VERIFY(!w.isVisible());
}

void TestNewUser::wheelTurnsPages() {
  Collection c;
  c.addAlbum(1, "Three", QString(), 3);
  c.addPhoto(1, 1, c.path("p.jpg"), c.image("t.png", 40, 40), 7000, 1080);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  // The wheel over an element goes to the element, and on to the room when the element leaves
  // it, as Qt passes unaccepted wheel events to the parent.
  auto wheel = [&](QWidget* target, QPoint local, int delta) {
    QWheelEvent e(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
    if (e.isAccepted() && target != w.room()) return;
    const QPointF room = target->mapTo(w.room(), QPointF(local));
    QWheelEvent up(room, QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.room(), &up);
  };
  wheel(w.openAlbum1(), QPoint(300, 150), -120);
  QCOMPARE(w.collection().currentPage(), 2);
  wheel(w.openAlbum1(), QPoint(300, 150), -60);  // half a notch does nothing yet
  QCOMPARE(w.collection().currentPage(), 2);
  wheel(w.openAlbum1(), QPoint(300, 150), -60);
  QCOMPARE(w.collection().currentPage(), 3);
  wheel(w.openAlbum1(), QPoint(300, 150), 240);
  QCOMPARE(w.collection().currentPage(), 1);
  // Over a photo lying on the page too.
  wheel(w.collection().albumPhotos().at(1), QPoint(5, 5), -120);
  QCOMPARE(w.collection().currentPage(), 2);
  // Over the shelf it does nothing.
  wheel(w.bookShelf(), QPoint(50, 50), -120);
  QCOMPARE(w.collection().currentPage(), 2);
}

void TestNewUser::photoWindowIsCentredAndNamesAMissingFile() {
  Collection c;
  c.addAlbum(1, "A", QString());
  c.addPhoto(1, 1, c.path("gone.jpg"), c.image("t.png", 40, 40), 7000, 1080, "lost");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  RealDoubleClick(w, w.collection().albumPhotos().at(1), QPoint(5, 5));
  FrmPhoto* photo = w.photoViewer().frmPhoto();
  QVERIFY(photo && photo->isVisible());
  QVERIFY(photo->photoMissing());
  QVERIFY(photo->missingText().contains(c.path("gone.jpg")));
  const QPoint offset = photo->geometry().center() - w.frameGeometry().center();
  QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
  // Escape closes it and stores the caption, as closing does.
  photo->captionBox()->setText(QStringLiteral("found"));
  QTest::keyClick(photo, Qt::Key_Escape);
  QTRY_VERIFY(!w.photoViewer().frmPhoto());
  QCOMPARE(c.scalar("SELECT Caption FROM Photos").toString(), QStringLiteral("found"));
}

void TestNewUser::firstStartRegistersTheServersBeside() {
  const QString bin = QFileInfo(QStringLiteral(FOTHERON_BIN)).absolutePath();
  QVERIFY(ServerFolders(bin).contains(QDir::cleanPath(bin + QStringLiteral("/../lib"))));
  if (!QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so"))) QSKIP("the dictionary server is not built");
  const QByteArray saved = qgetenv("ORIN_REGISTRY");
  QTemporaryDir fresh;
  const QString registry = fresh.filePath(QStringLiteral("registry"));
  qputenv("ORIN_REGISTRY", QFile::encodeName(registry));
  QString why;
  const bool before = PictureList::dictionaryAvailable(&why);
  const AutoRegistration first = RegisterMissingServers(bin);
  const bool after = PictureList::dictionaryAvailable(&why);
  const AutoRegistration second = RegisterMissingServers(bin);
  qputenv("ORIN_REGISTRY", saved);
  QVERIFY(!before);
  QVERIFY2(first.failed.isEmpty(), qPrintable(first.failed.join('\n')));
  QVERIFY(first.registered.join(' ').contains(QStringLiteral("liborindict.so")));
  QVERIFY(QFile::exists(registry));
  QVERIFY2(after, qPrintable(why));
  // Once registered and working, nothing is registered again.
  QVERIFY(second.registered.isEmpty());
}

void TestNewUser::installedProgramKeepsItsDatabaseWithTheUser_data() {
  QTest::addColumn<bool>("programDirWritable");
  QTest::addColumn<bool>("databaseBeside");
  QTest::addColumn<bool>("expectBeside");
  QTest::newRow("a build or a copy in a folder of the user's") << true << false << true;
  QTest::newRow("installed, first start") << false << false << false;
  // A database there that the user may not write is not theirs (the superuser may write it).
  QTest::newRow("installed beside a database the user may not write") << false << true << (geteuid() == 0);
}

void TestNewUser::installedProgramKeepsItsDatabaseWithTheUser() {
  QFETCH(bool, programDirWritable);
  QFETCH(bool, databaseBeside);
  QFETCH(bool, expectBeside);
  QTemporaryDir dir;
  const QString bin = dir.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  if (databaseBeside) QFile(bin + QStringLiteral("/Fotheron.mdb")).open(QIODevice::WriteOnly);
  // The superuser may write anywhere, so a folder that does not exist stands for one the
  // program may not write.
  const QString programDir = programDirWritable ? bin : (databaseBeside ? bin : dir.filePath(QStringLiteral("usr/bin")));
  if (!programDirWritable && databaseBeside) QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner);
  const QString user = dir.filePath(QStringLiteral("user"));
  const CommandLine cl = CommandLine::parse({QStringLiteral("fotheron")}, programDir, QString(), user);
  QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QCOMPARE(cl.database, expectBeside ? QDir(programDir).filePath(QStringLiteral("Fotheron.mdb"))
                                     : QDir(user).filePath(QStringLiteral("Fotheron.mdb")));
  // An explicit choice always wins.
  QCOMPARE(CommandLine::parse({QStringLiteral("fotheron")}, programDir, QStringLiteral("/x.mdb"), user).database,
           QStringLiteral("/x.mdb"));
}

// Fault: after the superuser's first start made Fotheron.mdb in the program's folder, another
// user's start opened that file read-only. That user gets a database of their own in their data
// folder, which they can write. Run as the superuser, the other user is a child process that
// has become "nobody"; run as anyone else, the folder and file are made read-only to them.
void TestNewUser::anotherUsersDatabaseLeavesThisUserOneOfTheirOwn() {
  QTemporaryDir dir;
  QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
  const QString bin = dir.filePath(QStringLiteral("bin"));
  const QString user = dir.filePath(QStringLiteral("home/data/Fotheron"));
  QDir().mkpath(bin);
  QDir().mkpath(QFileInfo(user).path());
  {
    AlbumDatabase first;  // the first start, by whoever installed the program
    QVERIFY(first.open(bin + QStringLiteral("/Fotheron.mdb")));
  }
  // What the other user's start chooses and whether that database takes writes, as "path|ro".
  auto startAsOtherUser = [&]() -> QString {
    auto choose = [&] {
      const CommandLine cl = CommandLine::parse({QStringLiteral("fotheron")}, bin, QString(), user);
      if (cl.database.startsWith(user)) QDir().mkpath(user);
      AlbumDatabase db;
      const bool opened = db.open(cl.database);
      AlbumRow row;
      row.index = 1;
      const bool wrote = opened && db.addAlbum(row);
      return cl.database + (wrote ? QStringLiteral("|writes") : QStringLiteral("|refuses"));
    };
    if (geteuid() != 0) {
      QFile::setPermissions(bin + QStringLiteral("/Fotheron.mdb"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
      QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
      const QString answer = choose();
      QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      return answer;
    }
    QFile::setPermissions(QFileInfo(user).path(), QFileDevice::Permissions(0x7777));
    int fds[2];
    if (pipe(fds) != 0) return QStringLiteral("no pipe");
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      QByteArray answer("cannot become nobody");
      if (setgid(65534) == 0 && setuid(65534) == 0) answer = choose().toUtf8();
      (void)!write(fds[1], answer.constData(), answer.size());
      _exit(0);
    }
    close(fds[1]);
    QByteArray answer;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return QString::fromUtf8(answer);
  };
  QCOMPARE(startAsOtherUser(), QDir(user).filePath(QStringLiteral("Fotheron.mdb")) + QStringLiteral("|writes"));
  // The first user's database is untouched.
  AlbumDatabase first;
  QVERIFY(first.open(bin + QStringLiteral("/Fotheron.mdb")));
  QCOMPARE(first.selectAlbums().size(), size_t(0));
}

QTEST_MAIN(TestNewUser)
#include "test_newuser.moc"
