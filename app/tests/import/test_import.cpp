// "New Roll of Film": the folder dialog, the import's rows, elements and slide show, the
// thumbnails (names, sizes, orientation, safe replacement) and its failures, driven through the
// real widgets against a real database file, real photos and the registered imaging server.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QStandardPaths>
#include <QTreeView>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QtTest>
#include "collection/photocollection.h"
#include "elements/package.h"
#include "elements/pictures.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "orin/registry.h"
#include "photofile/thumbnails.h"
#include "program/commandline.h"
#include "window/addtodatabase.h"
#include "window/frmadd.h"
#include "window/frmmain.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

Q_DECLARE_METATYPE(ThumbnailMaker::Decoding)

namespace {

// A JPEG file with an EXIF block whose orientation tag says `orientation`, made from a Qt JPEG.
void AddExifOrientation(const QString& file, int orientation) {
  QFile f(file);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QByteArray jpeg = f.readAll();
  f.close();
  QByteArray tiff;
  tiff.append("MM\0*\0\0\0\x08", 8);                       // big-endian TIFF, IFD at offset 8
  tiff.append("\0\x01", 2);                                // one entry
  tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);              // Orientation, SHORT, count 1
  tiff.append(static_cast<char>(0)).append(static_cast<char>(orientation)).append("\0\0", 2);
  tiff.append("\0\0\0\0", 4);                              // no next IFD
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  const int len = app1.size() + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(static_cast<char>(len >> 8)).append(static_cast<char>(len & 0xFF)).append(app1);
  jpeg.insert(2, segment);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(jpeg);
}

QSize ImageSize(const QString& file) { return QImageReader(file).size(); }

QStringList TemporaryFiles(const QString& folder) {
  QStringList out;
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    if (IsThumbnailTemporary(n)) out << n;
  return out;
}

struct Started {
  explicit Started(Collection& c) : win(c), add(AddToDatabase::of(&win.w)) {
    add->setMessageShower([this](QWidget*, const QString& text) { boxes << text; });
  }
  bool import(const QString& folder) {
    if (!add->importFolder(folder)) return false;
    return add->waitUntilDone(60000);
  }
  Window win;
  AddToDatabase* add;
  QStringList boxes;
};

}  // namespace

class TestImport : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void names_data();
  void names();
  void sizes_data();
  void sizes();
  void jpegFilesInAStableOrder();
  void sameStemPhotosKeepTheirOwnThumbnails();
  void exifOrientation_data();
  void exifOrientation();
  void importsAFolder_data();
  void importsAFolder();
  void importingTwiceReplacesThumbnails();
  void emptyFolderGivesAnEmptyPackage();
  void counterAtTheLimitWritesNothing();
  void dialogAddAndCancel();
  void dialogShowsItsFolder();
  void thumbnailFailuresAreGathered();
  void uprightThumbnails();
  void oneMakerForARunOfPhotos();
  void closingMidImportStopsCleanly();
  void packageMidImport_data();
  void packageMidImport();
  void importFromTheCommandLine();
};

void TestImport::initTestCase() {
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  if (qEnvironmentVariableIsEmpty("ORIN_REGISTRY")) {
    static QTemporaryDir dir;
    qputenv("ORIN_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry"))));
  }
  QCOMPARE(orin::RegisterServer(ORIN_BUILD_LIB_DIR "/liborincore.so"), orin::S_OK);
  fotheron::test::UseManualSlideShows();
}

void TestImport::names_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("photo");
  QTest::addColumn<QString>("thumbnail");
  QTest::newRow("plain") << "/pics" << "IMG_0001.jpg" << "/pics/IMG_0001.jpg" << "/pics/thumbnails/IMG_0001_small.jpg";
  QTest::newRow("jpeg, upper case") << "/p" << "Beach.JPEG" << "/p/Beach.JPEG" << "/p/thumbnails/Beach_small.jpg";
  QTest::newRow("dots in the stem") << "/p" << "a.b.jpg" << "/p/a.b.jpg" << "/p/thumbnails/a.b_small.jpg";
  QTest::newRow("root: doubled separator") << "/" << "x.jpg" << "//x.jpg" << "//thumbnails/x_small.jpg";
}

void TestImport::names() {
  QFETCH(QString, folder);
  QFETCH(QString, file);
  QFETCH(QString, photo);
  QFETCH(QString, thumbnail);
  const ThumbnailNames n = ThumbnailNames::of(folder, file);
  QCOMPARE(n.photoPath, photo);
  QCOMPARE(n.thumbnailPath, thumbnail);
  QCOMPARE(n.thumbnailFolder, thumbnail.left(thumbnail.lastIndexOf(QLatin1Char('/'))));
}

