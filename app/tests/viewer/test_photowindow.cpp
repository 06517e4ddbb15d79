// The photo window as a viewer: stepping through an album in reading order with the caption of
// the photo left stored first, where the keyboard rests, zoom and pan, full screen, the date
// taken, the window's remembered place, and the open album's slide show.
#include <libexif/exif-data.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include "base/usersettings.h"
#include "collection/albumorder.h"
#include "collection/photocollection.h"
#include "elements/albumphoto.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "photofile/photodate.h"
#include "viewer/albumslideshow.h"
#include "viewer/frmphoto.h"
#include "viewer/photoview.h"
#include "viewer/photoviewer.h"
#include "window/albumpages.h"
#include "window/frmmain.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::ElementWithCaption;
using fotheron::test::OpenPhoto;
using fotheron::test::Window;

namespace {

// An album of two pages laid out as a package fills a spread (left page: 7000 and 8680, right
// page: 10860 and 12640; rows at 1080 and 2880), stored in a scrambled order. Captions name the
// reading order.
struct TwoPageAlbum {
  explicit TwoPageAlbum(Collection& c) {
    c.addAlbum(1, "Trip", QString(), 2);
    const QString thumb = c.image("t.png", 60, 40);
    struct Place {
      int page;
      double x, y;
      const char* caption;
    };
    const Place places[] = {
        {2, 7000, 1080, "p2-1"},   {1, 10860, 1080, "p1-5"}, {1, 7000, 2880, "p1-3"}, {1, 8680, 1080, "p1-2"},
        {1, 12640, 2880, "p1-8"},  {1, 7000, 1080, "p1-1"},  {2, 8680, 1080, "p2-2"}, {1, 8680, 2880, "p1-4"},
        {1, 10860, 2880, "p1-7"},  {1, 12640, 1080, "p1-6"},
    };
    int k = 0;
    for (const Place& p : places) {
      ++k;
      const QString photo = c.image(QStringLiteral("photo%1.jpg").arg(k), 90, 60, QColor(25 * k, 90, 160));
      c.addPhoto(1, p.page, photo, thumb, p.x, p.y, QString::fromLatin1(p.caption));
    }
  }
  static QStringList order() {
    return {"p1-1", "p1-2", "p1-3", "p1-4", "p1-5", "p1-6", "p1-7", "p1-8", "p2-1", "p2-2"};
  }
};

// Where a key goes when typed: to whatever has the keyboard.
void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(QApplication::focusWidget(), key, mods); }

// A JPEG file with an EXIF block holding the date taken and the camera model.
QString JpegWithExif(const Collection& c, const QString& name, const char* taken, const char* model) {
  const QString plain = c.image(name, 64, 48);
  QFile f(plain);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(plain));
  QByteArray jpeg = f.readAll();
  f.close();

  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  auto ascii = [&](ExifIfd ifd, ExifTag tag, const char* text) {
    ExifEntry* e = exif_entry_new();
    e->tag = tag;
    exif_content_add_entry(data->ifd[ifd], e);
    const size_t n = std::strlen(text) + 1;
    e->format = EXIF_FORMAT_ASCII;
    e->components = n;
    e->size = static_cast<unsigned int>(n);
    e->data = static_cast<unsigned char*>(std::calloc(1, n));
    std::memcpy(e->data, text, n);
    exif_entry_unref(e);
  };
  ascii(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, taken);
  if (model) ascii(EXIF_IFD_0, EXIF_TAG_MODEL, model);
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &block, &size);
  exif_data_unref(data);
  if (!block) qFatal("cannot make an EXIF block");
  // An APP1 segment right after the start-of-image marker.
  QByteArray app1("\xFF\xE1", 2);
  app1.append(char(((size + 2) >> 8) & 0xFF)).append(char((size + 2) & 0xFF));
  app1.append(reinterpret_cast<const char*>(block), size);
  std::free(block);
  jpeg.insert(2, app1);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(plain));
  f.write(jpeg);
  return plain;
}

}  // namespace

class TestPhotoWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void pageReadingOrder_data();
  void pageReadingOrder();
  void arrowsStepThroughTheAlbumInReadingOrder();
  void leavingAPhotoStoresItsCaption();
  void captionTypedIsStoredWhenTheProgramQuits();
  void keyboardRestsOnThePhoto();
  void zoomStepsAndActualSize();
  void zoomKeepsThePointUnderThePointerAndPans();
  void fullScreenOnAndOff();
  void dateTaken();
  void windowKeepsItsPlace();
  void missingFirstPhotoLeavesNoTinyWindow();
  void albumSlideShow();
};

void TestPhotoWindow::initTestCase() {
  fotheron::test::RegisterDictionary();
  fotheron::test::UseManualSlideShows();
}

void TestPhotoWindow::pageReadingOrder_data() {
  QTest::addColumn<QList<QPointF>>("places");
  QTest::addColumn<QList<int>>("expected");  // indexes into places
  // A full spread: the left page's four, then the right page's four.
  QTest::newRow("spread") << QList<QPointF>{{12640, 2880}, {7000, 1080}, {10860, 1080}, {8680, 2880},
                                            {7000, 2880}, {12640, 1080}, {8680, 1080}, {10860, 2880}}
                          << QList<int>{1, 6, 4, 3, 2, 5, 7, 0};
  // Dropped by hand: a photo a little higher comes first, whatever lies further left.
  QTest::newRow("by hand") << QList<QPointF>{{9000, 1200}, {6600, 1210}, {7000, 400}}
                           << QList<int>{2, 0, 1};
  // The same place twice keeps the stored order.
  QTest::newRow("same place") << QList<QPointF>{{7000, 1080}, {7000, 1080}} << QList<int>{0, 1};
}

void TestPhotoWindow::pageReadingOrder() {
  QFETCH(QList<QPointF>, places);
  QFETCH(QList<int>, expected);
  std::vector<PhotoRow> rows;
  for (int k = 0; k < places.size(); ++k) {
    PhotoRow r;
    r.id = k + 1;
    r.x = places[k].x();
    r.y = places[k].y();
    rows.push_back(r);
  }
  SortPageReadingOrder(rows);
  QList<int> got;
  for (const PhotoRow& r : rows) got << int(r.id - 1);
  QCOMPARE(got, expected);
}

void TestPhotoWindow::arrowsStepThroughTheAlbumInReadingOrder() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "p1-1");
  QVERIFY(f);
  QStringList seen{f->captionBox()->text()};
  for (int k = 0; k < 11; ++k) {  // one more than there are: the last stays
    Key(k % 2 ? Qt::Key_Right : Qt::Key_PageDown);
    if (f->captionBox()->text() != seen.last()) seen << f->captionBox()->text();
    QCOMPARE(f->windowTitle(), f->captionBox()->text());
  }
  QCOMPARE(seen, TwoPageAlbum::order());
  // The photo of page 2 is not on the shown page: the window knows it by its placement.
  QCOMPARE(w.photoViewer().shownPhotoIndex(), 0);
  QCOMPARE(c.db().selectPhoto(f->placementId())->caption, QStringLiteral("p2-2"));
  QCOMPARE(QFileInfo(f->path()).fileName(), QFileInfo(c.db().selectPhoto(f->placementId())->path).fileName());

  QStringList back{f->captionBox()->text()};
  for (int k = 0; k < 10; ++k) {
    Key(k % 2 ? Qt::Key_Left : Qt::Key_PageUp);
    if (f->captionBox()->text() != back.last()) back << f->captionBox()->text();
  }
  QStringList reversed = TwoPageAlbum::order();
  std::reverse(reversed.begin(), reversed.end());
  QCOMPARE(back, reversed);
  QCOMPARE(w.photoViewer().shownPhotoIndex(), ElementWithCaption(w, "p1-1"));

  Key(Qt::Key_End);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p2-2"));
  Key(Qt::Key_Home);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p1-1"));
  QVERIFY(!f->photoMissing());
}

