// The photo collection on its own, without the window: a bare room widget holding the four
// templates, a real SQLite file. Its operations write first and change the elements after; a
// database that refuses (triggers that abort every write to one table) leaves every row and
// every element as it was, and each refusal is told.
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/captionbox.h"
#include "elements/package.h"
#include "elements/slideshow.h"
#include "fixture.h"

using namespace fotheron;

namespace {

// Album 1 (one page with two photos, a second page with one), album 3 (three pages, no photos;
// index 2 is a gap), package 2 with two shoebox photos. The collection is loaded.
struct Bare {
  // The fixture's files and database, which the collection reads and writes.
  test::Collection files;
  // Parent of the four template elements; the collection is built inside this widget.
  QWidget room;
  std::unique_ptr<PhotoCollection> pc;
  // Every message the collection tells, in order; the refusal test checks that exactly one
  // arrives.
  QStringList told;

  Bare() {
    const QString t1 = files.image("t1.png", 40, 30), t2 = files.image("t2.png", 30, 40);
    const QString t3 = files.image("t3.png", 40, 40);
    // Arguments are index, caption, cover and pages: album 1 has two pages, album 3 has no cover
    // and three pages.
    files.addAlbum(1, "One", files.image("cover.png", 16, 16), 2);
    files.addAlbum(3, "Three", QString(), 3);
    // Arguments are album, page, path, thumbnail, x, y and caption; (7000, 1080) and (10860, 2880)
    // are the places of slots 1 and 7 in the placement table checked in test_database.
    files.addPhoto(1, 1, files.path("p1.jpg"), t1, 7000, 1080, "first");
    files.addPhoto(1, 1, files.path("p2.jpg"), t2, 10860, 2880, "second");
    files.addPhoto(1, 2, files.path("p3.jpg"), t3, 7000, 1080, "third");
    // Both shoebox photos carry index 2, so they belong to this package.
    files.addPackage(2, "Roll");
    files.addShoeboxPhoto(2, files.path("s1.jpg"), t1, "2026-01-02");
    files.addShoeboxPhoto(2, files.path("s2.jpg"), t2, "2026-01-02");

    // One template per kind of element the collection makes, each given its own twips geometry
    // before the collection is built.
    PhotoCollection::Templates t;
    t.album = new AlbumOnShelf(&room);
    t.album->setTwipsGeometry({720, 3840, 1455, 2415});
    t.package = new Package(&room);
    t.package->setTwipsGeometry({8040, 6960, 1815, 2295});
    t.albumPhoto = new AlbumPhoto(&room);
    t.albumPhoto->setTwipsGeometry({12120, 4320, 1335, 1695});
    t.loosePhoto = new AlbumPhoto(&room);
    t.loosePhoto->setTwipsGeometry({15000, 5280, 1335, 1695});
    pc = std::make_unique<PhotoCollection>(&files.db(), t);
    // Connected before load so any message told during loading is caught too.
    QObject::connect(pc.get(), &PhotoCollection::told, [this](const QString& s) { told << s; });
    // Every test here needs a loaded collection, so a failed load stops the whole test program at
    // once.
    if (!pc->load()) qFatal("load: %s", qPrintable(pc->loadError()));
  }

  // Every row of every table, in row order.
  QString rows() {
    // quote() keeps NULL, empty text and numbers apart, so a change to any column of any table
    // changes this string; comparing it before and after an operation detects any write.
    return files.scalar(R"(SELECT group_concat(r, ';') FROM (
        SELECT 'A' || quote("Index") || quote(Caption) || quote(CoverPath) || quote(Wear) || quote(Pages) ||
               quote(XLocation) || quote(YLocation) AS r FROM Albums
        UNION ALL SELECT 'P' || quote(Path) || quote(albumCaption) || quote(albumpage) || quote(Caption) ||
               quote(Wear) || quote(ThumbnailPath) || quote(XLocation) || quote(YLocation) || quote("Date") FROM Photos
        UNION ALL SELECT 'K' || quote("Index") || quote(Caption) || quote(Path) || quote(Wear) || quote(XLocation) ||
               quote(YLocation) FROM Packages
        UNION ALL SELECT 'S' || quote("Index") || quote(Path) || quote(albumCaption) || quote(Caption) ||
               quote("Date") || quote(Wear) || quote(ThumbnailPath) FROM ShoeboxPhotos))")
        .toString();
  }