void TestImport::sizes_data() {
  QTest::addColumn<QSize>("photo");
  QTest::addColumn<QSize>("thumbnail");
  QTest::newRow("landscape") << QSize(1600, 1200) << QSize(100, 75);
  QTest::newRow("portrait") << QSize(1200, 1600) << QSize(75, 100);
  QTest::newRow("enlarged") << QSize(50, 40) << QSize(100, 80);
  QTest::newRow("30.03") << QSize(333, 100) << QSize(100, 30);
  QTest::newRow("square") << QSize(640, 640) << QSize(100, 100);
  QTest::newRow("half to even, down") << QSize(200, 101) << QSize(100, 50);
  QTest::newRow("half to even, up") << QSize(200, 103) << QSize(100, 52);
  QTest::newRow("sliver") << QSize(10000, 10) << QSize(100, 0);
}

void TestImport::sizes() {
  QFETCH(QSize, photo);
  QFETCH(QSize, thumbnail);
  const auto [w, h] = ThumbnailSize(photo.width(), photo.height());
  QCOMPARE(QSize(w, h), thumbnail);
}

void TestImport::jpegFilesInAStableOrder() {
  Collection c;
  QDir(c.path(QString())).mkpath(QStringLiteral("roll/g.jpg"));  // a folder, not a file
  for (const char* name : {"b.jpg", "A.JPG", "c.jpeg", "Z.JpEg", "d.png", "e.bmp", "f.jpg.txt", "jpg", "._b.jpg", ".h.JPG"}) {
    QFile f(c.path(QStringLiteral("roll/") + QLatin1String(name)));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  QCOMPARE(JpegFilesOf(c.path(QStringLiteral("roll"))), (QStringList{"A.JPG", "Z.JpEg", "b.jpg", "c.jpeg"}));
  QCOMPARE(JpegFilesOf(c.path(QStringLiteral("no such folder"))), QStringList());
}

void TestImport::sameStemPhotosKeepTheirOwnThumbnails() {
  // The names alone: unique names keep the plain one; the others take their whole name.
  const std::vector<ThumbnailNames> n =
      ThumbnailNamesOf(QStringLiteral("/p"), {"photo.JPG", "photo.JPG.jpg", "photo.jpeg", "photo.jpg", "x.jpeg"});
  QStringList thumbs;
  for (const ThumbnailNames& t : n) thumbs << t.thumbnailPath.mid(QStringLiteral("/p/thumbnails/").size());
  QCOMPARE(thumbs, (QStringList{"photo.JPG~2_small.jpg", "photo.JPG_small.jpg", "photo.jpeg_small.jpg",
                                "photo_small.jpg", "x_small.jpg"}));
  QCOMPARE(n[0].photoPath, QStringLiteral("/p/photo.JPG"));

  // A real import: three photos of one stem, and the metadata file another system left beside
  // them, which is not a photo of the folder.
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  c.image(QStringLiteral("roll/photo.jpg"), 400, 300, Qt::red);
  c.image(QStringLiteral("roll/photo.JPG"), 300, 400, Qt::green);
  c.image(QStringLiteral("roll/photo.jpeg"), 500, 100, Qt::blue);
  QFile meta(c.path(QStringLiteral("roll/._photo.jpg")));
  QVERIFY(meta.open(QIODevice::WriteOnly));
  static const char kMeta[] = "\0\5\x16\7Mac OS X        ";
  meta.write(kMeta, sizeof kMeta - 1);
  meta.close();
  const QString roll = c.path(QStringLiteral("roll"));
  Started s(c);
  QVERIFY(s.import(roll));
  QCOMPARE(s.boxes, QStringList());

  // In the order people read names: letter case aside, "jpeg" before "jpg".
  const std::vector<std::pair<QString, QSize>> expected{{"photo.jpeg_small.jpg", QSize(100, 20)},
                                                        {"photo.JPG_small.jpg", QSize(75, 100)},
                                                        {"photo_small.jpg", QSize(100, 75)}};
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 3);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("Path LIKE '%/.%'")), 0);
  Package* p = s.win.w.collection().packages().at(1);
  QVERIFY(p);
  QCOMPARE(p->slideShow()->count(), 3);
  for (int i = 0; i < 3; ++i) {
    const QString thumb = roll + "/thumbnails/" + expected[i].first;
    QCOMPARE(c.scalar(QStringLiteral("SELECT ThumbnailPath FROM ShoeboxPhotos ORDER BY rowid LIMIT 1 OFFSET %1").arg(i))
                 .toString(),
             thumb);
    QCOMPARE(ImageSize(thumb), expected[i].second);
    QCOMPARE(p->slideShow()->pictureAt(i + 1), thumb);
  }
}

