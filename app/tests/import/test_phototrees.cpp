// Photo collections as people keep them, imported through the real window, database file and
// photo files: folder trees (nested, hidden, the program's own thumbnails, link loops), copies
// already held, damaged files and the counts at the end, thumbnails where the folder cannot take
// them, an import stopped by a quit or a kill and finished later, and the photos' order.
#include <signal.h>

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QtTest>
#include <sqlite3.h>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/package.h"
#include "elements/shoebox.h"
#include "elements/slideshow.h"
#include "fixture.h"
#include "orin/registry.h"
#include "photofile/photocheck.h"
#include "photofile/photofolders.h"
#include "program/commandline.h"
#include "window/addtodatabase.h"
#include "window/frmadd.h"
#include "window/frmmain.h"
#include "window/shoeboxview.h"

using namespace fotheron;
using fotheron::test::Collection;
using fotheron::test::Window;

namespace {

// A photo of its own (noise from seed, so no two seeds give the same bytes), with detail enough
// that its scan data is most of the file. taken: "yyyy:MM:dd HH:mm:ss" for an EXIF date taken.
QString Photo(Collection& c, const QString& name, quint32 seed, const QString& taken = QString(), int w = 320, int h = 240) {
  QImage img(w, h, QImage::Format_RGB32);
  QRandomGenerator rnd(seed);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = qRgb(x * 255 / w, rnd.bounded(256), y * 255 / h);
  }
  const QString file = c.path(name);
  QDir().mkpath(QFileInfo(file).path());
  QByteArray jpeg;
  {
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "JPEG", 85)) qFatal("cannot encode %s", qPrintable(file));
  }
  if (!taken.isEmpty()) {
    // TIFF, big-endian: IFD 0 with the pointer to the EXIF IFD, which holds DateTimeOriginal.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff.append("\0\x01", 2).append("\x87\x69\0\x04\0\0\0\x01\0\0\0\x1A", 12).append("\0\0\0\0", 4);
    tiff.append("\0\x01", 2).append("\x90\x03\0\x02\0\0\0\x14\0\0\0\x2C", 12).append("\0\0\0\0", 4);
    tiff.append(taken.toLatin1().left(19)).append('\0');
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    const int len = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(static_cast<char>(len >> 8)).append(static_cast<char>(len & 0xFF)).append(app1);
    jpeg.insert(2, segment);
  }
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size()) qFatal("cannot write %s", qPrintable(file));
  return file;
}

QByteArray Bytes(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& file, const QByteArray& bytes) {
  QFile f(file);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

struct Started {
  explicit Started(Collection& c) : win(c), add(AddToDatabase::of(&win.w)) {
    add->setMessageShower([this](QWidget*, const QString& text) { boxes << text; });
  }
  bool import(const QString& folder, bool subfolders = true) {
    if (!add->importFolder(folder, subfolders)) return false;
    return add->waitUntilDone(60000);
  }
  Window win;
  AddToDatabase* add;
  QStringList boxes;
};

// A folder "roll" of n photos large enough that an import of them takes a while; its path.
QString Roll(Collection& c, int n, quint32 seed) {
  for (int i = 0; i < n; ++i) Photo(c, QStringLiteral("roll/p%1.jpg").arg(i), seed + i, QString(), 1200, 900);
  return c.path(QStringLiteral("roll"));
}

QStringList Column(Collection& c, const QString& sql) {
  QStringList out;
  for (int i = 0;; ++i) {
    const QVariant v = c.scalar(sql + QStringLiteral(" LIMIT 1 OFFSET %1").arg(i));
    if (!v.isValid()) return out;
    out << v.toString();
  }
}

// A camera card beside a year/month tree, with what must be left out: a hidden folder, the
// program's own thumbnails, an empty folder and two links that lead back up the tree.
QString Tree(Collection& c) {
  Photo(c, QStringLiteral("card/top.jpg"), 1);
  Photo(c, QStringLiteral("card/DCIM/100CANON/IMG_1.jpg"), 2);
  Photo(c, QStringLiteral("card/DCIM/100CANON/IMG_2.jpg"), 3);
  Photo(c, QStringLiteral("card/2024/10/p.jpg"), 4);
  Photo(c, QStringLiteral("card/2024/2/p.jpg"), 5);
  Photo(c, QStringLiteral("card/.trash/old.jpg"), 6);
  Photo(c, QStringLiteral("card/thumbnails/top_small.jpg"), 7);
  QDir().mkpath(c.path(QStringLiteral("card/DCIM/empty")));
  QFile::link(c.path(QStringLiteral("card")), c.path(QStringLiteral("card/2024/back-to-card")));
  QFile::link(QStringLiteral(".."), c.path(QStringLiteral("card/DCIM/100CANON/up")));
  return c.path(QStringLiteral("card"));
}

}  // namespace

