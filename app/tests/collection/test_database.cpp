// The album database, the counters, the package placement rule and the command line.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <sqlite3.h>
#include "collection/albumdatabase.h"
#include "collection/counter16.h"
#include "collection/packageplacement.h"
#include "fixture.h"
#include "program/commandline.h"

using namespace fotheron;
using fotheron::test::Collection;

// Each slot with a _data partner runs once per data row; the program tests start the real binary
// in a child process.
class TestDatabase : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void missingFileIsCreatedWithFourEmptyTables();
  void fileThatIsNotADatabaseIsLeftAlone();
  void missingTableOrColumnIsReported_data();
  void missingTableOrColumnIsReported();
  void textsWithQuotesAreStoredAsTheyAre();
  void samePhotoPlacedTwiceKeepsTwoIndependentRows();
  void albumIndexIsStoredAsDecimalText();
  void startUpCounterRule_data();
  void startUpCounterRule();
  void packagePlacement_data();
  void packagePlacement();
  void databaseChoice_data();
  void databaseChoice();
  void helpListsOptionsTheParserTakes();
  void programHelp_data();
  void programHelp();
  void programRefusesAnUnusableDatabase_data();
  void programRefusesAnUnusableDatabase();
  void programStartsOnAFreshCollection();
};

namespace {
// Runs the program on the offscreen platform; returns its exit code and standard error.
std::pair<int, QString> RunProgram(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the program run with no display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Removed so only the test's arguments choose the database.
  env.remove(QStringLiteral("FOTHERON_DB"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), args);
  // A run that takes over 60 seconds is killed and reported as -1 with "timed out".
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {-1, QStringLiteral("timed out")};
  }
  // A crash gives -2, which no exit code the tests expect can match.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromUtf8(p.readAllStandardError())};
}
}  // namespace

void TestDatabase::programRefusesAnUnusableDatabase_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("schema");
  QTest::addColumn<QString>("named");
  QTest::newRow("not a database") << QByteArray("just some text, certainly not SQLite").repeated(20) << QString()
                                  << "not a database";
  // An empty content selects the other path: a real SQLite file that lacks tables.
  QTest::newRow("no ShoeboxPhotos table")
      << QByteArray() << "CREATE TABLE Albums (\"Index\" INTEGER, Caption TEXT, CoverPath TEXT, Wear INTEGER, "
                         "Pages INTEGER, XLocation REAL, YLocation REAL);"
      << "no such table";
}