void TestImport::exifOrientation_data() {
  QTest::addColumn<int>("written");
  QTest::addColumn<int>("read");
  QTest::newRow("none") << 0 << 1;
  for (int v = 1; v <= 8; ++v) QTest::newRow(qPrintable(QString::number(v))) << v << v;
  QTest::newRow("out of range") << 9 << 1;
}

void TestImport::exifOrientation() {
  QFETCH(int, written);
  QFETCH(int, read);
  Collection c;
  const QString file = c.image(QStringLiteral("p.jpg"), 40, 30);
  if (written) AddExifOrientation(file, written);
  QCOMPARE(ExifOrientation(file), read);
  QCOMPARE(ExifOrientation(c.path(QStringLiteral("missing.jpg"))), 1);
  // From the file's bytes in memory, as the reduced road reads it once; bytes that stop before
  // the orientation entry have none.
  QFile f(file);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  QCOMPARE(ExifOrientationOfBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()), read);
  QCOMPARE(ExifOrientationOfBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), 10), 1);
}

void TestImport::importsAFolder_data() {
  QTest::addColumn<ThumbnailMaker::Decoding>("decoding");
  QTest::addColumn<int>("workers");
  QTest::newRow("reduced, 2 workers") << ThumbnailMaker::Decoding::Reduced << 2;
  QTest::newRow("literal, 1 worker") << ThumbnailMaker::Decoding::Literal << 1;
}

void TestImport::importsAFolder() {
  QFETCH(ThumbnailMaker::Decoding, decoding);
  QFETCH(int, workers);
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  c.image(QStringLiteral("roll/a.jpg"), 1600, 1200);
  c.image(QStringLiteral("roll/b.JPG"), 1200, 1600);
  QFile broken(c.path(QStringLiteral("roll/c.jpg")));
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("this is not a photo");
  broken.close();
  c.image(QStringLiteral("roll/d.jpeg"), 333, 100);
  c.image(QStringLiteral("roll/e.png"), 50, 50);
  const QString roll = c.path(QStringLiteral("roll"));

  Started s(c);
  s.add->setDecoding(decoding);
  s.add->setWorkerCount(workers);
  QSignalSpy finished(s.add, &AddToDatabase::importFinished);
  FrmMain& w = s.win.w;
  QVERIFY(s.add->importFolder(roll));
  // While it runs: the hourglass and the progress bar, and a second import is refused.
  QCOMPARE(w.cursor().shape(), Qt::BusyCursor);
  QVERIFY(s.add->progressBar()->isVisible());
  QCOMPARE(s.add->progressBar()->maximum(), 4);
  QVERIFY(!s.add->importFolder(roll));
  QVERIFY(s.add->waitUntilDone(60000));

  // One box: the counts, then the photo that could not be loaded.
  QCOMPARE(s.boxes, QStringList{QStringLiteral("Imported 3 of 4 photos (1 unreadable).\nCould not load c.jpg")});
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished[0][0].toInt(), 1);
  QCOMPARE(finished[0][1].toInt(), 4);
  QCOMPARE(finished[0][2].toInt(), 1);

  // The package row and element.
  const QString stamp = w.collection().stamp().text();
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.scalar(QStringLiteral("SELECT Path FROM Packages")).toString(), roll);
  QCOMPARE(c.scalar(QStringLiteral("SELECT Caption FROM Packages")).toString(), stamp);
  QCOMPARE(c.scalar(QStringLiteral("SELECT XLocation || ',' || YLocation || ',' || Wear || ',' || \"Index\" FROM Packages")).toString(),
           QStringLiteral("8040.0,6960.0,0,1"));
  QCOMPARE(w.collection().highestPackageIndex(), 1);
  QCOMPARE(w.shoebox1()->amount(), 1);
  Package* p = w.collection().packages().at(1);
  QVERIFY(p);
  QCOMPARE(p->caption(), stamp);
  // It lies where its row says.
  QCOMPARE(p->leftTw(), 8040.0);
  QCOMPARE(p->topTw(), 6960.0);
  QVERIFY(!p->isVisible());  // the shoebox view is closed

  // The rows, in the folder's order, the broken photo's included.
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 1")), 4);
  const QStringList names{"a.jpg", "b.JPG", "c.jpg", "d.jpeg"};
  const QStringList stems{"a", "b", "c", "d"};
  for (int i = 0; i < names.size(); ++i) {
    const QString where = QStringLiteral(" FROM ShoeboxPhotos ORDER BY rowid LIMIT 1 OFFSET %1").arg(i);
    QCOMPARE(c.scalar(QStringLiteral("SELECT Path") + where).toString(), roll + "/" + names[i]);
    QCOMPARE(c.scalar(QStringLiteral("SELECT ThumbnailPath") + where).toString(),
             roll + "/thumbnails/" + stems[i] + "_small.jpg");
    QCOMPARE(c.scalar(QStringLiteral("SELECT Caption || '|' || albumCaption || '|' || \"Date\" || '|' || Wear") + where).toString(),
             stamp + "|" + stamp + "|" + w.collection().stamp().date + "|0");
    QCOMPARE(p->slideShow()->pictureAt(i + 1), roll + "/thumbnails/" + stems[i] + "_small.jpg");
  }
  QCOMPARE(p->slideShow()->count(), 4);

  // Thumbnails: the longer side 100; none for the broken photo; no temporary file left.
  QCOMPARE(ImageSize(roll + "/thumbnails/a_small.jpg"), QSize(100, 75));
  QCOMPARE(ImageSize(roll + "/thumbnails/b_small.jpg"), QSize(75, 100));
  QCOMPARE(ImageSize(roll + "/thumbnails/d_small.jpg"), QSize(100, 30));
  QVERIFY(!QFile::exists(roll + "/thumbnails/c_small.jpg"));
  QCOMPARE(TemporaryFiles(roll + "/thumbnails"), QStringList());
  QCOMPARE(QImageReader(roll + "/thumbnails/a_small.jpg").format(), QByteArray("jpeg"));

  // Not "Done": one photo of the four did not come in.
  QCOMPARE(w.statusText(), QStringLiteral("Imported 3 of 4 photos (1 unreadable)"));
  QVERIFY(!s.add->progressBar()->isVisible());
  QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
  QCOMPARE(s.add->progressBar()->text(), QStringLiteral("4 of 4"));
  QVERIFY(!s.add->running());

  // The next start-up shows the package with its photos.
  w.unload();
  AlbumDatabase db2;
  QVERIFY(db2.open(c.dbPath()));
  FrmMain again(&db2);
  QVERIFY(again.load());
  QVERIFY(again.collection().packages().at(1));
  QCOMPARE(again.collection().packages().at(1)->slideShow()->count(), 4);
}