class TestPhotoTrees : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void naturalOrder_data();
  void naturalOrder();
  void foldersOfATree();
  void importsATree_data();
  void importsATree();
  void copiesComeInOnce_data();
  void copiesComeInOnce();
  void cutShort_data();
  void cutShort();
  void anHonestEnd();
  void hashesRideWithTheRows();
  void thumbnailsInTheCache();
  void quitDuringAnImportAsks();
  void stoppedPackageShowsItAndResumesFromItsMenu();
  void killedImportGoesOnWhereItStopped();
  void dateThenNaturalOrder();
  void olderDatabasesGainTheNewTables();
  void movedPhotosFoundAgain_data();
  void movedPhotosFoundAgain();
  void commandLineOptions();
};

void TestPhotoTrees::initTestCase() {
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  if (qEnvironmentVariableIsEmpty("ORIN_REGISTRY")) {
    static QTemporaryDir dir;
    qputenv("ORIN_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry"))));
  }
  QCOMPARE(orin::RegisterServer(ORIN_BUILD_LIB_DIR "/liborincore.so"), orin::S_OK);
  fotheron::test::UseManualSlideShows();
  // Thumbnails that go to the user's cache go to one of the test's own.
  static QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
}

void TestPhotoTrees::naturalOrder_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::newRow("2 before 10") << "IMG_2.jpg" << "IMG_10.jpg";
  QTest::newRow("9 before 10, one digit more") << "p9" << "p10";
  QTest::newRow("leading zeros: value first") << "IMG_002" << "IMG_10";
  QTest::newRow("same value, fewer zeros, by bytes") << "IMG_02" << "IMG_2";
  QTest::newRow("case does not count") << "apple" << "Banana";
  QTest::newRow("prefix first") << "IMG" << "IMG_1";
  QTest::newRow("digits before letters") << "2024" << "DCIM";
  QTest::newRow("long runs beyond 64 bits") << "x99999999999999999999999" << "x100000000000000000000000";
}

void TestPhotoTrees::naturalOrder() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QVERIFY(NaturalLess(a, b));
  QVERIFY(!NaturalLess(b, a));
  QVERIFY(!NaturalLess(a, a));
}

void TestPhotoTrees::foldersOfATree() {
  Collection c;
  const QString card = Tree(c);
  QCOMPARE(PhotoFoldersOf(card, true), (QStringList{card, card + "/2024/2", card + "/2024/10", card + "/DCIM/100CANON"}));
  QCOMPARE(PhotoFoldersOf(card, false), QStringList{card});
  QCOMPARE(PhotoFoldersOf(card + "/DCIM", false), QStringList());
  QCOMPARE(PhotoFoldersOf(card + "/DCIM", true), QStringList{card + "/DCIM/100CANON"});
  // Entered through a link: walked once, under the name it was given.
  QVERIFY(QFile::link(card, c.path(QStringLiteral("link-to-card"))));
  QCOMPARE(PhotoFoldersOf(c.path(QStringLiteral("link-to-card")), true).size(), 4);
}

void TestPhotoTrees::importsATree_data() {
  QTest::addColumn<bool>("subfolders");
  QTest::addColumn<bool>("byDialog");
  QTest::newRow("dialog, box checked") << true << true;
  QTest::newRow("dialog, box unchecked") << false << true;
  QTest::newRow("call, subfolders") << true << false;
  QTest::newRow("call, folder alone") << false << false;
}

void TestPhotoTrees::importsATree() {
  QFETCH(bool, subfolders);
  QFETCH(bool, byDialog);
  Collection c;
  const QString card = Tree(c);
  Started s(c);
  if (byDialog) {
    s.add->setProgramFolder(card);
    QTest::mouseClick(s.win.w.cmdAdd(), Qt::LeftButton);
    FrmAdd* dlg = s.add->frmAdd();
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->chkSubfolders()->isChecked());  // trees are taken unless told otherwise
    QCOMPARE(dlg->folder(), card);
    if (!subfolders) QTest::mouseClick(dlg->chkSubfolders(), Qt::LeftButton, {}, QPoint(5, dlg->chkSubfolders()->height() / 2));
    QCOMPARE(dlg->chkSubfolders()->isChecked(), subfolders);
    QTest::mouseClick(dlg->cmdAdd(), Qt::LeftButton);
    QVERIFY(!dlg->isVisible());
    QVERIFY(s.add->waitUntilDone(60000));
  } else {
    QVERIFY(s.import(card, subfolders));
  }
  const QStringList folders = subfolders ? QStringList{card, card + "/2024/2", card + "/2024/10", card + "/DCIM/100CANON"}
                                         : QStringList{card};
  // One package per folder that holds photos, named after it, holding that folder's photos.
  QCOMPARE(Column(c, QStringLiteral("SELECT Path FROM Packages ORDER BY \"Index\"")), folders);
  for (int i = 0; i < folders.size(); ++i) {
    const QStringList paths = Column(c, QStringLiteral("SELECT Path FROM ShoeboxPhotos WHERE \"Index\" = %1 ORDER BY rowid").arg(i + 1));
    QVERIFY(!paths.isEmpty());
    for (const QString& p : paths) QCOMPARE(QFileInfo(p).path(), folders[i]);
    QCOMPARE(s.win.w.collection().packages().at(i + 1)->slideShow()->count(), paths.size());
  }
  // A tree's packages are captioned after their folders; one folder alone keeps the stamp.
  const QStringList captions = Column(c, QStringLiteral("SELECT Caption FROM Packages ORDER BY \"Index\""));
  if (subfolders) {
    QCOMPARE(captions, (QStringList{"card", "card/2024/2", "card/2024/10", "card/DCIM/100CANON"}));
    QCOMPARE(s.win.w.collection().packages().at(4)->caption(), QStringLiteral("card/DCIM/100CANON"));
  } else {
    QCOMPARE(captions, QStringList{s.win.w.collection().stamp().text()});
  }
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), subfolders ? 5 : 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("Path LIKE '%/.trash/%' OR Path LIKE '%/thumbnails/%'")), 0);
  QCOMPARE(s.win.w.statusText(), QStringLiteral("Done"));
  QCOMPARE(s.add->progressBar()->text(), subfolders ? QStringLiteral("5 of 5") : QStringLiteral("1 of 1"));
  QCOMPARE(s.boxes, QStringList());
}

