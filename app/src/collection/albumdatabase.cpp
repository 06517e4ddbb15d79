/*
 * Wraps one SQLite file holding albums, album photos, packages and package photos, plus
 * loose-photo, hash and unfinished-import tables that are added on open. openWith opens or creates
 * the file, proves that every column the program reads exists, then adds indexes and the extra
 * tables, ignoring failures there so that a file that may not be written still opens. Every query
 * goes through prepare, which keeps each prepared statement in a cache for reuse; a Statement
 * wrapper chains the binds, remembers whether all of them worked, and resets the cached statement
 * when it leaves scope. Failures leave their text in error_ through fail, and begin, commit and
 * rollback let callers group several writes into one transaction.
 */
#include "collection/albumdatabase.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace fotheron {

namespace {

// The four tables as the program reads and writes them. "Index" is a keyword in SQL and is
// quoted wherever it appears. Column names match without regard to case in SQLite, so the
// program's several spellings of a column all reach the same one.
const char* const kSchema = R"sql(
CREATE TABLE Albums ("Index" INTEGER, Caption TEXT, CoverPath TEXT, Wear INTEGER, Pages INTEGER,
                     XLocation REAL, YLocation REAL);
CREATE TABLE Photos (Path TEXT, albumCaption TEXT, albumpage INTEGER, Caption TEXT, Wear INTEGER,
                     ThumbnailPath TEXT, XLocation REAL, YLocation REAL, "Date" TEXT);
CREATE TABLE Packages ("Index" INTEGER, Caption TEXT, Path TEXT, Wear INTEGER, XLocation REAL,
                       YLocation REAL);
CREATE TABLE ShoeboxPhotos ("Index" INTEGER, Path TEXT, albumCaption TEXT, Caption TEXT,
                            "Date" TEXT, Wear INTEGER, ThumbnailPath TEXT);
)sql";

// One probe per table naming every column the program uses; preparing it fails with the engine's
// own message ("no such table: Photos", "no such column: Wear") when the file lacks one.
const char* const kProbes[] = {
    R"(SELECT "Index", Caption, CoverPath, Wear, Pages, XLocation, YLocation FROM Albums LIMIT 0)",
    R"(SELECT Path, albumCaption, albumpage, Caption, Wear, ThumbnailPath, XLocation, YLocation, "Date" FROM Photos LIMIT 0)",
    R"(SELECT "Index", Caption, Path, Wear, XLocation, YLocation FROM Packages LIMIT 0)",
    R"(SELECT "Index", Path, albumCaption, Caption, "Date", Wear, ThumbnailPath FROM ShoeboxPhotos LIMIT 0)",
};

// A NULL column gives a null QString; otherwise the byte count, taken after text16 so that it
// measures the UTF-16 form, is halved into characters: 10 bytes give a five-character caption.
QString Text(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_text16(s, col);
  if (!p) return QString();
  return QString(static_cast<const QChar*>(p), sqlite3_column_bytes16(s, col) / 2);
}

// Numbers are read as the 16-bit integers the model keeps.
int Int16(sqlite3_stmt* s, int col) {
  // Out-of-range values are clamped, not wrapped: 40000 reads as 32767 and -40000 as -32768. A
  // NULL column reads as 0.
  sqlite3_int64 v = sqlite3_column_int64(s, col);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int>(v);
}

}  // namespace

// A cached prepared statement, reset and unbound when the operation ends.
class AlbumDatabase::Statement {
 public:
  // The statement belongs to prepare's cache; this wrapper never finalizes it, it only resets it.
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  // Resetting and clearing the bindings lets the next user of the same cached statement start from
  // the first row with every parameter NULL, and a statement left mid-step would keep holding its
  // read on the database.
  ~Statement() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }

  // Once one bind fails, the later binds in the chain are skipped and bound() stays false, so a
  // single check after the chain covers all of them.
  Statement& bind(int i, int64_t v) { ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK; return *this; }
  Statement& bindInt(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Statement& bind(int i, double v) { ok_ = ok_ && sqlite3_bind_double(s_, i, v) == SQLITE_OK; return *this; }
  // The length is given in bytes, two per UTF-16 unit, and SQLITE_TRANSIENT makes SQLite copy the
  // text, since v is often a temporary such as QString::number(albumIndex).
  Statement& bind(int i, const QString& v) {
    ok_ = ok_ && sqlite3_bind_text16(s_, i, v.utf16(), static_cast<int>(v.size() * 2),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  bool bound() const { return ok_; }
  int step() { return sqlite3_step(s_); }

 private:
  sqlite3_stmt* s_;
  bool ok_ = true;
};

AlbumDatabase::~AlbumDatabase() { close(); }

// Always returns false so that writers can end with return fail(...). When a connection exists,
// the engine's latest message is appended to the caller's text, giving for example "cannot add an
// album: database is locked".
bool AlbumDatabase::fail(const char* what) {
  error_ = QString::fromUtf8(what);
  if (db_) error_ += QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_));
  return false;
}