void TestPhotoWindow::leavingAPhotoStoresItsCaption() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "p1-8");
  QVERIFY(f);
  const int64_t left = f->placementId();
  f->captionBox()->setFocus();
  f->captionBox()->end(false);
  QTest::keyClicks(f->captionBox(), QStringLiteral(" at dusk"));
  QCOMPARE(c.db().selectPhoto(left)->caption, QStringLiteral("p1-8"));  // not yet
  // Page Down steps from the caption box too; the caption typed goes with the photo left.
  QTest::keyClick(f->captionBox(), Qt::Key_PageDown);
  QCOMPARE(c.db().selectPhoto(left)->caption, QStringLiteral("p1-8 at dusk"));
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p2-1"));
  QCOMPARE(f->windowTitle(), QStringLiteral("p2-1"));
  QVERIFY(f->placementId() != left);
  // The element on the shown page follows, tooltip too.
  AlbumPhoto* p = w.collection().albumPhotos().at(ElementWithCaption(w, "p1-8 at dusk"));
  QVERIFY(p);
  QCOMPARE(p->toolTip(), QStringLiteral("p1-8 at dusk"));
  // Back again: the stored caption is there to see; the one left now is stored unchanged.
  QTest::keyClick(f->captionBox(), Qt::Key_PageUp);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p1-8 at dusk"));
  f->close();
  QCOMPARE(c.count("Photos", "Caption = 'p2-1'"), 1);
  QCOMPARE(c.count("Photos", "Caption = 'p1-8 at dusk'"), 1);
}

// Quitting the program with the photo window open (Ctrl+Q on the main window) closes the photo
// window as the user would: the caption typed is stored before the database closes.
void TestPhotoWindow::captionTypedIsStoredWhenTheProgramQuits() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "p1-4");
  QVERIFY(f);
  const int64_t shown = f->placementId();
  f->captionBox()->setFocus();
  f->captionBox()->end(false);
  QTest::keyClicks(f->captionBox(), QStringLiteral(" in the rain"));
  QPointer<FrmPhoto> gone(f);
  // Ctrl+Q typed where the caption is being typed.
  QTest::keyClick(f->captionBox(), Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(!c.db().isOpen());
  QVERIFY(!w.isVisible());
  QTRY_VERIFY(!gone);
  QVERIFY(c.db().open(c.dbPath()));
  QCOMPARE(c.db().selectPhoto(shown)->caption, QStringLiteral("p1-4 in the rain"));
  QCOMPARE(c.count("Photos", "Caption = 'p1-4'"), 0);
}

void TestPhotoWindow::keyboardRestsOnThePhoto() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "p1-2");
  QVERIFY(f);
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->photoView()));
  // Tab takes it to the caption box, where the arrows move the cursor and stay on the photo.
  Key(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->captionBox()));
  f->captionBox()->setCursorPosition(2);
  const int64_t shown = f->placementId();
  Key(Qt::Key_Left);
  Key(Qt::Key_Home);
  Key(Qt::Key_Right);
  QCOMPARE(f->placementId(), shown);
  QCOMPARE(f->captionBox()->cursorPosition(), 1);
  // A click on the photo gives the keyboard back to it.
  QTest::mouseClick(f->photoView(), Qt::LeftButton, {}, QPoint(20, 20));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->photoView()));
  Key(Qt::Key_Right);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p1-3"));
}