void TestPhotoTrees::copiesComeInOnce_data() {
  QTest::addColumn<QString>("second");  // the folder imported after "roll"
  QTest::addColumn<int>("newRows");
  QTest::addColumn<int>("packages");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("boxHas");
  QTest::newRow("the same folder twice") << "roll" << 0 << 1 << "Imported 0 of 3 photos (3 already in the collection)"
                                         << "Nothing new: every photo is in the collection already.";
  QTest::newRow("a copy, renamed") << "renamed" << 0 << 1 << "Imported 0 of 3 photos (3 already in the collection)"
                                   << "/renamed/copy-of-a.jpg, the same as ";
  QTest::newRow("a copy and a new photo") << "more" << 1 << 2 << "Imported 1 of 4 photos (3 already in the collection)"
                                          << "3 photos were in the collection already and skipped";
}

void TestPhotoTrees::copiesComeInOnce() {
  QFETCH(QString, second);
  QFETCH(int, newRows);
  QFETCH(int, packages);
  QFETCH(QString, status);
  QFETCH(QString, boxHas);
  Collection c;
  const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
  for (int i = 0; i < names.size(); ++i) {
    const QString photo = Photo(c, QStringLiteral("roll/") + names[i], 10 + i);
    QDir().mkpath(c.path(QStringLiteral("renamed")));
    QDir().mkpath(c.path(QStringLiteral("more")));
    QVERIFY(QFile::copy(photo, c.path(QStringLiteral("renamed/copy-of-") + names[i])));
    QVERIFY(QFile::copy(photo, c.path(QStringLiteral("more/") + names[i])));
  }
  Photo(c, QStringLiteral("more/new.jpg"), 99);
  Started s(c);
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 3);
  QCOMPARE(c.count(QStringLiteral("PhotoHashes")), 3);
  QCOMPARE(s.win.w.statusText(), QStringLiteral("Done"));

  QVERIFY(s.import(c.path(second)));
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 3 + newRows);
  QCOMPARE(c.count(QStringLiteral("Packages")), packages);
  QCOMPARE(s.win.w.shoebox1()->amount(), packages);
  QCOMPARE(s.win.w.statusText(), status);
  QCOMPARE(s.boxes.size(), 1);
  QVERIFY2(s.boxes[0].contains(boxHas), qPrintable(s.boxes[0]));
  if (newRows) {
    QCOMPARE(Column(c, QStringLiteral("SELECT Path FROM ShoeboxPhotos WHERE \"Index\" = 2")), QStringList{c.path("more/new.jpg")});
    QCOMPARE(s.win.w.collection().packages().at(2)->slideShow()->count(), 1);
  }
  // A copy skipped leaves no thumbnail of its own behind.
  QVERIFY(!QFileInfo::exists(c.path(QStringLiteral("renamed/thumbnails/copy-of-a_small.jpg"))));
  // The package made for copies alone went without a trace: no undo brings back an empty one.
  QVERIFY(!s.win.w.collection().canUndoThrow());
}

void TestPhotoTrees::cutShort_data() {
  QTest::addColumn<int>("keepPercent");  // of the file
  QTest::addColumn<QByteArray>("tail");  // appended after what is kept
  QTest::addColumn<bool>("cut");
  QTest::newRow("whole") << 100 << QByteArray() << false;
  QTest::newRow("whole, a camera's trailer after the end") << 100 << QByteArray("\0\0trailer\xFF", 10) << false;
  QTest::newRow("cut at 90 %") << 90 << QByteArray() << true;
  QTest::newRow("cut at 30 %") << 30 << QByteArray() << true;
  QTest::newRow("cut in the headers") << 1 << QByteArray() << true;
  QTest::newRow("cut, zeros after") << 60 << QByteArray(4096, '\0') << true;
}