bool AlbumDatabase::open(const QString& file) { return openWith(file, false); }
bool AlbumDatabase::openReadOnly(const QString& file) { return openWith(file, true); }

// Asks SQLite about the main database instead of remembering the flag, so it also reports a
// read-write open that fell back to reading; it is false when nothing is open.
bool AlbumDatabase::isReadOnly() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

bool AlbumDatabase::openWith(const QString& file, bool readOnly) {
  // Closing first finalizes the cached statements, which belong to the previous connection and
  // cannot be used on a new one.
  close();
  file_ = file;
  error_.clear();
  // Existence is checked before opening, because opening with the create flag makes the file
  // exist, and it decides below whether the tables are created.
  const bool exists = QFileInfo::exists(file);
  // An existing file is opened without the create flag, so nothing ever replaces it. A file the
  // engine may not write is opened for reading, which isReadOnly() then tells.
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  QByteArray name = file.toUtf8();
  // On failure sqlite3_open_v2 usually still hands back a connection that carries the message and
  // must be closed; only without one does the generic text for the code serve.
  int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    error_ = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Extended codes give finer messages. The busy timeout makes a statement wait up to two seconds
  // for another connection's lock before it fails as busy.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 2000);
  // Only a new file gets the four tables. An existing file must already have them: checkSchema
  // rejects it rather than changing it.
  if (!exists && !createSchema()) {
    // The message is kept across close() so that the caller still sees why the open failed.
    QString err = error_;
    close();
    error_ = err;
    return false;
  }
  if (!checkSchema()) {
    QString err = error_;
    close();
    error_ = err;
    return false;
  }
  // Both steps ignore their results, so a file that cannot be written opens anyway, just without
  // the indexes and the added tables.
  createIndexes();
  addLoosePhotosTable();
  return true;
}

// Every statement must be finalized before sqlite3_close, which otherwise refuses to close the
// connection. error_ is left as it is.
void AlbumDatabase::close() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// The four CREATE TABLE statements run inside one transaction, so a failure partway through leaves
// no partial schema. The ROLLBACK is tried without checking its own result.
bool AlbumDatabase::createSchema() {
  char* msg = nullptr;
  std::string sql = std::string("BEGIN;") + kSchema + "COMMIT;";
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    // sqlite3_exec allocates msg with SQLite's allocator, which is why it is freed with
    // sqlite3_free.
    error_ = QString::fromUtf8(msg ? msg : "cannot create the tables");
    sqlite3_free(msg);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

// Preparing a probe compiles it against the file's schema without running it (LIMIT 0). The first
// probe that fails to compile ends the check with the engine's message.
bool AlbumDatabase::checkSchema() {
  for (const char* probe : kProbes) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, probe, -1, &s, nullptr) != SQLITE_OK) {
      error_ = QString::fromUtf8(sqlite3_errmsg(db_));
      // sqlite3_finalize accepts the null statement that a failed prepare leaves behind.
      sqlite3_finalize(s);
      return false;
    }
    sqlite3_finalize(s);
  }
  return true;
}

// Start-up reads the photos album by album and a page shows its photos by album and page; without
// these every read would scan the whole table. A file we may not write simply goes without them.
void AlbumDatabase::createIndexes() {
  sqlite3_exec(db_,
               "CREATE INDEX IF NOT EXISTS PhotosByAlbumPage ON Photos(albumCaption, albumpage);"
               "CREATE INDEX IF NOT EXISTS ShoeboxPhotosByIndex ON ShoeboxPhotos(\"Index\");",
               nullptr, nullptr, nullptr);
  // The hash and unfinished-import tables are created here as well, so every file opened gets
  // them.
  createHashTable();
}

// Photos taken out of albums are kept where they lie. Older files get the table on first open.
void AlbumDatabase::addLoosePhotosTable() {
  sqlite3_exec(db_,
               "CREATE TABLE IF NOT EXISTS LoosePhotos (Id INTEGER PRIMARY KEY, Path TEXT, Caption TEXT, Wear INTEGER,"
               " ThumbnailPath TEXT, XLocation REAL, YLocation REAL, \"Date\" TEXT)",
               nullptr, nullptr, nullptr);
}

// error_ is cleared on each call, so a later fail reports only the current operation.
// SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused.
sqlite3_stmt* AlbumDatabase::prepare(const char* sql) {
  if (!db_) {
    error_ = QStringLiteral("the database is not open");
    return nullptr;
  }
  error_.clear();
  auto it = cache_.find(sql);
  // A cached statement is handed back as it is, relying on the Statement destructor of its last
  // use to have reset it and cleared its bindings.
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    fail("cannot prepare a statement");
    sqlite3_finalize(s);
    return nullptr;
  }
  cache_[sql] = s;
  return s;
}