void TestImport::importingTwiceReplacesThumbnails() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll/thumbnails")));
  c.image(QStringLiteral("roll/a.jpg"), 800, 600);
  const QString roll = c.path(QStringLiteral("roll"));
  // An existing thumbnails folder is used as is: its other files stay.
  QFile keep(roll + "/thumbnails/notes.txt");
  QVERIFY(keep.open(QIODevice::WriteOnly));
  keep.write("mine");
  keep.close();
  // A leftover of a killed import (a process that no longer runs) goes.
  QFile stale(roll + "/thumbnails/.a_small.jpg.999999999-3.tmp");
  QVERIFY(stale.open(QIODevice::WriteOnly));
  stale.close();

  Started s(c);
  QVERIFY(s.import(roll));
  QFile thumb(roll + "/thumbnails/a_small.jpg");
  QVERIFY(thumb.open(QIODevice::ReadWrite | QIODevice::Truncate));
  thumb.write("spoiled");
  thumb.close();
  // Once the photo is no longer in the collection, it may be imported again.
  QVERIFY(s.win.w.collection().throwAwayPackage(1));
  QVERIFY(s.import(roll));

  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("Path = '%1/a.jpg'").arg(roll)), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 2")), 1);
  QCOMPARE(s.win.w.shoebox1()->amount(), 1);
  QCOMPARE(ImageSize(roll + "/thumbnails/a_small.jpg"), QSize(100, 75));
  QVERIFY(QFile::exists(roll + "/thumbnails/notes.txt"));
  QVERIFY(!stale.exists());
  QCOMPARE(s.boxes, QStringList());
}

void TestImport::emptyFolderGivesAnEmptyPackage() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("empty")));
  Started s(c);
  s.win.w.shoeboxView().toggleShoebox();
  QVERIFY(s.import(c.path(QStringLiteral("empty"))));
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 0);
  QVERIFY(s.win.w.collection().packages().at(1));
  QVERIFY(s.win.w.collection().packages().at(1)->isVisible());  // the shoebox view is open
  QCOMPARE(s.win.w.collection().packages().at(1)->slideShow()->count(), 0);
  QVERIFY(!QFileInfo::exists(c.path(QStringLiteral("empty/thumbnails"))));
  QCOMPARE(s.boxes, QStringList());
}

