// The window's small promises: the room keeps its scale when the status bar first shows text, a
// hint goes once it has been followed, the window's size and maximised state outlive the run
// (settings in a temporary file), and a cover picture that cannot be read is reported.
#include <QDir>
#include <QSettings>
#include <QtTest>
#include <functional>
#include <memory>
#include "collection/photocollection.h"
#include "elements/albumphoto.h"
#include "elements/roomscale.h"
#include "fixture.h"
#include "program/windowstate.h"
#include "window/addtodatabase.h"
#include "window/albumpages.h"
#include "window/dragdrop.h"
#include "window/frmmain.h"
#include "window/mmove.h"
#include "window/shelf.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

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

// Lets posted layout requests run.
void Settle() {
  for (int k = 0; k < 3; ++k) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

class TestWindowCare : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
    fotheron::test::UseManualSlideShows();
  }
  void roomKeepsItsScaleWhenTheStatusBarSpeaks();
  void openAlbumHintGoesWhenAnAlbumOpens();
  void noticesOutlastWorkChatter();
  void sizeAndMaximisedStateOutliveTheRun();
  void unreadableCoverIsReported();
};

// Counts the resizes and moves of a widget.
class GeometryWatch : public QObject {
 public:
  explicit GeometryWatch(QWidget* w) { w->installEventFilter(this); }
  int changes = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Move) ++changes;
    return false;
  }
};

// An import shows its progress bar in the status bar and then says "Done": neither may change the
// room's size, place or scale.
void TestWindowCare::roomKeepsItsScaleWhenTheStatusBarSpeaks() {
  Collection c;
  QVERIFY(QDir().mkpath(c.path(QStringLiteral("roll"))));
  c.image(QStringLiteral("roll/a.jpg"), 64, 48);
  c.image(QStringLiteral("roll/b.jpg"), 48, 64);
  Window win(c);
  FrmMain& w = win.w;
  Settle();
  const QRect room = w.room()->geometry();
  const double scale = RoomScale(w.room());
  GeometryWatch watch(w.room());
  AddToDatabase* add = AddToDatabase::of(&w);
  add->setMessageShower([](QWidget*, const QString&) {});
  QVERIFY(add->importFolder(c.path(QStringLiteral("roll"))));
  Settle();
  QVERIFY(add->waitUntilDone(30000));
  Settle();
  QCOMPARE(c.count("ShoeboxPhotos"), 2);
  QVERIFY(!w.statusText().isEmpty());
  QCOMPARE(watch.changes, 0);
  QCOMPARE(w.room()->geometry(), room);
  QCOMPARE(RoomScale(w.room()), scale);
}

// A refusal told while an import runs stays readable: the workers' "Opening and scaling image"
// does not replace it at once, but does show when nothing else was said.
void TestWindowCare::noticesOutlastWorkChatter() {
  Collection c;
  Window win(c);
  FrmMain& w = win.w;
  w.setStatusText(QStringLiteral("This package is still being imported."));
  w.setWorkingText(QStringLiteral("Opening and scaling image"));
  QCOMPARE(w.statusText(), QStringLiteral("This package is still being imported."));
  QTest::qWait(3100);
  w.setWorkingText(QStringLiteral("Saving thumbnail..."));
  QCOMPARE(w.statusText(), QStringLiteral("Saving thumbnail..."));
}

void TestWindowCare::openAlbumHintGoesWhenAnAlbumOpens() {
  Collection c;
  c.addAlbum(1, "One", c.image("cover.png", 16, 16), 1);
  c.addPhoto(1, 1, c.path("p1.jpg"), c.image("t1.png", 60, 40), 7000, 1080, "first");
  Window win(c);
  FrmMain& w = win.w;
  // A loose photo dropped on the panel while no album is open.
  w.albumPages().openAlbum(1);
  Drag(w, w.collection().albumPhotos().at(1), QPoint(5, 5), QPointF(3000, 7500));
  w.albumPages().closeClicked();
  Drag(w, w.collection().loosePhotos().at(1), QPoint(5, 5), QPointF(9000, 3000));
  QCOMPARE(w.statusText(), QStringLiteral("Open an album to put the photo on one of its pages."));
  w.albumPages().openAlbum(1);
  QCOMPARE(w.statusText(), QString());
  // Opening an album says nothing away that was not that hint.
  w.albumPages().closeClicked();
  w.setStatusText(QStringLiteral("Something else"));
  w.albumPages().openAlbum(1);
  QCOMPARE(w.statusText(), QStringLiteral("Something else"));
}

void TestWindowCare::sizeAndMaximisedStateOutliveTheRun() {
  Collection c;
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Fotheron.conf"));
  auto settings = [&] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
  // One run of the program: the window restored from the settings, shown, then closed.
  auto run = [&](const std::function<void(FrmMain&)>& use) {
    if (!c.db().isOpen()) QVERIFY(c.db().open(c.dbPath()));
    FrmMain w(&c.db());
    new WindowState(&w, settings());
    QVERIFY(w.load());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    use(w);
    w.close();
  };
  QSize designed;
  run([&](FrmMain& w) {
    designed = w.size();
    w.resize(designed + QSize(120, 80));
    Settle();
  });
  run([&](FrmMain& w) {
    QCOMPARE(w.size(), designed + QSize(120, 80));
    QVERIFY(!w.isMaximized());
    w.showMaximized();
    Settle();
  });
  run([&](FrmMain& w) { QVERIFY(w.isMaximized()); });
}

void TestWindowCare::unreadableCoverIsReported() {
  Collection c;
  Window win(c);
  FrmMain& w = win.w;
  const QString text = c.path(QStringLiteral("notes.txt"));
  QFile f(text);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not a picture\n");
  f.close();
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return text; });
  w.shelf().newAlbum();
  QCOMPARE(c.count("Albums"), 1);  // the album is made all the same, with a plain cover
  QVERIFY2(w.statusText().contains(text) && w.statusText().contains(QStringLiteral("cannot be read")),
           qPrintable(w.statusText()));
  // A readable cover says nothing.
  w.setStatusText(QString());
  w.shelf().setFileChooser([&](QWidget*, const QString&, const QString&) { return c.image("cover.png", 16, 16); });
  w.shelf().newAlbum();
  QCOMPARE(w.statusText(), QString());
}

QTEST_MAIN(TestWindowCare)
#include "test_windowcare.moc"