// ---- reads

std::vector<PackageRow> AlbumDatabase::selectPackages() {
  std::vector<PackageRow> rows;
  // The rows come in whatever order the table yields them, since there is no ORDER BY.
  Statement s(prepare(R"(SELECT "Index", Caption, Path, Wear, XLocation, YLocation FROM Packages)"));
  if (!s) return rows;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    PackageRow r;
    r.index = Int16(s.get(), 0);
    r.caption = Text(s.get(), 1);
    r.path = Text(s.get(), 2);
    r.wear = Int16(s.get(), 3);
    r.x = sqlite3_column_double(s.get(), 4);
    r.y = sqlite3_column_double(s.get(), 5);
    rows.push_back(std::move(r));
  }
  // Any end other than SQLITE_DONE, such as busy or a corrupt file, sets error_ but still returns
  // the rows read so far. The other reads below follow the same rule.
  if (rc != SQLITE_DONE) fail("cannot read the packages");
  return rows;
}

std::vector<ShoeboxPhotoRow> AlbumDatabase::selectShoeboxPhotos(int packageIndex) {
  std::vector<ShoeboxPhotoRow> rows;
  // ORDER BY rowid returns a package's photos in the order their rows were inserted.
  Statement s(prepare(R"(SELECT "Index", Path, albumCaption, Caption, "Date", Wear, ThumbnailPath
                         FROM ShoeboxPhotos WHERE "Index" = ?1 ORDER BY rowid)"));
  if (!s) return rows;
  s.bindInt(1, packageIndex);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    ShoeboxPhotoRow r;
    r.packageIndex = Int16(s.get(), 0);
    r.path = Text(s.get(), 1);
    r.albumCaption = Text(s.get(), 2);
    r.caption = Text(s.get(), 3);
    r.date = Text(s.get(), 4);
    r.wear = Int16(s.get(), 5);
    r.thumbnailPath = Text(s.get(), 6);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) fail("cannot read the photos of a package");
  return rows;
}

std::vector<AlbumRow> AlbumDatabase::selectAlbums() {
  std::vector<AlbumRow> rows;
  Statement s(prepare(
      R"(SELECT "Index", Caption, CoverPath, Wear, Pages, XLocation, YLocation FROM Albums)"));
  if (!s) return rows;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    AlbumRow r;
    r.index = Int16(s.get(), 0);
    r.caption = Text(s.get(), 1);
    r.coverPath = Text(s.get(), 2);
    r.wear = Int16(s.get(), 3);
    r.pages = Int16(s.get(), 4);
    r.x = sqlite3_column_double(s.get(), 5);
    r.y = sqlite3_column_double(s.get(), 6);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) fail("cannot read the albums");
  return rows;
}

std::vector<QString> AlbumDatabase::selectAlbumThumbnails(int albumIndex) {
  std::vector<QString> paths;
  // albumCaption holds an album's index as decimal text, as addPhoto writes it with
  // QString::number, so the lookup binds that same text.
  Statement s(prepare("SELECT ThumbnailPath FROM Photos WHERE albumCaption = ?1 ORDER BY rowid"));
  if (!s) return paths;
  s.bind(1, QString::number(albumIndex));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) paths.push_back(Text(s.get(), 0));
  if (rc != SQLITE_DONE) fail("cannot read the photos of an album");
  return paths;
}

namespace {
// rowid comes first because ReadPhoto reads the columns by position, and it serves as the photo's
// id in every call that takes one.
const char* const kPhotoColumns =
    "rowid, Path, albumCaption, albumpage, Caption, Wear, ThumbnailPath, XLocation, YLocation, \"Date\"";

PhotoRow ReadPhoto(sqlite3_stmt* s) {
  PhotoRow r;
  r.id = sqlite3_column_int64(s, 0);
  r.path = Text(s, 1);
  // The album index is parsed back from albumCaption's text. trimmed() lets " 3" read as 3, and
  // text that is not a number gives 0.
  r.albumIndex = Text(s, 2).trimmed().toInt();
  r.page = Int16(s, 3);
  r.caption = Text(s, 4);
  r.wear = Int16(s, 5);
  r.thumbnailPath = Text(s, 6);
  r.x = sqlite3_column_double(s, 7);
  r.y = sqlite3_column_double(s, 8);
  r.date = Text(s, 9);
  return r;
}
}  // namespace

