// Photos of any size that imports, in the photo window and as album covers: 50- and
// 108-megapixel photos and a 20000 x 5000 panorama shown fitted, the photo's part on screen decoded
// again in full detail when zoomed in, photos turned upright by their EXIF orientation, and the
// next photo decoded ahead. The fixtures are made here, a row at a time: a gradient under a
// checkerboard of 64-pixel squares, which tells where a pixel came from and compresses to little.
#include <libexif/exif-data.h>

#include <QLineEdit>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/pictures.h"
#include "fixture.h"
#include "photofile/photodecoder.h"
#include "viewer/frmphoto.h"
#include "viewer/photoloader.h"
#include "viewer/photoview.h"
#include "viewer/photoviewer.h"
#include "window/albumpages.h"
#include "window/frmmain.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::OpenPhoto;
using fotheron::test::Window;

namespace {

constexpr int kSquare = 64;

// The stored photo's colour at (x, y): red across, green down, blue from the squares.
QRgb PatternAt(int x, int y, int w, int h) {
  return qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), (x / kSquare + y / kSquare) % 2 ? 210 : 40);
}

// An EXIF block holding only the orientation, as an APP1 segment.
QByteArray OrientationSegment(int orientation) {
  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  ExifEntry* e = exif_entry_new();
  e->tag = EXIF_TAG_ORIENTATION;
  exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
  e->format = EXIF_FORMAT_SHORT;
  e->components = 1;
  e->size = 2;
  e->data = static_cast<unsigned char*>(std::calloc(1, 2));
  exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  exif_entry_unref(e);
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &block, &size);
  exif_data_unref(data);
  if (!block) qFatal("cannot make an EXIF block");
  QByteArray app1("\xFF\xE1", 2);
  app1.append(char(((size + 2) >> 8) & 0xFF)).append(char((size + 2) & 0xFF));
  app1.append(reinterpret_cast<const char*>(block), size);
  std::free(block);
  return app1;
}

// A JPEG of the pattern, stored w x h, with an EXIF orientation when it is not 1.
QString PatternJpeg(const Collection& c, const QString& name, int w, int h, int orientation = 1) {
  const QString file = c.path(name);
  const bool ok = WriteJpegRows(file, w, h, 92, [w, h](int y, unsigned char* rgb) {
    for (int x = 0; x < w; ++x, rgb += 3) {
      const QRgb p = PatternAt(x, y, w, h);
      rgb[0] = static_cast<unsigned char>(qRed(p));
      rgb[1] = static_cast<unsigned char>(qGreen(p));
      rgb[2] = static_cast<unsigned char>(qBlue(p));
    }
  });
  if (!ok) qFatal("cannot write %s", qPrintable(file));
  if (orientation != 1) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(file));
    QByteArray jpeg = f.readAll();
    f.close();
    jpeg.insert(2, OrientationSegment(orientation));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(file));
    f.write(jpeg);
  }
  return file;
}