void TestPhotoTrees::cutShort() {
  QFETCH(int, keepPercent);
  QFETCH(QByteArray, tail);
  QFETCH(bool, cut);
  Collection c;
  const QByteArray whole = Bytes(Photo(c, QStringLiteral("p.jpg"), 5, QStringLiteral("2020:01:02 03:04:05"), 640, 480));
  QByteArray bytes = whole.left(qMax<qsizetype>(4, whole.size() * keepPercent / 100)) + tail;
  QCOMPARE(JpegCutShort(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()), cut);
  // Not a JPEG at all: not for this check to say.
  const QByteArray text("just some text");
  QVERIFY(!JpegCutShort(reinterpret_cast<const unsigned char*>(text.constData()), text.size()));
}

void TestPhotoTrees::anHonestEnd() {
  Collection c;
  Photo(c, QStringLiteral("roll/good.jpg"), 1);
  const QByteArray whole = Bytes(Photo(c, QStringLiteral("roll/cut.jpg"), 2, QString(), 800, 600));
  WriteBytes(c.path(QStringLiteral("roll/cut.jpg")), whole.left(whole.size() / 2));
  WriteBytes(c.path(QStringLiteral("roll/bad.jpg")), "this is not a photo");
  // Whole to its end, but garbled in the middle (a bad sector, a flipped card): only the decoder
  // finds it, by the warnings it gives.
  QByteArray garbled = Bytes(Photo(c, QStringLiteral("roll/garbled.jpg"), 3, QString(), 800, 600));
  QRandomGenerator noise(9);
  for (qsizetype i = garbled.size() / 2; i < garbled.size() / 2 + 400; ++i) garbled[i] = static_cast<char>(noise.bounded(255));
  WriteBytes(c.path(QStringLiteral("roll/garbled.jpg")), garbled);
  QVERIFY(!JpegCutShort(reinterpret_cast<const unsigned char*>(garbled.constData()), garbled.size()));
  Started s(c);
  QSignalSpy finished(s.add, &AddToDatabase::importFinished);
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  const QString counts = QStringLiteral("Imported 3 of 4 photos (1 unreadable, 2 damaged or cut short)");
  QCOMPARE(s.win.w.statusText(), counts);
  QCOMPARE(s.boxes.size(), 1);
  QCOMPARE(s.boxes[0].split(QLatin1Char('\n')),
           (QStringList{counts + ".", "Could not load bad.jpg", "cut.jpg is damaged: the file stops before the photo's end",
                        "garbled.jpg is damaged: part of its picture data is corrupt"}));
  const ImportSummary sum = s.add->lastSummary();
  QCOMPARE(sum.found, 4);
  QCOMPARE(sum.imported, 3);
  QCOMPARE(sum.unreadable, 1);
  QCOMPARE(sum.damaged, 2);
  QCOMPARE(sum.skipped, 0);
  QCOMPARE(finished.size(), 1);
  // The damaged photos are in, with the thumbnails of what is there.
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 4);
  QCOMPARE(QImageReader(c.path(QStringLiteral("roll/thumbnails/cut_small.jpg"))).size(), QSize(100, 75));
  QCOMPARE(QImageReader(c.path(QStringLiteral("roll/thumbnails/garbled_small.jpg"))).size(), QSize(100, 75));

  // The same import of whole photos alone is "Done", and says nothing more.
  Collection d;
  Photo(d, QStringLiteral("roll/good.jpg"), 1);
  Photo(d, QStringLiteral("roll/also.jpg"), 3);
  Started t(d);
  QVERIFY(t.import(d.path(QStringLiteral("roll"))));
  QCOMPARE(t.win.w.statusText(), QStringLiteral("Done"));
  QCOMPARE(t.boxes, QStringList());
  QVERIFY(t.add->lastSummary().complete());
}

// Every commit waits for the disk: the hashes learnt while the photos are read go into the
// transactions that store the rows anyway, not into one commit per photo.
void TestPhotoTrees::hashesRideWithTheRows() {
  Collection c;
  // Photos large enough that each reaches the interface thread on its own, as a camera's do.
  constexpr int kPhotos = 48;
  for (int i = 0; i < kPhotos; ++i) Photo(c, QStringLiteral("roll/p%1.jpg").arg(i), 100 + i, QString(), 1200, 900);
  Started s(c);
  // SQLite counts the commits of a file in its header (offset 24, big-endian).
  auto commits = [&] {
    const QByteArray head = Bytes(c.dbPath()).left(28);
    return head.size() < 28 ? 0u : qFromBigEndian<quint32>(head.constData() + 24);
  };
  const quint32 before = commits();
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  QCOMPARE(s.win.w.statusText(), QStringLiteral("Done"));
  QCOMPARE(c.count(QStringLiteral("PhotoHashes")), kPhotos);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), kPhotos);
  // Rows go eight to a transaction; the package, its marks and the last hashes take a few more.
  const quint32 made = commits() - before;
  QVERIFY2(made <= kPhotos / 8 + 8, qPrintable(QStringLiteral("%1 commits").arg(made)));
}