std::vector<PhotoRow> AlbumDatabase::selectPagePhotos(int albumIndex, int page) {
  std::vector<PhotoRow> rows;
  // Built once, so the pointer passed to prepare is the same on every call and the cached
  // statement is reused.
  static const std::string sql = std::string("SELECT ") + kPhotoColumns +
                                 " FROM Photos WHERE albumCaption = ?1 AND albumpage = ?2 ORDER BY rowid";
  Statement s(prepare(sql.c_str()));
  if (!s) return rows;
  // Parameters are matched by their ?N number, so the order of the chain does not matter.
  s.bind(1, QString::number(albumIndex)).bindInt(2, page);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) rows.push_back(ReadPhoto(s.get()));
  if (rc != SQLITE_DONE) fail("cannot read the photos of a page");
  return rows;
}

std::optional<PhotoRow> AlbumDatabase::selectPhoto(int64_t id) {
  static const std::string sql = std::string("SELECT ") + kPhotoColumns + " FROM Photos WHERE rowid = ?1";
  Statement s(prepare(sql.c_str()));
  if (!s) return std::nullopt;
  s.bind(1, id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return ReadPhoto(s.get());
  // An error in the engine goes through fail. A missing row is not an error there, so error_ gets
  // "no such photo" directly.
  if (rc != SQLITE_DONE) fail("cannot read a photo");
  else error_ = QStringLiteral("no such photo");
  return std::nullopt;
}

std::vector<PhotoRow> AlbumDatabase::selectAlbumPhotos(int albumIndex) {
  std::vector<PhotoRow> rows;
  static const std::string sql =
      std::string("SELECT ") + kPhotoColumns + " FROM Photos WHERE albumCaption = ?1 ORDER BY rowid";
  Statement s(prepare(sql.c_str()));
  if (!s) return rows;
  s.bind(1, QString::number(albumIndex));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) rows.push_back(ReadPhoto(s.get()));
  if (rc != SQLITE_DONE) fail("cannot read the photos of an album");
  return rows;
}

// Returns the photos lying outside the half-open rectangle from left to right and from top to
// bottom. With left 0 and right 9000, x 9000 is returned and x 0 is not. A NULL place compares as
// unknown, so such photos are never returned.
std::vector<PhotoRow> AlbumDatabase::selectPhotosOutside(double left, double top, double right, double bottom) {
  std::vector<PhotoRow> rows;
  static const std::string sql =
      std::string("SELECT ") + kPhotoColumns +
      " FROM Photos WHERE XLocation < ?1 OR XLocation >= ?3 OR YLocation < ?2 OR YLocation >= ?4 ORDER BY rowid";
  Statement s(prepare(sql.c_str()));
  if (!s) return rows;
  // ?1 and ?3 bound x and ?2 and ?4 bound y, as the WHERE clause uses them, so the bind numbers
  // follow the SQL and not the argument list.
  s.bind(1, left).bind(2, top).bind(3, right).bind(4, bottom);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) rows.push_back(ReadPhoto(s.get()));
  if (rc != SQLITE_DONE) fail("cannot read the places of the photos");
  return rows;
}

std::optional<int> AlbumDatabase::photoAlbumIndex(int64_t id) {
  // Reads the whole row just for its album index. For a missing photo, error_ says "no such photo"
  // through selectPhoto.
  auto row = selectPhoto(id);
  if (!row) return std::nullopt;
  return row->albumIndex;
}

// ---- writes

namespace {
// Runs a write statement to its end.
template <class S>
bool Run(S& s) {
  // A write counts only when every bind worked and a single step reaches SQLITE_DONE.
  return s.bound() && s.step() == SQLITE_DONE;
}
}  // namespace

// Prepares sql, applies the bind chain given as the trailing argument (written with a leading dot,
// such as .bindInt(1, x)) and runs it, then returns from the enclosing method: true on success,
// fail(what) on a failed step, and false with prepare's message when preparing fails.
#define FOTHERON_WRITE(what, sql, ...)             \
  do {                                             \
    Statement s(prepare(sql));                     \
    if (!s) return false;                          \
    s __VA_ARGS__;                                 \
    if (!Run(s)) return fail(what);                \
    return true;                                   \
  } while (0)

bool AlbumDatabase::deleteAlbumPhotos(int albumIndex) {
  // The album index is bound as text to match how albumCaption stores it.
  FOTHERON_WRITE("cannot delete the photos of an album", "DELETE FROM Photos WHERE albumCaption = ?1",
                 .bind(1, QString::number(albumIndex)));
}

bool AlbumDatabase::deleteAlbum(int albumIndex) {
  FOTHERON_WRITE("cannot delete an album", R"(DELETE FROM Albums WHERE "Index" = ?1)", .bindInt(1, albumIndex));
}

bool AlbumDatabase::deletePhoto(int64_t id) {
  FOTHERON_WRITE("cannot delete a photo", "DELETE FROM Photos WHERE rowid = ?1", .bind(1, id));
}