  // What the elements and counters show.
  QString elements() {
    QStringList s;
    // The counters come first because they can change without any element changing.
    s << QStringLiteral("counters %1 %2 %3 %4 shoebox %5")
             .arg(pc->highestAlbumIndex())
             .arg(pc->highestPackageIndex())
             .arg(pc->albumPhotoCount())
             .arg(pc->loosePhotoCount())
             .arg(pc->shoeboxAmount());
    // Walks every index up to the counter maximum rather than the collection's own highest index,
    // so an element left beyond a counter that went back would still be listed.
    pc->albums().forEach(Counter16::kMax, [&](int i, AlbumOnShelf* a) {
      s << QStringLiteral("album %1 %2 %3 %4 %5,%6 %7 %8")
               .arg(i)
               .arg(a->caption())
               .arg(a->wear())
               .arg(a->pages())
               .arg(a->leftTw())
               .arg(a->topTw())
               .arg(a->slideShow()->count())
               .arg(a->isHidden());
    });
    pc->packages().forEach(Counter16::kMax, [&](int i, Package* p) {
      s << QStringLiteral("package %1 %2 %3 %4,%5 %6")
               .arg(i)
               .arg(p->caption())
               .arg(p->wear())
               .arg(p->leftTw())
               .arg(p->topTw())
               .arg(p->slideShow()->count());
    });
    pc->albumPhotos().forEach(Counter16::kMax, [&](int i, AlbumPhoto* p) {
      s << QStringLiteral("photo %1 %2 %3 %4").arg(i).arg(p->caption()).arg(p->wear()).arg(p->isHidden());
    });
    pc->loosePhotos().forEach(Counter16::kMax, [&](int i, AlbumPhoto* p) {
      s << QStringLiteral("loose %1 %2").arg(i).arg(p->caption());
    });
    return s.join(QLatin1Char('\n'));
  }

  // Every write to table is aborted from now on.
  void refuse(const QString& table) {
    // One trigger for each kind of write; RAISE(ABORT, 'refused') fails the statement with the
    // text 'refused', which the tests look for in the messages.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
      files.exec(QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(QLatin1String(op), table));
  }
};

// One value per collection operation that the refusal test runs; Q_DECLARE_METATYPE below lets
// QFETCH carry it as a data column.
enum class Op {
  NewAlbum,
  NewPackage,
  AddShoeboxPhotos,
  WearAlbum,
  WearPackage,
  WearPhoto,
  AlbumCaption,
  PackageCaption,
  ThrowAwayAlbum,
  ThrowAwayPackage,
  ThrowAwayPhoto,
  TakePhotoOut,
  PackageToAlbum,
  LoosePhotoToAlbum,
  LoosePhotoToShownPage,
};

}  // namespace

Q_DECLARE_METATYPE(Op)

class TestCollection : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void loadRebuildsTheModel();
  void pagesOfTheOpenAlbum();
  void operationsWriteThenChangeTheElements();
  void photosOutOfAndIntoAlbums();
  void refusedWritesChangeNothing_data();
  void refusedWritesChangeNothing();
};