void TestImport::counterAtTheLimitWritesNothing() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  c.image(QStringLiteral("roll/a.jpg"), 80, 60);
  Started s(c);
  s.win.w.collection().setHighestPackageIndex(32767);
  QVERIFY(!s.add->importFolder(c.path(QStringLiteral("roll"))));
  QCOMPARE(c.count(QStringLiteral("Packages")), 0);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 0);
  QCOMPARE(s.win.w.shoebox1()->amount(), 0);
  QVERIFY(!QFileInfo::exists(c.path(QStringLiteral("roll/thumbnails"))));
  QVERIFY(s.win.w.statusText().contains(QStringLiteral("32767")));
  QVERIFY(!s.add->running());
}

void TestImport::dialogAddAndCancel() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  c.image(QStringLiteral("roll/a.jpg"), 80, 60);
  Started s(c);
  s.add->setProgramFolder(c.path(QString()));
  FrmMain& w = s.win.w;

  QTest::mouseClick(w.cmdAdd(), Qt::LeftButton);
  FrmAdd* dlg = s.add->frmAdd();
  QVERIFY(dlg->isVisible());
  QCOMPARE(dlg->windowTitle(), QStringLiteral("Select a directory"));
  QCOMPARE(dlg->cmdAdd()->text(), QStringLiteral("Add to Shoebox"));
  QCOMPARE(dlg->command1()->text(), QStringLiteral("Cancel"));
  QCOMPARE(dlg->folder(), c.path(QString()));
  QVERIFY(!dlg->isModal());

  // Cancel changes nothing.
  dlg->setFolder(c.path(QStringLiteral("roll")));
  QTest::mouseClick(dlg->command1(), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
  QCOMPARE(c.count(QStringLiteral("Packages")), 0);
  QCOMPARE(w.shoebox1()->amount(), 0);
  // Shown again it keeps the folder; "New Roll of Film" resets it to the program's folder.
  dlg->show();
  QCOMPARE(dlg->folder(), c.path(QStringLiteral("roll")));
  QTest::mouseClick(w.cmdAdd(), Qt::LeftButton);
  QCOMPARE(dlg->folder(), c.path(QString()));
  QCOMPARE(s.add->frmAdd(), dlg);

  // Choosing a folder in the tree and "Add to Shoebox" imports it.
  QTest::qWait(50);
  dlg->setFolder(c.path(QStringLiteral("roll")));
  QTest::mouseClick(dlg->cmdAdd(), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
  QVERIFY(s.add->waitUntilDone(30000));
  QCOMPARE(c.scalar(QStringLiteral("SELECT Path FROM Packages")).toString(), c.path(QStringLiteral("roll")));
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 1);
}

namespace {
// The dialog's tree shows its folder: the current row, selected, expanded, its parents open.
bool ShowsFolder(FrmAdd* dlg, const QString& folder) {
  QTreeView* tree = dlg->dir1();
  const QModelIndex current = tree->currentIndex();
  const auto* model = static_cast<const QFileSystemModel*>(tree->model());
  if (!current.isValid() || model->filePath(current) != QDir::cleanPath(folder)) return false;
  if (!tree->selectionModel()->isSelected(current) || !tree->isExpanded(current)) return false;
  for (QModelIndex up = current.parent(); up.isValid(); up = up.parent())
    if (!tree->isExpanded(up)) return false;
  return true;
}
}  // namespace

