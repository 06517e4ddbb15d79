// One program per database: two real starts of the built program on one database file, on the
// offscreen platform. The later start hands its import to the running one and ends; a lock left
// by a killed program does not stop the next start.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include "fixture.h"
#include "orin/registry.h"
#include "program/singleinstance.h"

using namespace fotheron;
using fotheron::test::Collection;

class TestOneProgram : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void laterStartHandsOverAndEnds();
  void killedProgramsLockDoesNotBlock();
};

namespace {

// The program on the offscreen platform, on database, with the given further arguments.
void Start(QProcess& p, const QString& database, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("FOTHERON_DB"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(FOTHERON_BIN), QStringList{QStringLiteral("--database"), database} + args);
}

void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.kill();
  p.waitForFinished(10000);
}

// A folder of n photos, in the collection's temporary folder.
QString Roll(Collection& c, const QString& name, int n) {
  QDir().mkpath(c.path(name));
  // Photos of their own: copies of one photo would be imported once.
  for (int i = 0; i < n; ++i) c.image(name + QStringLiteral("/p%1.jpg").arg(i), 320, 240, QColor(40 * i, 120, 60));
  return c.path(name);
}

int Thumbnails(const QString& folder) {
  return static_cast<int>(QDir(folder + QStringLiteral("/thumbnails")).entryList({"*_small.jpg"}, QDir::Files).size());
}

}  // namespace

void TestOneProgram::initTestCase() {
  QVERIFY(fotheron::test::RegisterDictionary() || !QFile::exists(QStringLiteral(ORIN_BUILD_LIB_DIR "/liborindict.so")));
  if (qEnvironmentVariableIsEmpty("ORIN_REGISTRY")) {
    static QTemporaryDir dir;
    qputenv("ORIN_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry"))));
  }
  QCOMPARE(orin::RegisterServer(ORIN_BUILD_LIB_DIR "/liborincore.so"), orin::S_OK);
}

void TestOneProgram::laterStartHandsOverAndEnds() {
  Collection c;
  const QString roll = Roll(c, QStringLiteral("roll"), 3);
  c.db().close();
  QProcess first;
  Start(first, c.dbPath(), {});
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(SingleInstance::lockPathOf(c.dbPath())), 30000);

  // A plain later start: the running window comes forward, nothing else changes.
  QProcess second;
  Start(second, c.dbPath(), {});
  QVERIFY2(second.waitForFinished(60000), "a second window opened on the same database");
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);

  // "Open with": the running program imports the folder; the later start ends.
  Start(second, c.dbPath(), {QStringLiteral("--import"), roll});
  QVERIFY2(second.waitForFinished(60000), "a second window opened on the same database");
  QCOMPARE(second.exitCode(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(Thumbnails(roll), 3, 60000);
  QCOMPARE(first.state(), QProcess::Running);
  Stop(first);

  QCOMPARE(c.count(QStringLiteral("Packages")), 1);
  QCOMPARE(c.scalar(QStringLiteral("select Path from Packages")).toString(), roll);
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 3);
}

void TestOneProgram::killedProgramsLockDoesNotBlock() {
  Collection c;
  const QString roll = Roll(c, QStringLiteral("roll"), 2);
  c.db().close();
  QProcess first;
  Start(first, c.dbPath(), {});
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(SingleInstance::lockPathOf(c.dbPath())), 30000);
  Stop(first);
  QVERIFY(QFileInfo::exists(SingleInstance::lockPathOf(c.dbPath())));  // left behind

  QProcess next;
  Start(next, c.dbPath(), {QStringLiteral("--import"), roll, QStringLiteral("--quit-after-import")});
  QVERIFY(next.waitForFinished(60000));
  QCOMPARE(next.exitCode(), 0);
  QVERIFY2(next.readAllStandardOutput().contains("photos=2 failures=0"), "the next start did not import itself");
  QCOMPARE(c.count(QStringLiteral("ShoeboxPhotos")), 2);
}

QTEST_MAIN(TestOneProgram)
#include "test_oneprogram.moc"