bool AlbumDatabase::deleteShoeboxPhotos(int packageIndex) {
  FOTHERON_WRITE("cannot delete the photos of a package", R"(DELETE FROM ShoeboxPhotos WHERE "Index" = ?1)",
                 .bindInt(1, packageIndex));
}

bool AlbumDatabase::deletePackage(int packageIndex) {
  FOTHERON_WRITE("cannot delete a package", R"(DELETE FROM Packages WHERE "Index" = ?1)",
                 .bindInt(1, packageIndex));
}

bool AlbumDatabase::addAlbum(const AlbumRow& r) {
  FOTHERON_WRITE("cannot add an album",
                 R"(INSERT INTO Albums ("Index", Caption, CoverPath, Wear, Pages, XLocation, YLocation)
                    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))",
                 .bindInt(1, r.index).bind(2, r.caption).bind(3, r.coverPath).bindInt(4, r.wear)
                     .bindInt(5, r.pages).bind(6, r.x).bind(7, r.y));
}

// An UPDATE that matches no row still ends in SQLITE_DONE, so a missing album reports success. The
// same holds for every update and delete here.
bool AlbumDatabase::updateAlbumCaption(int albumIndex, const QString& caption) {
  FOTHERON_WRITE("cannot store an album caption", R"(UPDATE Albums SET Caption = ?2 WHERE "Index" = ?1)",
                 .bindInt(1, albumIndex).bind(2, caption));
}

bool AlbumDatabase::updateAlbumWear(int albumIndex, int wear) {
  FOTHERON_WRITE("cannot store an album's wear", R"(UPDATE Albums SET Wear = ?2 WHERE "Index" = ?1)",
                 .bindInt(1, albumIndex).bindInt(2, wear));
}

bool AlbumDatabase::updateAlbumLocation(int albumIndex, double x, double y) {
  FOTHERON_WRITE("cannot store an album's place",
                 R"(UPDATE Albums SET XLocation = ?2, YLocation = ?3 WHERE "Index" = ?1)",
                 .bindInt(1, albumIndex).bind(2, x).bind(3, y));
}

bool AlbumDatabase::updateAlbumPages(int albumIndex, int pages) {
  FOTHERON_WRITE("cannot store an album's pages", R"(UPDATE Albums SET Pages = ?2 WHERE "Index" = ?1)",
                 .bindInt(1, albumIndex).bindInt(2, pages));
}

std::optional<int64_t> AlbumDatabase::addPhoto(const PhotoRow& r) {
  // A null rowid lets the engine pick the next one.
  Statement s(prepare(R"(INSERT INTO Photos (rowid, Path, albumCaption, albumpage, Caption, Wear, ThumbnailPath,
                                             XLocation, YLocation, "Date")
                         VALUES (CASE WHEN ?10 > 0 AND NOT EXISTS (SELECT 1 FROM Photos WHERE rowid = ?10)
                                      THEN ?10 END, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))"));
  if (!s) return std::nullopt;
  s.bind(10, r.id).bind(1, r.path).bind(2, QString::number(r.albumIndex)).bindInt(3, r.page).bind(4, r.caption)
      .bindInt(5, r.wear).bind(6, r.thumbnailPath).bind(7, r.x).bind(8, r.y);
  // The date is written only for photos that come with one (from a package).
  if (!r.date.isNull()) s.bind(9, r.date);
  if (!Run(s)) {
    fail("cannot add a photo");
    return std::nullopt;
  }
  // The id is read right after the step on the same connection, so it is this row's rowid, whether
  // the caller gave it or the engine chose it.
  return sqlite3_last_insert_rowid(db_);
}

bool AlbumDatabase::updatePhotoWear(int64_t id, int wear) {
  FOTHERON_WRITE("cannot store a photo's wear", "UPDATE Photos SET Wear = ?2 WHERE rowid = ?1",
                 .bind(1, id).bindInt(2, wear));
}

bool AlbumDatabase::updatePhotoLocation(int64_t id, double x, double y) {
  FOTHERON_WRITE("cannot store a photo's place", "UPDATE Photos SET XLocation = ?2, YLocation = ?3 WHERE rowid = ?1",
                 .bind(1, id).bind(2, x).bind(3, y));
}

bool AlbumDatabase::updatePhotoCaption(int64_t id, const QString& caption) {
  FOTHERON_WRITE("cannot store a photo caption", "UPDATE Photos SET Caption = ?2 WHERE rowid = ?1",
                 .bind(1, id).bind(2, caption));
}