void TestImport::dialogShowsItsFolder() {
  Collection c;
  const QString roll = c.path(QStringLiteral("roll")), empty = c.path(QStringLiteral("empty"));
  QDir().mkpath(roll + QStringLiteral("/inner"));
  QDir().mkpath(empty);
  c.image(QStringLiteral("roll/a.jpg"), 80, 60);
  Started s(c);
  FrmMain& w = s.win.w;

  // The first open and every later one show the folder; Escape closes the dialog.
  s.add->setProgramFolder(roll);
  for (int open = 1; open <= 2; ++open) {
    QTest::mouseClick(w.cmdAdd(), Qt::LeftButton);
    FrmAdd* dlg = s.add->frmAdd();
    QVERIFY(dlg->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(ShowsFolder(dlg, roll), qPrintable(QStringLiteral("open %1").arg(open)), 10000);
    QTest::keyClick(dlg, Qt::Key_Escape);
    QVERIFY(!dlg->isVisible());
  }

  // "Add to Shoebox" on a folder without photos says so and makes no package.
  QTest::mouseClick(w.cmdAdd(), Qt::LeftButton);
  FrmAdd* dlg = s.add->frmAdd();
  dlg->setFolder(empty);
  QTest::mouseClick(dlg->cmdAdd(), Qt::LeftButton);
  QVERIFY(dlg->isVisible());
  QVERIFY(!s.add->running());
  QVERIFY2(w.statusText().contains(QStringLiteral("no photos")), qPrintable(w.statusText()));
  QCOMPARE(c.count(QStringLiteral("Packages")), 0);

  // Installed: the program's folder may not be written, so the dialog starts in Pictures.
  s.add->setProgramFolder(c.path(QStringLiteral("usr/bin")));
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QCOMPARE(s.add->startFolder(), QFileInfo(pictures).isDir() ? pictures : QDir::homePath());

  // The folder last used is where it starts once one was used.
  dlg->setFolder(roll);
  QTest::mouseClick(dlg->cmdAdd(), Qt::LeftButton);
  QVERIFY(s.add->waitUntilDone(30000));
  s.add->setProgramFolder(c.path(QStringLiteral("usr/bin")));
  QTest::mouseClick(w.cmdAdd(), Qt::LeftButton);
  QCOMPARE(dlg->folder(), roll);
  QTRY_VERIFY_WITH_TIMEOUT(ShowsFolder(dlg, roll), 10000);
}

void TestImport::thumbnailFailuresAreGathered() {
  Collection c;
  // Photo folders that cannot take thumbnails send them to the user's cache; here that cannot
  // be made either (its place is a file), so nothing can be saved anywhere.
  QFile cacheFile(c.path(QStringLiteral("cache-is-a-file")));
  QVERIFY(cacheFile.open(QIODevice::WriteOnly));
  cacheFile.close();
  const QByteArray cacheWas = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFile.fileName()));
  auto restore = qScopeGuard([&] {
    if (cacheWas.isEmpty())
      qunsetenv("XDG_CACHE_HOME");
    else
      qputenv("XDG_CACHE_HOME", cacheWas);
  });
  // A thumbnails folder that cannot be created: the name is a link to nowhere.
  QDir().mkpath(c.path(QStringLiteral("nolink")));
  c.image(QStringLiteral("nolink/a.jpg"), 80, 60, Qt::red);
  c.image(QStringLiteral("nolink/b.jpg"), 80, 60, Qt::green);
  QVERIFY(QFile::link(QStringLiteral("/proc/self/no/such/place"), c.path(QStringLiteral("nolink/thumbnails"))));
  // A thumbnails name that is a file: the folder exists "as a file".
  QDir().mkpath(c.path(QStringLiteral("isfile")));
  c.image(QStringLiteral("isfile/a.jpg"), 80, 60, Qt::blue);
  QFile f(c.path(QStringLiteral("isfile/thumbnails")));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();

  Started s(c);
  QVERIFY(s.import(c.path(QStringLiteral("nolink"))));
  // One text for the folder, not one per photo, after the counts; the rows stay.
  const QString cache = cacheFile.fileName() + QStringLiteral("/fotheron/thumbnails/");
  QCOMPARE(s.boxes.size(), 1);
  QVERIFY2(s.boxes[0].startsWith(QStringLiteral("Imported 2 of 2 photos (2 without a thumbnail).\nCould not create the folder ") +
                                 cache + QStringLiteral("nolink-")),
           qPrintable(s.boxes[0]));
  QCOMPARE(s.boxes[0].count(QLatin1Char('\n')), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 2);
  QCOMPARE(s.win.w.collection().packages().at(1)->slideShow()->count(), 2);
  QCOMPARE(s.win.w.statusText(), QStringLiteral("Imported 2 of 2 photos (2 without a thumbnail)"));

  QVERIFY(s.import(c.path(QStringLiteral("isfile"))));
  QCOMPARE(s.boxes.size(), 2);
  QVERIFY2(s.boxes[1].contains(QStringLiteral("Could not create the folder ") + cache + QStringLiteral("isfile-")), qPrintable(s.boxes[1]));
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 2")), 1);
}