void TestCollection::initTestCase() {
  // Passes when the dictionary registers, or when its library was not built at all.
  QVERIFY(test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  test::UseManualSlideShows();
}

void TestCollection::loadRebuildsTheModel() {
  Bare b;
  // The highest index is 3 although only two albums exist: the gap at index 2 is not counted down.
  QCOMPARE(b.pc->highestAlbumIndex(), 3);
  QCOMPARE(b.pc->highestPackageIndex(), 2);
  QCOMPARE(b.pc->shoeboxAmount(), 1);
  QCOMPARE(b.pc->albums().size(), 2);
  QVERIFY(!b.pc->albums().at(1)->isHidden());
  // Album 1's slide show holds all three of its photos, across both pages.
  QCOMPARE(b.pc->albums().at(1)->slideShow()->count(), 3);
  QCOMPARE(b.pc->albums().at(3)->pages(), 3);
  // Packages wait hidden for the shoebox view.
  QVERIFY(b.pc->packages().at(2)->isHidden());
  QCOMPARE(b.pc->packages().at(2)->slideShow()->count(), 2);
  // Loading opens no album.
  QVERIFY(!b.pc->albumOpen());
  QVERIFY(b.told.isEmpty());
}

void TestCollection::pagesOfTheOpenAlbum() {
  Bare b;
  QSignalSpy loaded(b.pc.get(), &PhotoCollection::albumPhotoLoaded);
  // Opening the album and showing page 1 loads one photo element per photo on that page, hence two
  // loaded signals.
  b.pc->openAt(1);
  b.pc->showPage(1, 1);
  QVERIFY(b.pc->albumOpen());
  QCOMPARE(b.pc->currentPage(), 1);
  QCOMPARE(b.pc->albumPhotoCount(), 2);
  QCOMPARE(loaded.count(), 2);
  QCOMPARE(b.pc->albumPhotos().at(1)->caption(), QStringLiteral("first"));
  // The element takes the x stored for p2 in its row.
  QCOMPARE(b.pc->albumPhotos().at(2)->leftTw(), 10860.0);
  // The element is tied to its row; a zero id would leave later writes with no row to address.
  QVERIFY(b.pc->albumPhotos().at(1)->placementId() != 0);

  // Turning to page 2 replaces the page's elements: the list shrinks to one, so the two of page 1
  // are gone, not just hidden.
  b.pc->turnTo(2);
  QCOMPARE(b.pc->currentPage(), 2);
  QCOMPARE(b.pc->albumPhotoCount(), 1);
  QCOMPARE(b.pc->albumPhotos().size(), 1);
  QCOMPARE(b.pc->albumPhotos().at(1)->caption(), QStringLiteral("third"));

  // Closing empties both the counter and the list of photo elements.
  b.pc->closeAlbum();
  QVERIFY(!b.pc->albumOpen());
  QCOMPARE(b.pc->albumPhotoCount(), 0);
  QCOMPARE(b.pc->albumPhotos().size(), 0);
}

void TestCollection::operationsWriteThenChangeTheElements() {
  Bare b;
  // A cancelled file dialog adds nothing but still takes the stamp.
  QVERIFY(!b.pc->newAlbum(QString()));
  // The stamp is taken before the dialog's answer is looked at.
  QVERIFY(!b.pc->stamp().date.isEmpty());
  QCOMPARE(b.files.count("Albums"), 2);
  AlbumOnShelf* a = b.pc->newAlbum(b.files.path("cover.png"));
  QVERIFY(a);
  // The new album gets 4, one past the highest index, not the free index 2.
  QCOMPARE(b.pc->highestAlbumIndex(), 4);
  QCOMPARE(b.pc->albums().at(4), a);
  // A new album's caption is the stamp's text.
  QCOMPARE(b.files.scalar(R"(SELECT Caption FROM Albums WHERE "Index" = 4)").toString(), b.pc->stamp().text());

  // Wear starts at 0 in the fixture, so two calls give 2 on the element and in the row.
  b.pc->wearAlbum(1);
  b.pc->wearAlbum(1);
  QCOMPARE(b.pc->albums().at(1)->wear(), 2);
  QCOMPARE(b.files.scalar(R"(SELECT Wear FROM Albums WHERE "Index" = 1)").toInt(), 2);

  // The edit alone reaches only the caption box; storePackageCaption writes the row and then
  // records the text as stored.
  Q_EMIT b.pc->packages().at(2)->captionBox()->edited(QStringLiteral("Summer"));
  b.pc->storePackageCaption(2);
  QCOMPARE(b.files.scalar(R"(SELECT Caption FROM Packages WHERE "Index" = 2)").toString(), QStringLiteral("Summer"));
  QCOMPARE(b.pc->packages().at(2)->storedCaption(), QStringLiteral("Summer"));

  // moveTw moves the element only; moveAlbum writes where it now lies.
  b.pc->albums().at(3)->moveTw(900, 4000);
  QVERIFY(b.pc->moveAlbum(3));
  QCOMPARE(b.files.scalar(R"(SELECT XLocation FROM Albums WHERE "Index" = 3)").toDouble(), 900.0);

  // The package goes into album 3 (three pages): its photos start on a new fourth page.
  QSignalSpy amount(b.pc.get(), &PhotoCollection::shoeboxAmountChanged);
  // Both photos of package 2 take the package's caption and land on page 4, the package and its
  // shoebox rows are deleted, and the amount signal fires once.
  QVERIFY(b.pc->packageToAlbum(3, 2));
  QCOMPARE(b.files.count("Photos", "albumCaption = '3' AND albumpage = 4 AND Caption = 'Summer'"), 2);
  QCOMPARE(b.files.count("Packages"), 0);
  QCOMPARE(b.files.count("ShoeboxPhotos"), 0);
  QCOMPARE(b.pc->albums().at(3)->pages(), 4);
  QVERIFY(!b.pc->packages().at(2));
  QCOMPARE(amount.count(), 1);
  QCOMPARE(b.pc->shoeboxAmount(), 0);

  // The import's first steps: a package under the next index, then its rows in one go.
  const std::optional<int> n = b.pc->newPackage(b.files.path("roll"));
  QVERIFY(n && *n == 3);
  QCOMPARE(b.pc->shoeboxAmount(), 1);
  ShoeboxPhotoRow row;
  row.packageIndex = 3;
  row.path = b.files.path("roll/a.jpg");
  std::vector<ShoeboxPhotoRow> rows{row, row};
  rows[1].path = b.files.path("roll/b.jpg");
  // A null pointer asks for no error text.
  QVERIFY(b.pc->addShoeboxPhotos(rows, nullptr));
  QCOMPARE(b.files.count("ShoeboxPhotos", "\"Index\" = 3"), 2);

  // Throwing album 1 away also deletes its photos' rows, whose album is stored as the text '1'.
  QVERIFY(b.pc->throwAwayAlbum(1));
  QCOMPARE(b.files.count("Albums", "\"Index\" = 1"), 0);
  QCOMPARE(b.files.count("Photos", "albumCaption = '1'"), 0);
  QVERIFY(!b.pc->albums().at(1));
  // No step of this sequence told the user anything.
  QVERIFY(b.told.isEmpty());
}

void TestCollection::photosOutOfAndIntoAlbums() {
  Bare b;
  QSignalSpy loose(b.pc.get(), &PhotoCollection::loosePhotoLoaded);
  b.pc->openAt(1);
  b.pc->showPage(1, 1);
  // Photo 1 of the shown page becomes loose photo 1: its album element is hidden, its row deleted
  // and the album's slide show drops from 3 to 2.
  QVERIFY(b.pc->takePhotoOut(1));
  QCOMPARE(loose.count(), 1);
  QCOMPARE(b.pc->loosePhotos().at(1)->caption(), QStringLiteral("first"));
  QVERIFY(b.pc->albumPhotos().at(1)->isHidden());
  QCOMPARE(b.files.count("Photos", "Caption = 'first'"), 0);
  QCOMPARE(b.pc->albums().at(1)->slideShow()->count(), 2);

  // Back onto the shown page, where it lies.
  b.pc->loosePhotos().at(1)->moveTw(8000, 2000);
  QVERIFY(b.pc->loosePhotoToShownPage(1));
  QCOMPARE(b.files.count("Photos", "Caption = 'first' AND albumpage = 1 AND XLocation = 8000"), 1);
  // The count goes from 2 to 3: the returning photo adds to the count and the hidden element is
  // not taken off it.
  QCOMPARE(b.pc->albumPhotoCount(), 3);
  QVERIFY(!b.pc->loosePhotos().at(1));

  // Out again; with the album closed it stays loose and the user is told why.
  QVERIFY(b.pc->takePhotoOut(2));
  b.pc->closeAlbum();
  // It still returns true; the refusal shows only as the told message and the photo staying loose.
  QVERIFY(b.pc->loosePhotoToShownPage(2));
  QVERIFY(b.pc->loosePhotos().at(2));
  QCOMPARE(b.told.size(), 1);
  QVERIFY(b.told.last().startsWith(QStringLiteral("Open an album")));

  // Onto album 3 on the shelf: a new last page.
  QVERIFY(b.pc->loosePhotoToAlbum(2, 3));
  QCOMPARE(b.files.count("Photos", "Caption = 'second' AND albumCaption = '3' AND albumpage = 4"), 1);
  QCOMPARE(b.pc->albums().at(3)->pages(), 4);
  QVERIFY(!b.pc->loosePhotos().at(2));
}

void TestCollection::refusedWritesChangeNothing_data() {
  QTest::addColumn<Op>("op");
  QTest::addColumn<QString>("table");
  // Each row names the operation and the table whose writes are refused for it.
  QTest::newRow("new album") << Op::NewAlbum << "Albums";
  QTest::newRow("new package") << Op::NewPackage << "Packages";
  QTest::newRow("shoebox rows, one transaction") << Op::AddShoeboxPhotos << "ShoeboxPhotos";
  QTest::newRow("album wear") << Op::WearAlbum << "Albums";
  QTest::newRow("package wear") << Op::WearPackage << "Packages";
  QTest::newRow("photo wear") << Op::WearPhoto << "Photos";
  QTest::newRow("album caption") << Op::AlbumCaption << "Albums";
  QTest::newRow("package caption") << Op::PackageCaption << "Packages";
  // The photos' rows go first, then the album's is refused: both stay.
  QTest::newRow("throw away album") << Op::ThrowAwayAlbum << "Albums";
  // A package's rows sit in Packages, so refusing that table keeps it.
  QTest::newRow("throw away package") << Op::ThrowAwayPackage << "Packages";
  QTest::newRow("throw away photo") << Op::ThrowAwayPhoto << "Photos";
  QTest::newRow("take photo out") << Op::TakePhotoOut << "Photos";
  // Photos added and shoebox rows deleted before the album's pages are refused.
  QTest::newRow("package to album") << Op::PackageToAlbum << "Albums";
  // The album's pages raised before the photo's row is refused.
  QTest::newRow("loose photo to album") << Op::LoosePhotoToAlbum << "Photos";
  // Putting a loose photo back writes its Photos row, so refusing that table keeps it loose.
  QTest::newRow("loose photo to page") << Op::LoosePhotoToShownPage << "Photos";
}

void TestCollection::refusedWritesChangeNothing() {
  QFETCH(Op, op);
  QFETCH(QString, table);
  Bare b;
  b.pc->openAt(1);
  b.pc->showPage(1, 1);
  // Both loose-photo operations need a loose photo: photo 2 of the page becomes loose photo 1
  // before anything is recorded.
  if (op == Op::LoosePhotoToAlbum || op == Op::LoosePhotoToShownPage) QVERIFY(b.pc->takePhotoOut(2));
  // Snapshots are taken after the setup and before the triggers, so only the operation under test
  // is compared.
  const QString rowsBefore = b.rows();
  const QString elementsBefore = b.elements();
  b.refuse(table);

  bool refused = true;  // operations without a result show it in rows and elements only
  switch (op) {
    case Op::NewAlbum: refused = !b.pc->newAlbum(b.files.path("cover.png")); break;
    case Op::NewPackage: refused = !b.pc->newPackage(b.files.path("roll")); break;
    case Op::AddShoeboxPhotos: {
      ShoeboxPhotoRow row;
      row.packageIndex = 2;
      row.path = b.files.path("x.jpg");
      QString why;
      // The trigger's text must reach the caller's error text as well as the told message.
      refused = !b.pc->addShoeboxPhotos({row, row}, &why);
      QVERIFY(why.contains(QStringLiteral("refused")));
      break;
    }
    // The wear operations return nothing, so for them refused stays true and only rows, elements
    // and messages show the result.
    case Op::WearAlbum: b.pc->wearAlbum(1); break;
    case Op::WearPackage: b.pc->wearPackage(2); break;
    case Op::WearPhoto: b.pc->wearAlbumPhoto(1); break;
    case Op::AlbumCaption:
      // The typed caption and the refused store together must leave elements() exactly as before.
      Q_EMIT b.pc->albums().at(1)->captionBox()->edited(QStringLiteral("typed"));
      b.pc->storeAlbumCaption(1);
      break;
    case Op::PackageCaption:
      Q_EMIT b.pc->packages().at(2)->captionBox()->edited(QStringLiteral("typed"));
      b.pc->storePackageCaption(2);
      break;
    case Op::ThrowAwayAlbum: refused = !b.pc->throwAwayAlbum(1); break;
    case Op::ThrowAwayPackage: refused = !b.pc->throwAwayPackage(2); break;
    case Op::ThrowAwayPhoto: refused = !b.pc->throwAwayPhoto(1); break;
    case Op::TakePhotoOut: refused = !b.pc->takePhotoOut(1); break;
    // Album 3 (three pages) takes package 2; refusing Albums stops the pages from rising.
    case Op::PackageToAlbum: refused = !b.pc->packageToAlbum(3, 2); break;
    case Op::LoosePhotoToAlbum: refused = !b.pc->loosePhotoToAlbum(1, 3); break;
    case Op::LoosePhotoToShownPage: refused = !b.pc->loosePhotoToShownPage(1); break;
  }
  QVERIFY(refused);
  QCOMPARE(b.rows(), rowsBefore);
  QCOMPARE(b.elements(), elementsBefore);
  // Exactly one message per refusal, starting "Database error: " and carrying the trigger's text.
  QCOMPARE(b.told.size(), 1);
  QVERIFY2(b.told.last().startsWith(QStringLiteral("Database error: ")), qPrintable(b.told.last()));
  QVERIFY2(b.told.last().contains(QStringLiteral("refused")), qPrintable(b.told.last()));
}

QTEST_MAIN(TestCollection)
#include "test_collection.moc"