void TestPhotoTrees::thumbnailsInTheCache() {
  Collection c;
  Photo(c, QStringLiteral("card/a.jpg"), 1);
  Photo(c, QStringLiteral("card/b.jpg"), 2);
  // As a read-only card: the thumbnails folder cannot be made there (a file has its name).
  WriteBytes(c.path(QStringLiteral("card/thumbnails")), "not a folder");
  const QString cacheRoot = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/fotheron/thumbnails/");
  Started s(c);
  QVERIFY(s.import(c.path(QStringLiteral("card"))));
  QCOMPARE(s.win.w.statusText(), QStringLiteral("Done"));
  QCOMPARE(s.boxes, QStringList());
  const QStringList thumbs = Column(c, QStringLiteral("SELECT ThumbnailPath FROM ShoeboxPhotos ORDER BY rowid"));
  QCOMPARE(thumbs.size(), 2);
  for (int i = 0; i < 2; ++i) {
    QVERIFY2(thumbs[i].startsWith(cacheRoot + QStringLiteral("card-")), qPrintable(thumbs[i]));
    QCOMPARE(QImageReader(thumbs[i]).size(), QSize(100, 75));
    QCOMPARE(s.win.w.collection().packages().at(1)->slideShow()->pictureAt(i + 1), thumbs[i]);
  }
  QVERIFY(thumbs[0].endsWith(QStringLiteral("/a_small.jpg")));
  // Another folder of the same name elsewhere has a cache folder of its own.
  Photo(c, QStringLiteral("other/card/c.jpg"), 3);
  WriteBytes(c.path(QStringLiteral("other/card/thumbnails")), "not a folder");
  QVERIFY(s.import(c.path(QStringLiteral("other/card"))));
  const QString other = c.scalar(QStringLiteral("SELECT ThumbnailPath FROM ShoeboxPhotos WHERE \"Index\" = 2")).toString();
  QVERIFY(other.startsWith(cacheRoot + QStringLiteral("card-")));
  QVERIFY(QFileInfo(other).path() != QFileInfo(thumbs[0]).path());
  QVERIFY(QFileInfo::exists(other));
}

void TestPhotoTrees::quitDuringAnImportAsks() {
  constexpr int kPhotos = 40;
  Collection c;
  const QString roll = Roll(c, kPhotos, 100);
  {
    Started s(c);
    s.add->setWorkerCount(1);
    QList<bool> answers{false, true};  // first "No", then "Yes"
    int asked = 0;
    s.add->setStopAsker([&](QWidget*) { return answers.at(asked++); });
    int closedAt = -1;
    connect(&s.add->job(), &ImportJob::progressed, this, [&](int completed, int) {
      if (closedAt >= 0 || completed < 2) return;
      closedAt = completed;
      // "No": the window stays and the import goes on.
      QVERIFY(!s.win.w.close());
      QVERIFY(s.add->running());
      // "Yes": it stops, the window closes.
      QVERIFY(s.win.w.close());
      QVERIFY(!s.add->running());
    });
    QVERIFY(s.add->importFolder(roll));
    QVERIFY(s.add->waitUntilDone(60000));
    QCOMPARE(asked, 2);
    QVERIFY(closedAt >= 2);
    QVERIFY(s.boxes.isEmpty());
  }
  // The package is marked as not finished, and it holds fewer photos than the folder.
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 1);
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QVERIFY(c.count(QStringLiteral("ShoeboxPhotos")) < kPhotos);

  // The next start goes on with it: the same package, one row per photo, every thumbnail.
  QVERIFY(c.db().open(c.dbPath()));  // the window that closed closed its connection
  Started again(c);
  QVERIFY(again.add->resumeUnfinished());
  QVERIFY(again.add->waitUntilDone(60000));
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 1")), kPhotos);
  QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(DISTINCT Path) FROM ShoeboxPhotos")).toInt(), kPhotos);
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 0);
  QCOMPARE(QDir(roll + "/thumbnails").entryList({"*_small.jpg"}, QDir::Files).size(), kPhotos);
  QCOMPARE(again.win.w.collection().packages().at(1)->slideShow()->count(), kPhotos);
  QCOMPARE(again.win.w.statusText(), QStringLiteral("Done"));
  QVERIFY(!again.add->resumeUnfinished());  // nothing left
  // The rows added later carry the package's stamp, as the first ones do.
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("Caption = '' OR AlbumCaption = '' OR \"Date\" = ''")), 0);
  QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(DISTINCT Caption || AlbumCaption || \"Date\") FROM ShoeboxPhotos")).toInt(), 1);
}