void TestImport::uprightThumbnails() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  // A 160 x 120 photo whose stored top-left quarter is dark: turned by orientation 6 (a quarter
  // turn clockwise) that corner comes to the top right, and the thumbnail stands upright.
  const QString file = c.image(QStringLiteral("roll/turned.jpg"), 160, 120, QColor(240, 240, 240));
  AddExifOrientation(file, 6);
  const QString mirrored = c.image(QStringLiteral("roll/mirrored.jpg"), 160, 120, QColor(240, 240, 240));
  AddExifOrientation(mirrored, 2);
  Started s(c);
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  QImage t(c.path(QStringLiteral("roll/thumbnails/turned_small.jpg")));
  QCOMPARE(t.size(), QSize(75, 100));
  QVERIFY(qGray(t.pixel(70, 5)) < 200);   // top right: the dark corner
  QVERIFY(qGray(t.pixel(5, 5)) > 200);    // top left: light
  QVERIFY(qGray(t.pixel(70, 95)) > 200);  // bottom right: light
  QImage m(c.path(QStringLiteral("roll/thumbnails/mirrored_small.jpg")));
  QCOMPARE(m.size(), QSize(100, 75));
  QVERIFY(qGray(m.pixel(95, 5)) < 200);
  QVERIFY(qGray(m.pixel(5, 5)) > 200);
  // Rows and paths are unchanged; the photo window's picture stands upright too.
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("Path = '%1'").arg(file)), 1);
  QCOMPARE(LoadPicture(file).size(), QSize(120, 160));
}

// A maker that makes thumbnail after thumbnail (keeping its picture, codec and file memory)
// writes what a fresh maker writes for each photo, failures included, whatever came before:
// a big photo, a small one, an empty file, a turned one.
void TestImport::oneMakerForARunOfPhotos() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("run")));
  QDir().mkpath(c.path(QStringLiteral("fresh")));
  const QStringList names{"big.jpg", "small.jpg", "empty.jpg", "turned.jpg", "big2.jpg"};
  for (const QString& folder : {QStringLiteral("run"), QStringLiteral("fresh")}) {
    c.image(folder + QStringLiteral("/big.jpg"), 1600, 1200, QColor(200, 120, 40));
    c.image(folder + QStringLiteral("/small.jpg"), 60, 40, QColor(20, 160, 90));
    QFile(c.path(folder + QStringLiteral("/empty.jpg"))).open(QIODevice::WriteOnly);
    AddExifOrientation(c.image(folder + QStringLiteral("/turned.jpg"), 640, 480, QColor(90, 90, 220)), 6);
    c.image(folder + QStringLiteral("/big2.jpg"), 1200, 1600, QColor(240, 240, 240));
  }
  ThumbnailMaker run;
  for (const QString& name : names) {
    ThumbnailMaker fresh;
    QString why;
    const ThumbnailNames a = ThumbnailNames::of(c.path(QStringLiteral("run")), name);
    const ThumbnailNames b = ThumbnailNames::of(c.path(QStringLiteral("fresh")), name);
    const bool loaded = fresh.loadAndScale(b.photoPath, &why);
    QCOMPARE(run.loadAndScale(a.photoPath, &why), loaded);
    QCOMPARE(loaded, name != QLatin1String("empty.jpg"));
    if (!loaded) continue;
    QVERIFY(fresh.saveThumbnail(b, &why));
    QVERIFY(run.saveThumbnail(a, &why));
    QFile ta(a.thumbnailPath), tb(b.thumbnailPath);
    QVERIFY(ta.open(QIODevice::ReadOnly) && tb.open(QIODevice::ReadOnly));
    QVERIFY2(ta.readAll() == tb.readAll(), qPrintable(name));
  }
  QCOMPARE(ImageSize(c.path(QStringLiteral("run/thumbnails/turned_small.jpg"))), QSize(75, 100));
}