// The stored pixel that an upright pixel (x, y) of a photo stored w x h shows.
QPoint StoredPixel(int orientation, int x, int y, int w, int h) {
  switch (orientation) {
    case 3: return {w - 1 - x, h - 1 - y};
    case 6: return {y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString Rgb(QRgb c) { return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)); }

// Photo pixels near these view points, moved to the middle of their squares so that a pixel
// off by a little still has the square's colour, compared with what the view draws there.
// tolerance 0 compares red and green only (a fitted photo blurs the squares).
QString CheckDrawn(PhotoView* v, int orientation, QSize stored, int tolerance) {
  const QImage shot = v->grab().toImage();
  const QRectF photo = v->photoRect();
  const double s = v->scale();
  const QRectF seen = photo.intersected(QRectF(v->rect()).adjusted(2, 2, -2, -2));
  for (double fx : {0.15, 0.5, 0.85}) {
    for (double fy : {0.2, 0.5, 0.8}) {
      const QPointF at(seen.left() + fx * seen.width(), seen.top() + fy * seen.height());
      QPoint upright(int((at.x() - photo.left()) / s), int((at.y() - photo.top()) / s));
      if (tolerance) {
        // The middle of the square, in upright pixels.
        const QSize up = orientation >= 5 ? stored.transposed() : stored;
        upright = QPoint(std::min(up.width() - 1, upright.x() / kSquare * kSquare + kSquare / 2),
                         std::min(up.height() - 1, upright.y() / kSquare * kSquare + kSquare / 2));
      }
      const QPointF viewPoint = photo.topLeft() + (QPointF(upright) + QPointF(0.5, 0.5)) * s;
      if (!seen.contains(viewPoint)) continue;
      const QPoint p = StoredPixel(orientation, upright.x(), upright.y(), stored.width(), stored.height());
      const QRgb want = PatternAt(p.x(), p.y(), stored.width(), stored.height());
      const QRgb got = shot.pixel(viewPoint.toPoint());
      const bool ok = tolerance ? Near(got, want, tolerance)
                                : Near(qRgb(qRed(got), qGreen(got), 0), qRgb(qRed(want), qGreen(want), 0), 14);
      if (!ok)
        return QStringLiteral("at view %1,%2 (photo %3,%4): %5, want %6")
            .arg(viewPoint.x())
            .arg(viewPoint.y())
            .arg(upright.x())
            .arg(upright.y())
            .arg(Rgb(got), Rgb(want));
    }
  }
  return QString();
}

}  // namespace

class TestLargePhotos : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void photoShownFittedAndInDetail_data();
  void photoShownFittedAndInDetail();
  void nextPhotoIsDecodedAhead();
  void panoramaCover();
};

void TestLargePhotos::initTestCase() {
  fotheron::test::RegisterDictionary();
  fotheron::test::UseManualSlideShows();
}

void TestLargePhotos::photoShownFittedAndInDetail_data() {
  QTest::addColumn<QSize>("stored");
  QTest::addColumn<int>("orientation");
  // Beyond what a whole-photo decode may allocate: the window said "Cannot read" for these.
  QTest::newRow("50 MP") << QSize(8660, 5774) << 1;
  QTest::newRow("108 MP") << QSize(12000, 9000) << 1;
  QTest::newRow("panorama") << QSize(20000, 5000) << 1;
  // Turned upright: the part decoded for a zoom is found in the stored photo.
  QTest::newRow("turned right") << QSize(3000, 2000) << 6;
  QTest::newRow("upside down") << QSize(2600, 1800) << 3;
  QTest::newRow("turned left") << QSize(2200, 3100) << 8;
}

void TestLargePhotos::photoShownFittedAndInDetail() {
  QFETCH(QSize, stored);
  QFETCH(int, orientation);
  Collection c;
  c.addAlbum(1, "Big", QString(), 1);
  const QString file = PatternJpeg(c, "big.jpg", stored.width(), stored.height(), orientation);
  c.addPhoto(1, 1, file, c.image("t.png", 60, 40), 7000, 1080, "big");
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "big");
  QVERIFY(f);
  PhotoView* v = f->photoView();
  QVERIFY2(!f->photoMissing(), qPrintable(f->missingText()));
  QCOMPARE(v->imageSize(), orientation >= 5 ? stored.transposed() : stored);
  f->resize(900, 700);
  QTRY_COMPARE(v->width(), 900);
  QTRY_VERIFY(v->pictureShown());
  QVERIFY(v->fitted());
  // Decoded near the size shown, not whole.
  QVERIFY2(v->pictureScale() >= v->scale() && v->pictureScale() <= 0.5 + 1e-9,
           qPrintable(QStringLiteral("%1 for %2").arg(v->pictureScale()).arg(v->scale())));
  QString fault = CheckDrawn(v, orientation, stored, 0);
  QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("fitted ") + fault));

  // 100 % around a point off the middle: the part on screen comes in full detail.
  v->actualSize(QPointF(300, 200));
  QTRY_VERIFY(v->pictureScale() >= 1);
  fault = CheckDrawn(v, orientation, stored, 24);
  QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("100 % ") + fault));
  // Panned to the far corner: that part is decoded in turn.
  v->panBy(QPointF(-1e6, -1e6));
  QTRY_VERIFY(v->pictureScale() >= 1);
  fault = CheckDrawn(v, orientation, stored, 24);
  QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("corner ") + fault));
  // Between the two: a scale the JPEG decoder reaches in eighths.
  v->zoomTo(0.3, QPointF(450, 350));
  QTRY_VERIFY(v->pictureScale() >= 0.3 - 1e-9);
  fault = CheckDrawn(v, orientation, stored, 40);
  QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("30 % ") + fault));
}