// A package whose import stopped carries its tag and offers "Resume import" on its context menu
// (and the File menu); a folder that is away (a card taken out) keeps it stopped; the menu's
// command finishes it with one row per photo, and the tag goes.
void TestPhotoTrees::stoppedPackageShowsItAndResumesFromItsMenu() {
  constexpr int kPhotos = 30;
  Collection c;
  const QString roll = Roll(c, kPhotos, 300);
  {
    Started s(c);
    s.add->setWorkerCount(1);
    s.add->setStopAsker([](QWidget*) { return true; });
    Package* filling = nullptr;
    connect(&s.add->job(), &ImportJob::progressed, this, [&](int completed, int) {
      if (completed < 2 || !s.win.w.isVisible()) return;
      // No tag on the package while its import runs.
      filling = s.win.w.collection().packages().at(1);
      QVERIFY(filling && !filling->importStopped());
      QVERIFY(!s.add->resumeAction()->isEnabled());
      QVERIFY(s.win.w.close());  // the quit that stops it
    });
    QVERIFY(s.add->importFolder(roll));
    QVERIFY(s.add->waitUntilDone(60000));
    QVERIFY(filling);
  }
  QVERIFY(c.count(QStringLiteral("ShoeboxPhotos")) < kPhotos);
  QVERIFY(c.db().open(c.dbPath()));

  // The next start, with the card taken out: the resume cannot go on, the package says so.
  const QString away = c.path(QStringLiteral("away"));
  QVERIFY(QDir().rename(roll, away));
  Started s(c);
  FrmMain& w = s.win.w;
  w.shoeboxView().toggleShoebox();
  Package* p = w.collection().packages().at(1);
  QVERIFY(p);
  QLabel* tag = p->importStoppedTag();
  QVERIFY(p->importStopped());
  QVERIFY(tag->isVisible());
  QCOMPARE(tag->text(), QStringLiteral("Import stopped"));
  QVERIFY(s.add->resumeAction()->isEnabled());
  QVERIFY(s.add->resumeUnfinished());
  QVERIFY(s.add->waitUntilDone(60000));
  QVERIFY(w.statusText().contains(QStringLiteral("is not there")));
  QVERIFY(s.boxes.isEmpty());  // no box at each start while the card is out
  QVERIFY(p->importStopped() && tag->isVisible());
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 1);
  QVERIFY(!s.add->lastSummary().complete());

  // The card is back: "Resume import" from the package's context menu, as a user picks it.
  QVERIFY(QDir().rename(away, roll));
  s.boxes.clear();
  bool picked = false;
  QTimer::singleShot(0, this, [&] {
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Resume import"));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    picked = true;
  });
  QWidget* envelope = p->envelope();
  const QPoint at = envelope->rect().center();
  // A right click through the window, as the platform delivers it: the press and release raise
  // the context menu.
  QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, envelope->mapTo(&w, at));
  QVERIFY(picked);
  QVERIFY(s.add->running());
  QVERIFY(s.add->waitUntilDone(60000));
  QCOMPARE(w.statusText(), QStringLiteral("Done"));
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos"), QStringLiteral("\"Index\" = 1")), kPhotos);
  QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(DISTINCT Path) FROM ShoeboxPhotos")).toInt(), kPhotos);
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 0);
  QCOMPARE(p->slideShow()->count(), kPhotos);
  QVERIFY(!p->importStopped());
  QVERIFY(!tag->isVisible());
  QVERIFY(!s.add->resumeAction()->isEnabled());
  QCOMPARE(p->contextMenuPolicy(), Qt::DefaultContextMenu);  // nothing left to offer
}

void TestPhotoTrees::killedImportGoesOnWhereItStopped() {
  constexpr int kPhotos = 60;
  Collection c;
  for (int i = 0; i < kPhotos; ++i) Photo(c, QStringLiteral("roll/IMG_%1.jpg").arg(i), 500 + i, QString(), 1600, 1200);
  const QString roll = c.path(QStringLiteral("roll"));
  c.db().close();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), {"--database", c.dbPath(), "--import", roll, "--quit-after-import"});
  QVERIFY(p.waitForStarted());
  // Killed once some rows are stored and before the last thumbnail is made.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(c.dbPath()) && c.count(QStringLiteral("ShoeboxPhotos")) > 0, 60000);
  ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
  QVERIFY(p.waitForFinished(10000));
  const int rowsThen = c.count(QStringLiteral("ShoeboxPhotos"));
  const int thumbsThen = static_cast<int>(QDir(roll + "/thumbnails").entryList({"*_small.jpg"}, QDir::Files).size());
  QVERIFY2(thumbsThen < kPhotos, "the import ended before the kill");
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 1);
  QVERIFY(rowsThen <= kPhotos);

  // The next start finishes it.
  QVERIFY(c.db().open(c.dbPath()));
  Started s(c);
  QVERIFY(s.add->resumeUnfinished());
  QVERIFY(s.add->waitUntilDone(60000));
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), kPhotos);
  QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(DISTINCT Path) FROM ShoeboxPhotos")).toInt(), kPhotos);
  QCOMPARE(QDir(roll + "/thumbnails").entryList({"*_small.jpg"}, QDir::Files).size(), kPhotos);
  QCOMPARE(c.count(QStringLiteral("UnfinishedImports")), 0);
  QCOMPARE(s.win.w.collection().packages().at(1)->slideShow()->count(), kPhotos);
}