void TestPhotoWindow::zoomStepsAndActualSize() {
  Collection c;
  c.addAlbum(1, "Big", QString(), 1);
  c.addPhoto(1, 1, c.image("big.jpg", 2400, 1600), c.image("t.png", 60, 40), 7000, 1080, "big");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "big");
  QVERIFY(f);
  // Larger than the main window and shrunk to the screen, it opens wholly on the screen.
  {
    const QRect frame = f->frameGeometry(), avail = f->screen()->availableGeometry();
    QVERIFY2(avail.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6 geo %7,%8").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).arg(avail.width()).arg(avail.height()).arg(f->y()).arg(f->height())));
  }
  f->resize(900, 700);
  PhotoView* v = f->photoView();
  QTRY_COMPARE(v->width(), 900);
  QCOMPARE(v->imageSize(), QSize(2400, 1600));
  // Fitted: the whole photo inside the frame, touching it on one axis.
  QVERIFY(v->fitted());
  QVERIFY(v->scale() < 1);
  const QRectF fit = v->photoRect();
  QVERIFY(QRectF(v->rect()).contains(fit));
  QVERIFY(qAbs(fit.width() - (v->width() - 2)) < 0.5 || qAbs(fit.height() - (v->height() - 2)) < 0.5);

  struct Step {
    Qt::Key key;
    double scale;  // 0: fitted
  };
  const Step steps[] = {{Qt::Key_1, 1},         {Qt::Key_Plus, M_SQRT2},  {Qt::Key_Plus, 2},
                        {Qt::Key_Equal, 2 * M_SQRT2},                    {Qt::Key_Minus, 2},
                        {Qt::Key_Minus, M_SQRT2}, {Qt::Key_Minus, 1},     {Qt::Key_Minus, M_SQRT1_2},
                        {Qt::Key_Minus, 0.5},   {Qt::Key_Minus, 0},       {Qt::Key_Minus, M_SQRT2 / 4},
                        {Qt::Key_Plus, 0},      {Qt::Key_Plus, 0.5},      {Qt::Key_0, 0}};
  for (const Step& s : steps) {
    Key(s.key);
    const QString at = QKeySequence(s.key).toString();
    if (s.scale == 0) {
      QVERIFY2(v->fitted(), qPrintable(at));
      QCOMPARE(v->photoRect(), fit);
    } else {
      QVERIFY2(qAbs(v->scale() - s.scale) < 1e-9, qPrintable(at + QStringLiteral(" %1").arg(v->scale())));
    }
  }
  // At 100 % one photo pixel is one screen pixel: the photo is as large as its file.
  Key(Qt::Key_1);
  QCOMPARE(v->photoRect().size(), QSizeF(2400, 1600));
  QVERIFY(v->pannable());
  QVERIFY(!v->grab().isNull());

  // Ctrl and the wheel: a notch a step, smaller steps adding up.
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(100, 100), v->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v, &e);
  };
  wheel(120);
  QVERIFY(qAbs(v->scale() - M_SQRT2) < 1e-9);
  wheel(-60);
  QVERIFY(qAbs(v->scale() - M_SQRT2) < 1e-9);
  wheel(-60);
  QVERIFY(qAbs(v->scale() - 1) < 1e-9);

  // A resize keeps a fitted photo fitted.
  Key(Qt::Key_0);
  f->resize(500, 500);
  QTRY_COMPARE(v->width(), 500);
  QVERIFY(qAbs(v->photoRect().width() - 498) < 0.5);
}

void TestPhotoWindow::zoomKeepsThePointUnderThePointerAndPans() {
  QWidget host;
  host.resize(500, 400);
  PhotoView v(&host);
  v.resize(402, 302);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  QImage img(1600, 1200, QImage::Format_RGB32);
  img.fill(Qt::gray);
  v.setImage(img);
  QCOMPARE(v.scale(), 0.25);
  QCOMPARE(v.photoRect(), QRectF(1, 1, 400, 300));
  // The photo point under the pointer stays under it.
  const QPointF pointer(301, 76);  // photo point (1200, 300)
  v.zoomTo(1, pointer);
  QCOMPARE(v.photoRect().topLeft(), QPointF(301 - 1200, 76 - 300));
  // Pan by dragging: as far as the photo's edges allow, no further.
  QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(200, 150));
  QTest::mouseMove(&v, QPoint(150, 100));
  QCOMPARE(v.photoRect().topLeft(), QPointF(301 - 1200 - 50, 76 - 300 - 50));
  QTest::mouseMove(&v, QPoint(1900, 1500));
  QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(1900, 1500));
  QCOMPARE(v.photoRect().topLeft(), QPointF(1, 1));
  v.panBy(QPointF(-5000, -5000));
  QCOMPARE(v.photoRect().bottomRight(), QPointF(401, 301));
  // Zooming out below the fitted size passes through it; smaller photos lie in the middle.
  v.zoomTo(0.125, QPointF(0, 0));
  QCOMPARE(v.photoRect(), QRectF(1 + 100, 1 + 75, 200, 150));
  QVERIFY(!v.pannable());
}