void TestDatabase::programRefusesAnUnusableDatabase() {
  QFETCH(QByteArray, content);
  QFETCH(QString, schema);
  QFETCH(QString, named);
  Collection c;
  // The quote in the file name checks that the error message names the path exactly as given.
  const QString file = c.path(QStringLiteral("Bad's.mdb"));
  if (!content.isEmpty()) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  } else {
    sqlite3* h = nullptr;
    QVERIFY(sqlite3_open(QFile::encodeName(file).constData(), &h) == SQLITE_OK);
    QVERIFY(sqlite3_exec(h, schema.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(h);
  }
  // The bytes are read before the run and compared after, so the program must leave a file it
  // refuses untouched.
  QFile before(file);
  QVERIFY(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  before.close();
  auto [code, err] = RunProgram({QStringLiteral("--database"), file, QStringLiteral("--benchmark-startup")});
  // Status 1 for an unusable database, apart from the 2 that programHelp expects for a wrong
  // argument.
  QCOMPARE(code, 1);
  QVERIFY2(err.contains(file), qPrintable(err));
  QVERIFY2(err.contains(named), qPrintable(err));
  QFile after(file);
  QVERIFY(after.open(QIODevice::ReadOnly));
  QCOMPARE(after.readAll(), bytes);
}

void TestDatabase::programStartsOnAFreshCollection() {
  Collection c;
  const QString file = c.path(QStringLiteral("fresh/none.mdb"));
  // Only the directory is made; the program itself must create the file.
  QDir().mkpath(QFileInfo(file).path());
  auto [code, err] = RunProgram({QStringLiteral("--database"), file, QStringLiteral("--benchmark-startup")});
  QCOMPARE(code, 0);
  AlbumDatabase db;
  QVERIFY2(db.open(file), qPrintable(db.lastError()));
  // Opened again after the run: the created file holds the tables and no albums or packages.
  QVERIFY(db.selectAlbums().empty() && db.selectPackages().empty());
}

void TestDatabase::missingFileIsCreatedWithFourEmptyTables() {
  Collection c;
  // The file must not exist yet, so open has to create it.
  QVERIFY(!QFile::exists(c.dbPath()));
  AlbumDatabase db;
  QVERIFY2(db.open(c.dbPath()), qPrintable(db.lastError()));
  for (const char* table : {"Albums", "Photos", "Packages", "ShoeboxPhotos"})
    QCOMPARE(c.count(QString::fromLatin1(table)), 0);
  QVERIFY(db.selectAlbums().empty());
  // A successful open and select leave no error text behind.
  QVERIFY(db.lastError().isEmpty());
}

void TestDatabase::fileThatIsNotADatabaseIsLeftAlone() {
  Collection c;
  // 300 bytes of 'x' behind a line of text: open must fail, name "not a database" and leave every
  // byte as it was.
  QByteArray text(300, 'x');
  text.prepend("These are my holiday notes, not a database.\n");
  {
    QFile f(c.dbPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  AlbumDatabase db;
  QVERIFY(!db.open(c.dbPath()));
  QVERIFY2(db.lastError().contains(QStringLiteral("not a database")), qPrintable(db.lastError()));
  QFile f(c.dbPath());
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), text);
}

void TestDatabase::missingTableOrColumnIsReported_data() {
  QTest::addColumn<QString>("schema");
  QTest::addColumn<QString>("named");
  // The four full table definitions; each data row below drops one table or one column from them.
  const QString albums = QStringLiteral(
      "CREATE TABLE Albums (\"Index\" INTEGER, Caption TEXT, CoverPath TEXT, Wear INTEGER, Pages INTEGER, "
      "XLocation REAL, YLocation REAL);");
  const QString photos = QStringLiteral(
      "CREATE TABLE Photos (Path TEXT, albumCaption TEXT, albumpage INTEGER, Caption TEXT, Wear INTEGER, "
      "ThumbnailPath TEXT, XLocation REAL, YLocation REAL, \"Date\" TEXT);");
  const QString packages = QStringLiteral(
      "CREATE TABLE Packages (\"Index\" INTEGER, Caption TEXT, Path TEXT, Wear INTEGER, XLocation REAL, "
      "YLocation REAL);");
  const QString shoebox = QStringLiteral(
      "CREATE TABLE ShoeboxPhotos (\"Index\" INTEGER, Path TEXT, albumCaption TEXT, Caption TEXT, \"Date\" TEXT, "
      "Wear INTEGER, ThumbnailPath TEXT);");
  QTest::newRow("no Photos table") << albums + packages + shoebox << "Photos";
  // Removes the Wear column from Albums only.
  QTest::newRow("no Wear column in Albums")
      << QString(albums).replace(QStringLiteral("Wear INTEGER, "), QString()) + photos + packages + shoebox << "Wear";
  // Removes the last column, ThumbnailPath, from ShoeboxPhotos.
  QTest::newRow("no ThumbnailPath in ShoeboxPhotos")
      << albums + photos + packages + QString(shoebox).replace(QStringLiteral(", ThumbnailPath TEXT"), QString())
      << "ThumbnailPath";
}

void TestDatabase::missingTableOrColumnIsReported() {
  QFETCH(QString, schema);
  QFETCH(QString, named);
  Collection c;
  // The schema is written through sqlite3 directly, so AlbumDatabase meets it as a file it did not
  // create.
  sqlite3* h = nullptr;
  QVERIFY(sqlite3_open(QFile::encodeName(c.dbPath()).constData(), &h) == SQLITE_OK);
  QVERIFY(sqlite3_exec(h, schema.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK);
  sqlite3_close(h);
  AlbumDatabase db;
  QVERIFY(!db.open(c.dbPath()));
  QVERIFY2(db.lastError().contains(named), qPrintable(db.lastError()));
  // A failed open leaves the database closed, not half open.
  QVERIFY(!db.isOpen());
}

void TestDatabase::textsWithQuotesAreStoredAsTheyAre() {
  Collection c;
  // Quotes, semicolons and SQL text must be stored as they are; Albums still holding one row at
  // the end shows none of the text was run as a statement.
  const QString caption = QStringLiteral("Tom's \"best\" trip; DROP TABLE Albums; --");
  const QString path = c.path(QStringLiteral("O'Neil's photo.jpg"));
  c.addAlbum(1, caption, c.path(QStringLiteral("cover's.png")));
  int64_t id = c.addPhoto(1, 1, path, c.path(QStringLiteral("thumbnails/O'Neil's photo_small.jpg")), 7000, 1080, caption);
  // Appending one more quote checks updates as well as inserts.
  QVERIFY(c.db().updateAlbumCaption(1, caption + QStringLiteral("'")));
  QVERIFY(c.db().updatePhotoCaption(id, QStringLiteral("it's")));
  auto rows = c.db().selectPagePhotos(1, 1);
  QCOMPARE(rows.size(), size_t(1));
  QCOMPARE(rows[0].path, path);
  QCOMPARE(rows[0].caption, QStringLiteral("it's"));
  QCOMPARE(c.db().selectAlbums().at(0).caption, caption + QStringLiteral("'"));
  QCOMPARE(c.count(QStringLiteral("Albums")), 1);
}

// The same path placed twice gets two row ids; every change below goes to the first row only.
void TestDatabase::samePhotoPlacedTwiceKeepsTwoIndependentRows() {
  Collection c;
  const QString path = c.path(QStringLiteral("same.jpg"));
  int64_t first = c.addPhoto(1, 1, path, QString(), 7000, 1080, QStringLiteral("first"));
  int64_t second = c.addPhoto(2, 3, path, QString(), 8680, 2880, QStringLiteral("second"));
  QVERIFY(first != second);
  QVERIFY(c.db().updatePhotoCaption(first, QStringLiteral("renamed")));
  QVERIFY(c.db().updatePhotoWear(first, 7));
  QVERIFY(c.db().updatePhotoLocation(first, 100.5, 200.25));
  auto other = c.db().selectPhoto(second);
  QVERIFY(other.has_value());
  QCOMPARE(other->caption, QStringLiteral("second"));
  QCOMPARE(other->wear, 0);
  QCOMPARE(other->x, 8680.0);
  // The second row keeps its own album, 2.
  QCOMPARE(c.db().photoAlbumIndex(second), std::optional<int>(2));
  QVERIFY(c.db().deletePhoto(first));
  QVERIFY(!c.db().selectPhoto(first).has_value());
  QVERIFY(c.db().selectPhoto(second).has_value());
}

void TestDatabase::albumIndexIsStoredAsDecimalText() {
  Collection c;
  // Album 7 is written into albumCaption; the column must hold the text '7', and page queries must
  // still find it by number.
  c.addPhoto(7, 2, c.path(QStringLiteral("a.jpg")), QString(), 0, 0);
  QCOMPARE(c.scalar(QStringLiteral("SELECT typeof(albumCaption) FROM Photos")).toString(), QStringLiteral("text"));
  QCOMPARE(c.scalar(QStringLiteral("SELECT albumCaption FROM Photos")).toString(), QStringLiteral("7"));
  QCOMPARE(c.db().selectPagePhotos(7, 2).size(), size_t(1));
  QVERIFY(c.db().selectPagePhotos(7, 1).empty());
}

// Each row gives the indexes counted in order and the resulting value; the rows fit value =
// max(value + 1, index): {3, 1} gives 3, then max(4, 1) = 4, and {2, 2} gives 2, then 3.
void TestDatabase::startUpCounterRule_data() {
  QTest::addColumn<QList<int>>("indexes");
  QTest::addColumn<int>("highest");
  QTest::newRow("none") << QList<int>{} << 0;
  QTest::newRow("3 then 1") << QList<int>{3, 1} << 4;
  QTest::newRow("1, 2, 5") << QList<int>{1, 2, 5} << 5;
  QTest::newRow("2, 2") << QList<int>{2, 2} << 3;
}

void TestDatabase::startUpCounterRule() {
  QFETCH(QList<int>, indexes);
  QFETCH(int, highest);
  Counter16 c;
  for (int i : indexes) QVERIFY(c.countRow(i));
  QCOMPARE(c.value(), highest);
  // peekNext is value + 1 and leaves the value unchanged.
  QCOMPARE(c.peekNext(), std::optional<int>(highest + 1));
  // At the maximum there is no next index, countRow refuses and the value stays at the maximum.
  c.set(Counter16::kMax);
  QVERIFY(!c.peekNext().has_value());
  QVERIFY(!c.countRow(1));
  QCOMPARE(c.value(), Counter16::kMax);
}

// Photos go eight to a page: 9 into an unused 1-page album fill page 1 and put the ninth in slot 1
// of page 2, at (7000, 1080); with page 1 used they start on page 2 and end on page 3.
void TestDatabase::packagePlacement_data() {
  QTest::addColumn<int>("albumPages");
  QTest::addColumn<int>("photos");
  QTest::addColumn<int>("pagesAfter");
  QTest::addColumn<int>("lastPage");
  QTest::addColumn<int>("lastX");
  QTest::addColumn<int>("lastY");
  QTest::addColumn<bool>("firstPageUsed");
  QTest::newRow("9 into a 1-page album") << 1 << 9 << 2 << 2 << 7000 << 1080 << false;
  QTest::newRow("9 into a 0-page album") << 0 << 9 << 2 << 2 << 7000 << 1080 << false;
  QTest::newRow("9 into a 3-page album") << 3 << 9 << 5 << 5 << 7000 << 1080 << false;
  QTest::newRow("8 into a 1-page album") << 1 << 8 << 1 << 1 << 12640 << 2880 << false;
  QTest::newRow("6 into a 2-page album") << 2 << 6 << 3 << 3 << 12640 << 1080 << false;
  // An empty package still adds a page to a 3-page album, but not to an unused 1-page one.
  QTest::newRow("empty into a 3-page album") << 3 << 0 << 4 << 0 << 0 << 0 << false;
  QTest::newRow("empty into a 1-page album") << 1 << 0 << 1 << 0 << 0 << 0 << false;
  // A page that holds photos is never filled again: the package starts on a page of its own.
  QTest::newRow("9 into a 1-page album with photos") << 1 << 9 << 3 << 3 << 7000 << 1080 << true;
  QTest::newRow("3 into a 0-page album with photos") << 0 << 3 << 2 << 2 << 7000 << 2880 << true;
  QTest::newRow("empty into a 1-page album with photos") << 1 << 0 << 2 << 0 << 0 << 0 << true;
  QTest::newRow("9 into a 3-page album with photos") << 3 << 9 << 5 << 5 << 7000 << 1080 << true;
}

void TestDatabase::packagePlacement() {
  QFETCH(int, albumPages);
  QFETCH(int, photos);
  QFETCH(int, pagesAfter);
  QFETCH(int, lastPage);
  QFETCH(int, lastX);
  QFETCH(int, lastY);
  QFETCH(bool, firstPageUsed);
  PackagePlan plan = PlanPackageIntoAlbum(albumPages, photos, firstPageUsed);
  QCOMPARE(plan.pages, pagesAfter);
  QCOMPARE(int(plan.places.size()), photos);
  // An empty package has no places; only its page count is checked.
  if (photos == 0) return;
  QCOMPARE(plan.places.back().page, lastPage);
  QCOMPARE(plan.places.back().x, lastX);
  QCOMPARE(plan.places.back().y, lastY);
  // The slot table, in order, for the first spread.
  const int xs[8] = {7000, 8680, 7000, 8680, 10860, 12640, 10860, 12640};
  const int ys[8] = {1080, 1080, 2880, 2880, 1080, 1080, 2880, 2880};
  for (int k = 0; k < photos; ++k) {
    // Every photo's slot and place follow its position k in the package, repeating every eight.
    QCOMPARE(plan.places[k].slot, k % 8 + 1);
    QCOMPARE(plan.places[k].x, xs[k % 8]);
    QCOMPARE(plan.places[k].y, ys[k % 8]);
  }
}

void TestDatabase::databaseChoice_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("env");
  QTest::addColumn<QString>("expected");
  // With neither environment nor option, the file is Fotheron.mdb in the directory passed second
  // to parse.
  QTest::newRow("default") << QStringList{"fotheron"} << QString() << "/opt/fotheron/Fotheron.mdb";
  QTest::newRow("environment") << QStringList{"fotheron"} << "/tmp/env.mdb" << "/tmp/env.mdb";
  QTest::newRow("option wins") << QStringList{"fotheron", "--database", "/tmp/opt.mdb"} << "/tmp/env.mdb"
                               << "/tmp/opt.mdb";
  QTest::newRow("option with =") << QStringList{"fotheron", "--database=/tmp/eq.mdb"} << QString() << "/tmp/eq.mdb";
}

void TestDatabase::databaseChoice() {
  QFETCH(QStringList, args);
  QFETCH(QString, env);
  QFETCH(QString, expected);
  CommandLine cl = CommandLine::parse(args, QStringLiteral("/opt/fotheron"), env);
  QVERIFY(cl.error.isEmpty());
  QCOMPARE(cl.database, expected);
  // --database with no value after it is an error.
  QVERIFY(!CommandLine::parse({"fotheron", "--database"}, QStringLiteral("/x"), QString()).error.isEmpty());
}

// Every option the help text names is one the parser takes (a value where the text shows one),
// and the text names the options a person needs.
void TestDatabase::helpListsOptionsTheParserTakes() {
  const QString help = CommandLine::helpText();
  // Matches help lines that start with two spaces, an optional "-h, ", a long option and any
  // upper-case value words; capture 3 holds those words.
  const QRegularExpression option(QStringLiteral("^  (-h, )?(--[a-z-]+)((?: [A-Z]+)*)"),
                                  QRegularExpression::MultilineOption);
  int listed = 0;
  for (auto it = option.globalMatch(help); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QStringList args{QStringLiteral("fotheron"), m.captured(2)};
    // One placeholder value is added per value word the help text shows.
    const qsizetype values = m.captured(3).split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    for (qsizetype i = 0; i < values; ++i) args << QStringLiteral("1");  // --relink takes two
    const CommandLine cl = CommandLine::parse(args, QStringLiteral("/x"), QString(), QString(), false);
    QVERIFY2(cl.error.isEmpty(), qPrintable(m.captured(2) + QStringLiteral(": ") + cl.error));
    ++listed;
  }
  // At least ten matches, so the test cannot pass with a pattern that matches nothing.
  QVERIFY(listed >= 10);
  for (const char* needed : {"--database FILE", "--import FOLDER", "-h, --help", "FOTHERON_DB"})
    QVERIFY2(help.contains(QLatin1String(needed)), needed);
  // -h sets help; no option leaves it unset.
  QVERIFY(CommandLine::parse({"fotheron", "-h"}, QStringLiteral("/x"), QString(), QString(), false).help);
  QVERIFY(!CommandLine::parse({"fotheron"}, QStringLiteral("/x"), QString(), QString(), false).help);
}

void TestDatabase::programHelp_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::newRow("--help") << QStringList{"--help"} << 0 << "--import FOLDER" << QString();
  QTest::newRow("-h") << QStringList{"-h"} << 0 << "usage: fotheron" << QString();
  // An unknown argument exits with status 2 and names itself on standard error.
  QTest::newRow("unknown") << QStringList{"--nonsense"} << 2 << QString() << "unknown argument --nonsense";
}

// As a person runs it: the help on standard output, status 0; a wrong argument is usage (2).
void TestDatabase::programHelp() {
  QFETCH(QStringList, args);
  QFETCH(int, status);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), args);
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), status);
  const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
  const QString stdErr = QString::fromUtf8(p.readAllStandardError());
  // Empty expectations skip their check, so a row tests only the stream it names.
  if (!out.isEmpty()) QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
  if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

// The tests need no GUI application of their own; the program runs in child processes.
QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