void TestPhotoTrees::dateThenNaturalOrder() {
  Collection c;
  Photo(c, QStringLiteral("roll/IMG_10.jpg"), 1);
  Photo(c, QStringLiteral("roll/IMG_2.jpg"), 2);
  Photo(c, QStringLiteral("roll/IMG_1.jpg"), 3);
  Photo(c, QStringLiteral("roll/zz-first.jpg"), 4, QStringLiteral("2021:05:01 10:00:00"));
  Photo(c, QStringLiteral("roll/aa-second.jpg"), 5, QStringLiteral("2022:01:01 09:00:00"));
  Photo(c, QStringLiteral("roll/mm-second-too.jpg"), 6, QStringLiteral("2022:01:01 09:00:00"));
  Started s(c);
  s.add->setWorkerCount(2);
  QVERIFY(s.import(c.path(QStringLiteral("roll"))));
  const QStringList expected{"zz-first", "aa-second", "mm-second-too", "IMG_1", "IMG_2", "IMG_10"};
  QStringList rows, shown;
  for (const QString& p : Column(c, QStringLiteral("SELECT Path FROM ShoeboxPhotos ORDER BY rowid"))) rows << QFileInfo(p).baseName();
  QCOMPARE(rows, expected);
  SlideShow* show = s.win.w.collection().packages().at(1)->slideShow();
  for (int i = 1; i <= show->count(); ++i) shown << QFileInfo(show->pictureAt(i)).baseName().chopped(6);
  QCOMPARE(shown, expected);
}

void TestPhotoTrees::olderDatabasesGainTheNewTables() {
  QTemporaryDir dir;
  const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("old.mdb")));
  // What a SQL statement gives, one text per row of its first column.
  auto rows = [&](const char* sql) {
    QStringList out;
    sqlite3* h = nullptr;
    sqlite3_open(file.constData(), &h);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
  };
  {
    // A file as older programs wrote it: the four tables alone, and a package with a photo.
    sqlite3* h = nullptr;
    QCOMPARE(sqlite3_open(file.constData(), &h), SQLITE_OK);
    QCOMPARE(sqlite3_exec(h, R"(
      CREATE TABLE Albums ("Index" INTEGER, Caption TEXT, CoverPath TEXT, Wear INTEGER, Pages INTEGER, XLocation REAL, YLocation REAL);
      CREATE TABLE Photos (Path TEXT, albumCaption TEXT, albumpage INTEGER, Caption TEXT, Wear INTEGER, ThumbnailPath TEXT, XLocation REAL, YLocation REAL, "Date" TEXT);
      CREATE TABLE Packages ("Index" INTEGER, Caption TEXT, Path TEXT, Wear INTEGER, XLocation REAL, YLocation REAL);
      CREATE TABLE ShoeboxPhotos ("Index" INTEGER, Path TEXT, albumCaption TEXT, Caption TEXT, "Date" TEXT, Wear INTEGER, ThumbnailPath TEXT);
      INSERT INTO Packages VALUES (1, 'roll', '/p', 0, 10, 20);
      INSERT INTO ShoeboxPhotos VALUES (1, '/p/a.jpg', 'x', 'x', 'd', 0, '/p/thumbnails/a_small.jpg');)",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(h);
  }
  const char* const kColumns = "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('ShoeboxPhotos'))";
  const QStringList before = rows(kColumns);
  AlbumDatabase db;
  QVERIFY2(db.open(QString::fromUtf8(file)), qPrintable(db.lastError()));
  QCOMPARE(db.selectShoeboxPhotos(1).size(), size_t(1));
  QVERIFY(db.setPhotoHash(QStringLiteral("/p/a.jpg"), QStringLiteral("00ff")));
  QVERIFY(db.markImportUnfinished(1, QStringLiteral("/p")));
  QCOMPARE(db.selectKnownPhotoHashes().size(), size_t(1));
  QCOMPARE(db.selectUnfinishedImports().size(), size_t(1));
  db.close();
  QCOMPARE(rows(kColumns), before);  // the old table as it was
  QCOMPARE(rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
           (QStringList{"Albums", "LoosePhotos", "Packages", "PhotoHashes", "Photos", "ShoeboxPhotos",
                        "UnfinishedImports"}));
  // And it opens again as it is now.
  QVERIFY(db.open(QString::fromUtf8(file)));
  QCOMPARE(db.selectKnownPhotoHashes().size(), size_t(1));
}

void TestPhotoTrees::movedPhotosFoundAgain_data() {
  QTest::addColumn<bool>("byCommandLine");
  QTest::newRow("Find Moved Photos") << false;
  QTest::newRow("--relink") << true;
}