bool AlbumDatabase::addPackage(const PackageRow& r) {
  FOTHERON_WRITE("cannot add a package",
                 R"(INSERT INTO Packages ("Index", Caption, Path, Wear, XLocation, YLocation)
                    VALUES (?1, ?2, ?3, ?4, ?5, ?6))",
                 .bindInt(1, r.index).bind(2, r.caption).bind(3, r.path).bindInt(4, r.wear)
                     .bind(5, r.x).bind(6, r.y));
}

bool AlbumDatabase::updatePackageCaption(int packageIndex, const QString& caption) {
  FOTHERON_WRITE("cannot store a package caption", R"(UPDATE Packages SET Caption = ?2 WHERE "Index" = ?1)",
                 .bindInt(1, packageIndex).bind(2, caption));
}

bool AlbumDatabase::updatePackageWear(int packageIndex, int wear) {
  FOTHERON_WRITE("cannot store a package's wear", R"(UPDATE Packages SET Wear = ?2 WHERE "Index" = ?1)",
                 .bindInt(1, packageIndex).bindInt(2, wear));
}

bool AlbumDatabase::updatePackageLocation(int packageIndex, double x, double y) {
  FOTHERON_WRITE("cannot store a package's place",
                 R"(UPDATE Packages SET XLocation = ?2, YLocation = ?3 WHERE "Index" = ?1)",
                 .bindInt(1, packageIndex).bind(2, x).bind(3, y));
}

bool AlbumDatabase::addShoeboxPhoto(const ShoeboxPhotoRow& r) {
  FOTHERON_WRITE("cannot add a photo to a package",
                 R"(INSERT INTO ShoeboxPhotos ("Index", Path, albumCaption, Caption, "Date", Wear, ThumbnailPath)
                    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))",
                 .bindInt(1, r.packageIndex).bind(2, r.path).bind(3, r.albumCaption).bind(4, r.caption)
                     .bind(5, r.date).bindInt(6, r.wear).bind(7, r.thumbnailPath));
}

// ---- loose photos

namespace {

const char* const kLooseColumns = R"(Id, Path, Caption, Wear, ThumbnailPath, XLocation, YLocation, "Date")";

// Reads columns by position, so it must match kLooseColumns.
LoosePhotoRow ReadLoose(sqlite3_stmt* s) {
  LoosePhotoRow r;
  r.id = sqlite3_column_int64(s, 0);
  r.path = Text(s, 1);
  r.caption = Text(s, 2);
  r.wear = Int16(s, 3);
  r.thumbnailPath = Text(s, 4);
  r.x = sqlite3_column_double(s, 5);
  r.y = sqlite3_column_double(s, 6);
  r.date = Text(s, 7);
  return r;
}

}  // namespace

std::vector<LoosePhotoRow> AlbumDatabase::selectLoosePhotos() {
  std::vector<LoosePhotoRow> rows;
  // Ordered by Id, so the loose photos come back in the order their ids were given.
  static const std::string sql = std::string("SELECT ") + kLooseColumns + " FROM LoosePhotos ORDER BY Id";
  Statement s(prepare(sql.c_str()));
  if (!s) return rows;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) rows.push_back(ReadLoose(s.get()));
  if (rc != SQLITE_DONE) fail("cannot read the loose photos");
  return rows;
}

std::optional<LoosePhotoRow> AlbumDatabase::selectLoosePhoto(int64_t id) {
  static const std::string sql = std::string("SELECT ") + kLooseColumns + " FROM LoosePhotos WHERE Id = ?1";
  Statement s(prepare(sql.c_str()));
  if (!s) return std::nullopt;
  s.bind(1, id);
  const int rc = s.step();
  if (rc == SQLITE_ROW) return ReadLoose(s.get());
  if (rc != SQLITE_DONE) fail("cannot read a loose photo");
  else error_ = QStringLiteral("no such loose photo");
  return std::nullopt;
}