void TestImport::closingMidImportStopsCleanly() {
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  for (int i = 0; i < 40; ++i)
    c.image(QStringLiteral("roll/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 1200, 900, QColor(6 * i, 120, 60));
  Started s(c);
  QVERIFY(s.add->importFolder(c.path(QStringLiteral("roll"))));
  QTest::qWait(30);
  s.win.w.close();
  QVERIFY(!s.add->running());
  QCOMPARE(s.boxes, QStringList());
  // Whatever was stored is whole, and the folder holds no temporary file.
  const int rows = c.count(QStringLiteral("ShoeboxPhotos"));
  QVERIFY(rows <= 40);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("ThumbnailPath LIKE '%_small.jpg' AND \"Index\" = 1")), rows);
  QCOMPARE(TemporaryFiles(c.path(QStringLiteral("roll/thumbnails"))), QStringList());
  QCOMPARE(c.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestImport::packageMidImport_data() {
  QTest::addColumn<bool>("throwAway");
  QTest::newRow("dropped on an album") << false;
  QTest::newRow("thrown away") << true;
}

// What the user does to a package while its photos still come in, done from inside the
// import's own progress (more results are queued then, and rows run ahead of thumbnails).
void TestImport::packageMidImport() {
  QFETCH(bool, throwAway);
  constexpr int kPhotos = 30;
  Collection c;
  c.addAlbum(1, QStringLiteral("Summer"), QString());
  QDir().mkpath(c.path(QStringLiteral("roll")));
  // Big enough that workers are seen between results; each its own photo (copies come in once).
  for (int i = 0; i < kPhotos; ++i)
    c.image(QStringLiteral("roll/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 1200, 900, QColor(8 * i, 120, 60));
  Started s(c);
  s.add->setWorkerCount(1);
  PhotoCollection& pc = s.win.w.collection();
  QStringList statusWhileRunning;
  bool acted = false, refused = false;
  QString said;
  // What the status bar says after the refusal while the import goes on: the refusal, not the
  // workers' chatter that would hide it at once.
  QStringList statusAfterActing;
  connect(&s.add->job(), &ImportJob::working, this, [&] {
    if (acted) statusAfterActing << s.win.w.statusText();
  });
  connect(&s.add->job(), &ImportJob::progressed, this, [&](int completed, int photos) {
    if (completed < photos) statusWhileRunning << s.win.w.statusText();
    if (acted && completed < photos) statusAfterActing << s.win.w.statusText();
    // Results arrive in batches: act at the first progress past two photos, still short of all.
    if (acted || completed < 2 || completed >= photos) return;
    acted = true;
    if (throwAway) {
      QVERIFY(pc.throwAwayPackage(1));
    } else {
      refused = !pc.packageToAlbum(1, 1);
    }
    said = s.win.w.statusText();
  });
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  QVERIFY(acted);
  if (throwAway) {
    // No row behind, neither those stored before nor a batch that was still to come.
    QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 0);
    QVERIFY2(said.contains(QStringLiteral("thrown away")), qPrintable(said));
    QCOMPARE(s.win.w.statusText(), said);
    QCOMPARE(c.count(QStringLiteral("Packages")), 0);
    QCOMPARE(s.boxes, QStringList());
    // The next import takes the next index and only its own photos.
    QVERIFY(s.import(c.path(QStringLiteral("roll"))));
    QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 2")), kPhotos);
    QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), kPhotos);
  } else {
    // Refused while importing: the package stays whole; once the import has ended it goes in.
    QVERIFY(refused);
    QVERIFY2(said.contains(QStringLiteral("still being imported")), qPrintable(said));
    for (const QString& text : statusAfterActing) QCOMPARE(text, said);
    QVERIFY(pc.packages().at(1));
    QCOMPARE(c.count(QStringLiteral("Photos")), 0);
    QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 1")), kPhotos);
    QCOMPARE(s.win.w.statusText(), QStringLiteral("Done"));
    QVERIFY(pc.packageToAlbum(1, 1));
    QCOMPARE(c.count(QStringLiteral("Photos")), kPhotos);
    QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 0);
  }
  QVERIFY2(!statusWhileRunning.contains(QStringLiteral("Done")), "\"Done\" while the bar still counted");
}

void TestImport::importFromTheCommandLine() {
  const CommandLine cl = CommandLine::parse({"fotheron", "--import", "/p"}, QStringLiteral("/opt"), QStringLiteral("/e.mdb"));
  QCOMPARE(cl.importFolder, QStringLiteral("/p"));
  QCOMPARE(cl.database, QStringLiteral("/e.mdb"));
  QVERIFY(!CommandLine::parse({"fotheron", "--import"}, QStringLiteral("/opt"), QString()).error.isEmpty());

  // The program itself, on the database FOTHERON_DB names, as "Open with" would start it.
  Collection c;
  QDir().mkpath(c.path(QStringLiteral("roll")));
  c.image(QStringLiteral("roll/a.jpg"), 640, 480);
  c.image(QStringLiteral("roll/b.jpg"), 480, 640);
  c.db().close();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FOTHERON_DB"), c.dbPath());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), {"--import", c.path(QStringLiteral("roll")), "--quit-after-import"});
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
  QVERIFY2(p.readAllStandardOutput().contains("photos=2 failures=0"), "no import report");
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 2);
  QCOMPARE(ImageSize(c.path(QStringLiteral("roll/thumbnails/b_small.jpg"))), QSize(75, 100));

  p.start(QStringLiteral(FOTHERON_BIN), {"--import", c.path(QStringLiteral("no such folder")), "--quit-after-import"});
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 2);
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
}

QTEST_MAIN(TestImport)
#include "test_import.moc"