void TestPhotoTrees::movedPhotosFoundAgain() {
  QFETCH(bool, byCommandLine);
  Collection c;
  c.addAlbum(1, QStringLiteral("Summer"), QString());
  Photo(c, QStringLiteral("pics/roll/a.jpg"), 1);
  Photo(c, QStringLiteral("pics/roll/b.jpg"), 2);
  Photo(c, QStringLiteral("pics/roll/sub/c.jpg"), 3);
  Photo(c, QStringLiteral("pics/roll/trip/d.jpg"), 4);
  const QString roll = c.path(QStringLiteral("pics/roll")), moved = c.path(QStringLiteral("elsewhere"));
  auto s = std::make_unique<Started>(c);
  QVERIFY(s->import(roll));
  QCOMPARE(c.count(QStringLiteral("Packages")), 3);
  // a and b go into the album; c stays in its package.
  QVERIFY(s->win.w.collection().packageToAlbum(1, 1));
  QCOMPARE(c.count(QStringLiteral("Photos")), 2);

  // The folder is moved, and in the new place c.jpg is another photo of the same name.
  QVERIFY(QDir().rename(roll, moved));
  Photo(c, QStringLiteral("elsewhere/sub/c.jpg"), 33);
  if (byCommandLine) {
    s.reset();
    c.db().close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(FOTHERON_BIN), {"--database", c.dbPath(), "--relink", roll, moved});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("relinked=3 thumbnails=3 missing=0 different=1"));
  } else {
    QString asked;
    s->add->setFolderAsker([&](QWidget*, const QString& missing, int photos) {
      asked = missing + QStringLiteral(" %1").arg(photos);
      return moved;
    });
    QVERIFY(s->add->findMovedAction()->isEnabled());
    s->add->findMovedAction()->trigger();
    QCOMPARE(asked, roll + QStringLiteral(" 2"));  // the folder that lost the most photos
    // Counted over the folder's subfolders too.
    QCOMPARE(s->win.w.statusText(), QStringLiteral("Found 3 of 4 photos in %1 (1 there with the same name are other photos)").arg(moved));
    // The album shows the thumbnails from their new place.
    SlideShow* show = s->win.w.collection().albums().at(1)->slideShow();
    QCOMPARE(show->count(), 2);
    for (int i = 1; i <= 2; ++i) QVERIFY2(show->pictureAt(i).startsWith(moved + "/thumbnails/"), qPrintable(show->pictureAt(i)));
  }
  QCOMPARE(Column(c, QStringLiteral("SELECT Path FROM Photos ORDER BY Path")), (QStringList{moved + "/a.jpg", moved + "/b.jpg"}));
  QCOMPARE(Column(c, QStringLiteral("SELECT ThumbnailPath FROM Photos ORDER BY Path")),
           (QStringList{moved + "/thumbnails/a_small.jpg", moved + "/thumbnails/b_small.jpg"}));
  // The other photo of the same name is not taken for the missing one, and its package keeps
  // naming the folder its photo is still missing from.
  QCOMPARE(c.scalar(QStringLiteral("SELECT Path FROM ShoeboxPhotos")).toString(), roll + "/sub/c.jpg");
  // A package whose every photo was found follows its folder.
  QCOMPARE(Column(c, QStringLiteral("SELECT Path FROM Packages ORDER BY Path")), (QStringList{moved + "/trip", roll + "/sub"}));
  QCOMPARE(c.count(QStringLiteral("PhotoHashes"), QStringLiteral("Path LIKE '%/elsewhere/%'")), 3);
}

void TestPhotoTrees::commandLineOptions() {
  const CommandLine plain = CommandLine::parse({"fotheron", "--import", "/p"}, QStringLiteral("/opt"), QStringLiteral("/e.mdb"));
  QVERIFY(!plain.noSubfolders);
  const CommandLine one = CommandLine::parse({"fotheron", "--import", "/p", "--no-subfolders"}, QStringLiteral("/opt"), QStringLiteral("/e.mdb"));
  QVERIFY(one.error.isEmpty());
  QVERIFY(one.noSubfolders);
  const CommandLine relink = CommandLine::parse({"fotheron", "--relink", "/old", "/new"}, QStringLiteral("/opt"), QStringLiteral("/e.mdb"));
  QVERIFY(relink.error.isEmpty());
  QCOMPARE(relink.relinkFrom, QStringLiteral("/old"));
  QCOMPARE(relink.relinkTo, QStringLiteral("/new"));
  QVERIFY(!CommandLine::parse({"fotheron", "--relink", "/old"}, QStringLiteral("/opt"), QString()).error.isEmpty());

  // The program keeps to the one folder when told, and reports what it did.
  Collection c;
  const QString card = Tree(c);
  c.db().close();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), {"--database", c.dbPath(), "--import", card, "--no-subfolders", "--quit-after-import"});
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
  QVERIFY2(p.readAllStandardOutput().contains("photos=1 failures=0 imported=1 skipped=0 unreadable=0 damaged=0 packages=1"),
           "no report of one folder");
  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  p.start(QStringLiteral(FOTHERON_BIN), {"--database", c.dbPath(), "--import", card, "--quit-after-import"});
  QVERIFY(p.waitForFinished(60000));
  QVERIFY2(p.readAllStandardOutput().contains("photos=5 failures=2 imported=4 skipped=1 unreadable=0 damaged=0 packages=3"),
           "no report of the tree");
  QCOMPARE(c.count(QStringLiteral("Packages")), 4);
}

QTEST_MAIN(TestPhotoTrees)
#include "test_phototrees.moc"
