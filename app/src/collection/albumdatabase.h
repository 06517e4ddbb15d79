#pragma once
// The album database: one SQLite file with the tables Albums, Photos, Packages and
// ShoeboxPhotos. Every statement the program issues is one named operation here, written with
// bound parameters so that texts with quotes are stored as they are.
//
// A placed photo is identified by the row id of its Photos row, not by its path: the same file
// placed twice keeps two rows, and each placement updates and deletes only its own.
//
// Operations return false (or nothing) on failure; lastError() then names the engine's error.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace fotheron {

struct AlbumRow {
  int index = 0;
  QString caption;
  QString coverPath;
  int wear = 0;
  int pages = 1;
  double x = 0, y = 0;
};

struct PhotoRow {
  int64_t id = 0;  // the placement's identity (row id); 0 for a row not yet stored
  QString path;
  int albumIndex = 0;  // stored as decimal text in albumCaption
  int page = 1;
  QString caption;
  int wear = 0;
  QString thumbnailPath;
  double x = 0, y = 0;
  QString date;
};

struct PackageRow {
  int index = 0;
  QString caption;
  QString path;
  int wear = 0;
  double x = 0, y = 0;
};

// A photo taken out of an album, lying loose in the room where the user left it. The id is the
// row's own (stable) key.
struct LoosePhotoRow {
  int64_t id = 0;
  QString path;
  QString caption;
  int wear = 0;
  QString thumbnailPath;
  double x = 0, y = 0;
  QString date;
};

struct ShoeboxPhotoRow {
  int packageIndex = 0;
  QString path;
  QString albumCaption;
  QString caption;
  QString date;
  int wear = 0;
  QString thumbnailPath;
};

// A photo's row in a package (ShoeboxPhotos) or on a page (Photos), for relinking moved files.
struct PlacedPath {
  bool onPage = false;
  int64_t rowid = 0;
  QString path;
  QString thumbnailPath;
  int owner = 0;  // the package's index, or the album's
};

class AlbumDatabase {
 public:
  AlbumDatabase() = default;
  ~AlbumDatabase();
  AlbumDatabase(const AlbumDatabase&) = delete;
  AlbumDatabase& operator=(const AlbumDatabase&) = delete;

  // Opens the file. A missing file is created with the four empty tables; an existing file is
  // never rewritten: if it is not a database or lacks a table or column, open fails and
  // lastError() gives the engine's message.
  bool open(const QString& file);
  // Opens an existing file for reading only, as a write-protected file would be.
  bool openReadOnly(const QString& file);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  // True when the file can be read but not written (write-protected file, folder or medium);
  // every write then fails.
  bool isReadOnly() const;
  QString fileName() const { return file_; }
  QString lastError() const { return error_; }

  // Reads.
  std::vector<PackageRow> selectPackages();
  std::vector<ShoeboxPhotoRow> selectShoeboxPhotos(int packageIndex);
  std::vector<AlbumRow> selectAlbums();
  // Thumbnail paths of every photo of an album, in row order (start-up's slide-show fill).
  std::vector<QString> selectAlbumThumbnails(int albumIndex);
  std::vector<PhotoRow> selectPagePhotos(int albumIndex, int page);
  std::optional<PhotoRow> selectPhoto(int64_t id);
  // Every placement of an album, in row order (kept before the album is thrown away).
  std::vector<PhotoRow> selectAlbumPhotos(int albumIndex);
  // Placements whose top-left corner lies outside the rectangle (left and top edges inside).
  std::vector<PhotoRow> selectPhotosOutside(double left, double top, double right, double bottom);

  // Deletes.
  bool deleteAlbumPhotos(int albumIndex);
  bool deleteAlbum(int albumIndex);
  bool deletePhoto(int64_t id);
  bool deleteShoeboxPhotos(int packageIndex);
  bool deletePackage(int packageIndex);

  // Albums table.
  bool addAlbum(const AlbumRow& row);
  bool updateAlbumCaption(int albumIndex, const QString& caption);
  bool updateAlbumWear(int albumIndex, int wear);
  bool updateAlbumLocation(int albumIndex, double x, double y);
  bool updateAlbumPages(int albumIndex, int pages);

  // Photos table. addPhoto returns the new placement's id: row.id when it is set and still free
  // (a placement written back keeps its identity and its place in row order), else a new one.
  std::optional<int64_t> addPhoto(const PhotoRow& row);
  bool updatePhotoWear(int64_t id, int wear);
  bool updatePhotoLocation(int64_t id, double x, double y);
  bool updatePhotoCaption(int64_t id, const QString& caption);
  // The album a placement belongs to (albumCaption read back as a number).
  std::optional<int> photoAlbumIndex(int64_t id);

  // Packages and ShoeboxPhotos tables.
  bool addPackage(const PackageRow& row);
  bool updatePackageCaption(int packageIndex, const QString& caption);
  bool updatePackageWear(int packageIndex, int wear);
  bool updatePackageLocation(int packageIndex, double x, double y);
  bool addShoeboxPhoto(const ShoeboxPhotoRow& row);

  // LoosePhotos table, added on first open to a file made without it (a file that cannot be
  // written goes without it: it then holds no loose photos and storing one fails). addLoosePhoto
  // keeps row.id when it is set and still free, like addPhoto.
  std::vector<LoosePhotoRow> selectLoosePhotos();
  std::optional<LoosePhotoRow> selectLoosePhoto(int64_t id);
  std::optional<int64_t> addLoosePhoto(const LoosePhotoRow& row);
  bool updateLoosePhotoLocation(int64_t id, double x, double y);
  bool deleteLoosePhoto(int64_t id);
  // Content hashes of imported photos, by path (a table older files gain on first open).
  // Known: (hash, path) of the photos the collection still holds.
  std::vector<std::pair<QString, QString>> selectKnownPhotoHashes();
  // The paths of every photo in a package or on a page.
  std::vector<QString> selectAllPhotoPaths();
  bool setPhotoHash(const QString& path, const QString& hash);
  bool deleteShoeboxPhoto(int packageIndex, const QString& path);
  // Moved photos: the rows whose photo lies under folder, each one's new paths, and the
  // hashes and package folders that go with them.
  std::vector<PlacedPath> selectPathsUnder(const QString& folder);
  bool updatePlacedPath(const PlacedPath& row);
  QString photoHash(const QString& path);  // empty when unknown
  bool movePhotoHash(const QString& from, const QString& to);
  // Package packageIndex's folder (and its stopped import's), when under from, goes under to.
  bool movePackageFolder(int packageIndex, const QString& from, const QString& to);
  // Imports that have not reached their end, by package (the package still there).
  bool markImportUnfinished(int packageIndex, const QString& folder);
  bool clearUnfinishedImport(int packageIndex);
  std::vector<std::pair<int, QString>> selectUnfinishedImports();

  // Groups several writes so that they land together or not at all.
  bool begin();
  bool commit();
  void rollback();

 private:
  class Statement;
  sqlite3_stmt* prepare(const char* sql);
  bool fail(const char* what);
  bool openWith(const QString& file, bool readOnly);
  bool createSchema();
  bool checkSchema();
  void createIndexes();
  void addLoosePhotosTable();
  void createHashTable();

  sqlite3* db_ = nullptr;
  QString file_;
  QString error_;
  std::map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace fotheron