void TestPhotoWindow::fullScreenOnAndOff() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "p1-1");
  QVERIFY(f);
  const QRect normal = f->geometry();
  Key(Qt::Key_F11);
  QTRY_VERIFY(f->isFullScreen());
  QVERIFY(!f->isMaximized());
  QCOMPARE(f->photoView()->geometry(), f->rect());
  QVERIFY(!f->captionBox()->isVisible());
  QVERIFY(f->photoView()->fitted());
  // Stepping works in full screen as well.
  Key(Qt::Key_Right);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("p1-2"));
  // Escape leaves full screen first, then closes.
  Key(Qt::Key_Escape);
  QTRY_VERIFY(!f->isFullScreen());
  QVERIFY(f->isVisible());
  QVERIFY(f->captionBox()->isVisible());
  QTRY_COMPARE(f->geometry(), normal);
  // A double click on the photo toggles it.
  QTest::mouseDClick(f->photoView(), Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_VERIFY(f->isFullScreen());
  QTest::mouseDClick(f->photoView(), Qt::LeftButton, {}, QPoint(10, 10));
  QTRY_VERIFY(!f->isFullScreen());
  QPointer<FrmPhoto> gone(f);
  Key(Qt::Key_Escape);
  QTRY_VERIFY(!gone);
  QCOMPARE(c.count("Photos", "Caption = 'p1-2'"), 1);
}

void TestPhotoWindow::dateTaken() {
  Collection c;
  const QString withExif = JpegWithExif(c, "exif.jpg", "2021:07:04 09:15:30", "Test Camera 3");
  const QString dateOnly = JpegWithExif(c, "dateonly.jpg", "1999:12:31 23:59:58", nullptr);
  const QString plain = c.image("plain.jpg", 64, 48);
  const QDateTime modified(QDate(2019, 3, 2), QTime(8, 7, 6));
  {
    QFile f(plain);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  struct Case {
    QString path;
    QString text;
  } cases[] = {
      {withExif, "Taken 2021-07-04 09:15:30 with Test Camera 3"},
      {dateOnly, "Taken 1999-12-31 23:59:58"},
      {plain, "File modified 2019-03-02 08:07:06"},
      {c.path("gone.jpg"), ""},
  };
  for (const Case& k : cases) QCOMPARE(PhotoDateText(ReadPhotoDate(k.path)), k.text);

  // In the window, in a real label.
  c.addAlbum(1, "A", QString(), 1);
  c.addPhoto(1, 1, withExif, c.image("t.png", 60, 40), 7000, 1080, "exif");
  c.addPhoto(1, 1, plain, c.image("t2.png", 60, 40), 8680, 1080, "plain");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "exif");
  QVERIFY(f);
  QVERIFY(f->statusLine()->isVisible());
  QCOMPARE(f->statusLine()->text(), QStringLiteral("Taken 2021-07-04 09:15:30 with Test Camera 3"));
  // A screen reader reads the date itself, not only what the line is.
  auto readAloud = [f] {
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(f->statusLine());
    return line ? line->text(QAccessible::Name) + QLatin1Char('|') + line->text(QAccessible::Description) : QString();
  };
  QCOMPARE(readAloud(), QStringLiteral("Taken 2021-07-04 09:15:30 with Test Camera 3|Date taken"));
  Key(Qt::Key_Right);
  QCOMPARE(f->statusLine()->text(), QStringLiteral("File modified 2019-03-02 08:07:06"));
  QCOMPARE(readAloud(), QStringLiteral("File modified 2019-03-02 08:07:06|Date taken"));
}

void TestPhotoWindow::windowKeepsItsPlace() {
  Collection c;
  TwoPageAlbum album(c);
  QRect kept;
  {
    Window win(c);
    FrmMain& w = win.w;
    w.albumPages().openAlbum(1);
    FrmPhoto* f = OpenPhoto(w, "p1-1");
    QVERIFY(f);
    f->setGeometry(QRect(70, 80, 640, 420));
    QTRY_COMPARE(f->geometry(), QRect(70, 80, 640, 420));
    kept = f->geometry();
    // Left in full screen: the normal place is what comes back.
    Key(Qt::Key_F11);
    QTRY_VERIFY(f->isFullScreen());
    f->close();
    QVERIFY(fotheron::UserSettings()->contains(FrmPhoto::settingsKey()));
    // The next opening, in the same run.
    f = OpenPhoto(w, "p1-2");
    QVERIFY(f);
    QVERIFY(!f->isFullScreen());
    QCOMPARE(f->geometry(), kept);
    f->close();
  }
  // And the next run.
  Window win(c);
  win.w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(win.w, "p1-3");
  QVERIFY(f);
  QCOMPARE(f->geometry(), kept);
}