void TestLargePhotos::nextPhotoIsDecodedAhead() {
  Collection c;
  c.addAlbum(1, "Big", QString(), 1);
  const QSize sizes[] = {{8660, 5774}, {12000, 9000}, {4000, 3000}};
  const char* captions[] = {"one", "two", "three"};
  for (int k = 0; k < 3; ++k)
    c.addPhoto(1, 1, PatternJpeg(c, QStringLiteral("p%1.jpg").arg(k), sizes[k].width(), sizes[k].height()),
               c.image(QStringLiteral("t%1.png").arg(k), 60, 40), 7000 + 1680 * k, 1080, QString::fromLatin1(captions[k]));
  Window win(c);
  FrmMain& w = win.w;
  w.albumPages().openAlbum(1);
  FrmPhoto* f = OpenPhoto(w, "one");
  QVERIFY(f);
  PhotoView* v = f->photoView();
  QTRY_VERIFY(v->pictureShown());
  // Looked at a while: the next one is decoded meanwhile and shown with the step, at once.
  for (const char* next : {"two", "three"}) {
    v->loader()->waitForDone();
    QCoreApplication::processEvents();
    QTest::keyClick(v, Qt::Key_Right);
    QCOMPARE(f->captionBox()->text(), QString::fromLatin1(next));
    QVERIFY2(v->pictureShown(), next);
    QVERIFY(v->fitted());
  }
  // And back: the one before is kept too.
  QTest::keyClick(v, Qt::Key_Left);
  QCOMPARE(f->captionBox()->text(), QStringLiteral("two"));
  QVERIFY(v->pictureShown());
  QCOMPARE(v->imageSize(), QSize(12000, 9000));
}

// A cover is tiled at its own size: the panorama's top-left corner shows, read without the rest.
void TestLargePhotos::panoramaCover() {
  Collection c;
  const QSize stored(20000, 5000);
  const QString cover = PatternJpeg(c, "panorama.jpg", stored.width(), stored.height());
  c.addAlbum(1, "Wide", cover, 1);
  Window win(c);
  FrmMain& w = win.w;
  AlbumOnShelf* a = w.collection().albums().at(1);
  QVERIFY(a);
  QVERIFY(!a->coverMissing());
  const QImage shelf = a->cover().toImage();
  QVERIFY(shelf.width() <= kCoverPartSide + 16 && shelf.height() <= kCoverPartSide + 16);
  QVERIFY(shelf.width() >= 612 && shelf.height() >= 400);
  for (QPoint p : {QPoint(0, 0), QPoint(100, 30), QPoint(400, 300), QPoint(kSquare + 5, 5)})
    QVERIFY2(Near(shelf.pixel(p), PatternAt(p.x(), p.y(), stored.width(), stored.height()), 24),
             qPrintable(QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(Rgb(shelf.pixel(p)))));
  w.albumPages().openAlbum(1);
  OpenAlbum* panel = w.findChild<OpenAlbum*>();
  QVERIFY(panel);
  QVERIFY(!panel->coverMissing());
}

QTEST_MAIN(TestLargePhotos)
#include "test_largephotos.moc"