std::optional<int64_t> AlbumDatabase::addLoosePhoto(const LoosePhotoRow& r) {
  // Same id rule as addPhoto. Id is an INTEGER PRIMARY KEY, the table's rowid, so a NULL there
  // lets the engine pick the next one.
  Statement s(prepare(R"(INSERT INTO LoosePhotos (Id, Path, Caption, Wear, ThumbnailPath, XLocation, YLocation, "Date")
                         VALUES (CASE WHEN ?8 > 0 AND NOT EXISTS (SELECT 1 FROM LoosePhotos WHERE Id = ?8)
                                      THEN ?8 END, ?1, ?2, ?3, ?4, ?5, ?6, ?7))"));
  if (!s) return std::nullopt;
  s.bind(8, r.id).bind(1, r.path).bind(2, r.caption).bindInt(3, r.wear).bind(4, r.thumbnailPath).bind(5, r.x)
      .bind(6, r.y);
  // An unset date leaves ?7 NULL, since the bindings were cleared after the statement's last use.
  if (!r.date.isNull()) s.bind(7, r.date);
  if (!Run(s)) {
    fail("cannot keep a loose photo");
    return std::nullopt;
  }
  return sqlite3_last_insert_rowid(db_);
}

bool AlbumDatabase::updateLoosePhotoLocation(int64_t id, double x, double y) {
  FOTHERON_WRITE("cannot store a loose photo's place", "UPDATE LoosePhotos SET XLocation = ?2, YLocation = ?3 WHERE Id = ?1",
                 .bind(1, id).bind(2, x).bind(3, y));
}

bool AlbumDatabase::deleteLoosePhoto(int64_t id) {
  FOTHERON_WRITE("cannot delete a loose photo", "DELETE FROM LoosePhotos WHERE Id = ?1", .bind(1, id));
}

#undef FOTHERON_WRITE

// BEGIN IMMEDIATE takes the write lock at once, so another writer makes this call fail, after the
// busy timeout, rather than the first insert that follows.
bool AlbumDatabase::begin() {
  error_.clear();
  if (!db_) return fail("the database is not open");
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot begin");
  return true;
}

// A failed COMMIT can leave the transaction open, so a caller that gets false should still call
// rollback.
bool AlbumDatabase::commit() {
  if (!db_) return fail("the database is not open");
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot commit");
  return true;
}

// The result is ignored: with no transaction open, ROLLBACK simply fails.
void AlbumDatabase::rollback() {
  if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- content hashes of imported photos

// A table of its own, added to any file on its first open here: older files gain it and keep
// their tables as they are. A file we may not write goes without it (no photo is known then).
void AlbumDatabase::createHashTable() {
  // Path is the key, so each path has at most one hash, and the index on Hash serves lookups by
  // content. PackageIndex is the key of the marks, so a package has at most one.
  sqlite3_exec(db_,
               "CREATE TABLE IF NOT EXISTS PhotoHashes (Path TEXT PRIMARY KEY, Hash TEXT);"
               "CREATE TABLE IF NOT EXISTS UnfinishedImports (PackageIndex INTEGER PRIMARY KEY, Folder TEXT);"
               "CREATE INDEX IF NOT EXISTS PhotoHashesByHash ON PhotoHashes(Hash);",
               nullptr, nullptr, nullptr);
}

std::vector<std::pair<QString, QString>> AlbumDatabase::selectKnownPhotoHashes() {
  std::vector<std::pair<QString, QString>> rows;
  // Only photos the collection still holds: a thrown-away photo may come back.
  Statement s(prepare(R"(SELECT Hash, Path FROM PhotoHashes
                         WHERE Path IN (SELECT Path FROM ShoeboxPhotos) OR Path IN (SELECT Path FROM Photos))"));
  if (!s) return rows;
  while (s.step() == SQLITE_ROW) rows.emplace_back(Text(s.get(), 0), Text(s.get(), 1));
  return rows;
}

std::vector<QString> AlbumDatabase::selectAllPhotoPaths() {
  std::vector<QString> paths;
  // UNION drops duplicates, so a path found in both tables, or twice in one, is listed once.
  Statement s(prepare("SELECT Path FROM ShoeboxPhotos UNION SELECT Path FROM Photos"));
  if (!s) return paths;
  while (s.step() == SQLITE_ROW) paths.push_back(Text(s.get(), 0));
  return paths;
}

bool AlbumDatabase::setPhotoHash(const QString& path, const QString& hash) {
  // INSERT OR REPLACE on the Path key: storing a hash for a path that already has one replaces it.
  Statement s(prepare("INSERT OR REPLACE INTO PhotoHashes (Path, Hash) VALUES (?1, ?2)"));
  if (!s) return false;
  s.bind(1, path).bind(2, hash);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot store a photo's hash");
  return true;
}

// A package is marked while its import runs; an import that ends is unmarked. A mark found later
// is an import stopped early (by the user, a crash or a kill), to be finished.
bool AlbumDatabase::markImportUnfinished(int packageIndex, const QString& folder) {
  // Marking a package that is already marked replaces its folder.
  Statement s(prepare("INSERT OR REPLACE INTO UnfinishedImports (PackageIndex, Folder) VALUES (?1, ?2)"));
  if (!s) return false;
  s.bindInt(1, packageIndex).bind(2, folder);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot mark an import");
  return true;
}

bool AlbumDatabase::clearUnfinishedImport(int packageIndex) {
  // Clearing a package that has no mark also succeeds.
  Statement s(prepare("DELETE FROM UnfinishedImports WHERE PackageIndex = ?1"));
  if (!s) return false;
  s.bindInt(1, packageIndex);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot unmark an import");
  return true;
}

std::vector<std::pair<int, QString>> AlbumDatabase::selectUnfinishedImports() {
  std::vector<std::pair<int, QString>> rows;
  // Only packages that are still there: one thrown away needs no finishing.
  Statement s(prepare(R"(SELECT PackageIndex, Folder FROM UnfinishedImports
                         WHERE PackageIndex IN (SELECT "Index" FROM Packages) ORDER BY PackageIndex)"));
  if (!s) return rows;
  while (s.step() == SQLITE_ROW) rows.emplace_back(Int16(s.get(), 0), Text(s.get(), 1));
  return rows;
}

std::vector<PlacedPath> AlbumDatabase::selectPathsUnder(const QString& folder) {
  std::vector<PlacedPath> rows;
  // By prefix, compared as text: LIKE would take "_" and "%" in folder names as patterns.
  const QString prefix = folder + QLatin1Char('/');
  Statement s(prepare(R"(SELECT 0, rowid, Path, ThumbnailPath, "Index" FROM ShoeboxPhotos WHERE substr(Path, 1, length(?1)) = ?1
                         UNION ALL
                         SELECT 1, rowid, Path, ThumbnailPath, albumCaption FROM Photos WHERE substr(Path, 1, length(?1)) = ?1)"));
  if (!s) return rows;
  s.bind(1, prefix);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    PlacedPath r;
    // The first column tells the table apart: 0 for ShoeboxPhotos, 1 for Photos, which
    // updatePlacedPath uses to write back to the same table.
    r.onPage = sqlite3_column_int(s.get(), 0) != 0;
    r.rowid = sqlite3_column_int64(s.get(), 1);
    r.path = Text(s.get(), 2);
    r.thumbnailPath = Text(s.get(), 3);
    // The owner is the package's Index or the album index parsed from albumCaption's text. Text
    // that is not a number gives 0.
    r.owner = Text(s.get(), 4).toInt();
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) fail("cannot read the photos of a folder");
  return rows;
}

bool AlbumDatabase::updatePlacedPath(const PlacedPath& row) {
  // Each table has its own SQL text and so its own cached statement. rowid refers to a row in that
  // table.
  Statement s(prepare(row.onPage ? "UPDATE Photos SET Path = ?2, ThumbnailPath = ?3 WHERE rowid = ?1"
                                 : "UPDATE ShoeboxPhotos SET Path = ?2, ThumbnailPath = ?3 WHERE rowid = ?1"));
  if (!s) return false;
  s.bind(1, row.rowid).bind(2, row.path).bind(3, row.thumbnailPath);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot relink a photo");
  return true;
}

QString AlbumDatabase::photoHash(const QString& path) {
  Statement s(prepare("SELECT Hash FROM PhotoHashes WHERE Path = ?1"));
  if (!s) return QString();
  s.bind(1, path);
  // A missing path and a failed step both give a null QString.
  return s.step() == SQLITE_ROW ? Text(s.get(), 0) : QString();
}

bool AlbumDatabase::movePhotoHash(const QString& from, const QString& to) {
  // UPDATE OR REPLACE: if "to" already has a hash, that row is deleted and the hash of "from"
  // takes its place. A "from" with no row changes nothing.
  Statement s(prepare("UPDATE OR REPLACE PhotoHashes SET Path = ?2 WHERE Path = ?1"));
  if (!s) return false;
  s.bind(1, from).bind(2, to);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot relink a photo's hash");
  return true;
}

bool AlbumDatabase::movePackageFolder(int packageIndex, const QString& from, const QString& to) {
  // The package's folder, and where its stopped import would go on from.
  for (const char* sql : {R"(UPDATE Packages SET Path = ?2 || substr(Path, length(?1) + 1)
                             WHERE "Index" = ?3 AND (Path = ?1 OR substr(Path, 1, length(?1) + 1) = ?1 || '/'))",
                          R"(UPDATE UnfinishedImports SET Folder = ?2 || substr(Folder, length(?1) + 1)
                             WHERE PackageIndex = ?3 AND (Folder = ?1 OR substr(Folder, 1, length(?1) + 1) = ?1 || '/'))"}) {
    Statement s(prepare(sql));
    if (!s) return false;
    s.bind(1, from).bind(2, to).bindInt(3, packageIndex);
    if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot relink a package's folder");
  }
  return true;
}

bool AlbumDatabase::deleteShoeboxPhoto(int packageIndex, const QString& path) {
  // Removes every row with that path in the package, so duplicates go together. Rows of the same
  // path in other packages stay.
  Statement s(prepare(R"(DELETE FROM ShoeboxPhotos WHERE "Index" = ?1 AND Path = ?2)"));
  if (!s) return false;
  s.bindInt(1, packageIndex).bind(2, path);
  if (!s.bound() || s.step() != SQLITE_DONE) return fail("cannot delete a photo of a package");
  return true;
}

}  // namespace fotheron