// A photo that cannot be read, opened first ever, leaves the window no smaller than a photo
// needs, and its placeholder's size is not kept for later openings; a tiny size kept by an
// earlier version does not come back either.
void TestPhotoWindow::missingFirstPhotoLeavesNoTinyWindow() {
  Collection c;
  c.addAlbum(1, "A", QString(), 1);
  c.addPhoto(1, 1, c.path("gone.jpg"), c.image("t.png", 60, 40), 7000, 1080, "gone");
  c.addPhoto(1, 1, c.image("big.jpg", 900, 600), c.image("t2.png", 60, 40), 8680, 1080, "big");
  const QSize minimum(480, 400);
  auto atLeast = [&](const QSize& s) { return s.width() >= minimum.width() && s.height() >= minimum.height(); };
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "gone");
  QVERIFY(f);
  QVERIFY(f->photoMissing());
  QVERIFY2(atLeast(f->size()), qPrintable(QStringLiteral("%1x%2").arg(f->width()).arg(f->height())));
  f->close();
  QVERIFY(!fotheron::UserSettings()->contains(FrmPhoto::settingsKey()));
  // The next opening sizes the window to its photo.
  f = OpenPhoto(w, "big");
  QVERIFY(f);
  QVERIFY(!f->photoMissing());
  QVERIFY(f->width() > minimum.width());
  f->close();
  QVERIFY(fotheron::UserSettings()->contains(FrmPhoto::settingsKey()));

  // A 322 x 280 window kept by an earlier version opens at the minimum.
  {
    QWidget tiny;
    tiny.setGeometry(60, 60, 322, 280);
    fotheron::UserSettings()->setValue(FrmPhoto::settingsKey(), tiny.saveGeometry());
  }
  f = OpenPhoto(w, "big");
  QVERIFY(f);
  QVERIFY2(atLeast(f->size()), qPrintable(QStringLiteral("%1x%2").arg(f->width()).arg(f->height())));
  f->close();
}

void TestPhotoWindow::albumSlideShow() {
  Collection c;
  TwoPageAlbum album(c);
  Window win(c);
  FrmMain& w = win.w;
  QVERIFY(!w.photoViewer().slideShowButton()->isVisible());
  QVERIFY(!w.photoViewer().startAlbumSlideShow());  // no album open
  w.albumPages().openAlbum(1);
  QVERIFY(w.photoViewer().slideShowButton()->isVisible());
  QTest::mouseClick(w.photoViewer().slideShowButton(), Qt::LeftButton);
  AlbumSlideShow* s = w.photoViewer().albumSlideShow();
  QVERIFY(s);
  QTRY_VERIFY(s->isFullScreen());
  QCOMPARE(s->interval(), SlideShow::kIntervalMs);
  QVERIFY(!s->paused());
  QStringList captions;
  for (const QString& path : s->photos()) captions << c.scalar(QStringLiteral("SELECT Caption FROM Photos WHERE Path = '%1'").arg(path)).toString();
  QCOMPARE(captions, TwoPageAlbum::order());
  // The next photo is decoded while the first is shown.
  QCOMPARE(s->position(), 0);
  QTRY_COMPARE(s->decodedAhead(), 1);

  // A shortened interval: the photos come in order and round again.
  QList<int> seen;
  connect(s, &AlbumSlideShow::shown, this, [&](int k) { seen << k; });
  s->setInterval(20);
  s->setPaused(false);
  QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 12, 10000);
  for (int k = 0; k < 12; ++k) QCOMPARE(seen[k], (k + 1) % 10);

  // Space pauses and goes on; Escape ends the show.
  QTest::keyClick(s, Qt::Key_Space);
  QVERIFY(s->paused());
  const int at = s->position();
  QTest::qWait(100);
  QCOMPARE(s->position(), at);
  QTest::keyClick(s, Qt::Key_Space);
  QVERIFY(!s->paused());
  QTest::keyClick(s, Qt::Key_Escape);
  QTRY_VERIFY(!w.photoViewer().albumSlideShow());

  // F5 on the main window starts it too.
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_F5);
  QTRY_VERIFY(w.photoViewer().albumSlideShow());
  w.photoViewer().albumSlideShow()->close();
}

QTEST_MAIN(TestPhotoWindow)
#include "test_photowindow.moc"
