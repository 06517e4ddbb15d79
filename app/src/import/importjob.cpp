#include "import/importjob.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include "collection/photocollection.h"
#include "elements/package.h"
#include "photofile/photodate.h"
#include "photofile/photofolders.h"

namespace fotheron {

namespace {

// Rows are stored at most this many photos ahead of the finished thumbnails, a batch at a time.
constexpr int kRowsAhead = 16;
constexpr int kRowBatch = 8;

enum Stage { kOpening = 1, kSaving = 2 };

// A stopped import goes on under the stamp its package's rows carry (the program that made the
// package may be long gone, and its stamp with it); a package without rows takes a new one.
Stamp StampOfPackage(AlbumDatabase* db, int packageIndex) {
  if (db)
    for (const ShoeboxPhotoRow& row : db->selectShoeboxPhotos(packageIndex))
      if (!row.date.isEmpty() && row.albumCaption.startsWith(row.date + QLatin1Char(' ')))
        return Stamp{row.date, row.albumCaption.mid(row.date.size() + 1)};
  return Stamp::now();
}

}  // namespace

struct ImportJob::Result {
  int position = 0;
  QString loadError, saveError;  // empty when that step went well (saveError: text for the box)
  QString hash;                  // of the file's bytes, when they could be read
  QString duplicateOf;           // the path already holding the same bytes: nothing was made
  bool cutShort = false;
  bool garbled = false;  // the decoder warned of damage in the picture data
};

// One import. The workers read files and folder, which stay as they are while they run, and share
// the counters under the mutex; everything else is the interface thread's.
struct ImportJob::Run {
  unsigned id = 0;
  QString folder;
  QStringList files;
  std::vector<ThumbnailNames> names;  // per file: its path and its thumbnail's
  ThumbnailMaker::Decoding decoding = ThumbnailMaker::Decoding::Reduced;
  int packageIndex = 0;
  bool packageGone = false;  // thrown away mid-import: nothing more is written for it
  Stamp stamp;

  std::mutex m;
  std::condition_variable cv;
  int next = 0;         // the next photo a worker takes
  int rowsStored = 0;   // photos whose row is stored: workers take only these
  bool stop = false;
  // What the workers have to tell, taken by the interface thread a batch at a time: one queued
  // call stands for everything that arrives until it runs.
  std::vector<Result> arrived;
  int stage = 0;        // what a worker started last (0: nothing since the last result)
  bool posted = false;  // a call to drain is queued
  std::vector<std::thread> threads;

  // Interface thread only.
  int completed = 0;
  int shown = 0;  // photos whose thumbnail path is in the slide show (a prefix of files)
  std::vector<uint8_t> done;  // 1: through, 2: through as a copy of a photo already held
  std::vector<uint8_t> rowless;  // 1: its row is stored already (an import that stopped early)
  bool madePackage = false;      // the package is this run's (not one whose import goes on)
  std::thread sorter;            // reads the dates taken before the rows start
  // Content hashes read but not stored yet: they go with the next batch of rows, in its
  // transaction, as a commit of their own per result would wait for the disk each time.
  std::vector<std::pair<QString, QString>> hashes;  // path, hash
  std::vector<QString> messages;  // per photo, gathered texts
  QStringList runMessages;        // texts not tied to one photo
  bool stopped = false;

  int count() const { return static_cast<int>(files.size()); }
  const QString& thumbnailPath(int i) const { return names.at(i).thumbnailPath; }
};

ImportJob::ImportJob(PhotoCollection& collection, QObject* parent)
    : QObject(parent), c_(collection), workers_(qMax(1, QThread::idealThreadCount())) {
  // A package thrown away mid-import: its rows are gone with it, and no batch still to come may
  // write new ones under its index (a later package could take that index over).
  connect(&c_, &PhotoCollection::packageRemoved, this, [this](int i) {
    if (!run_ || run_->packageIndex != i) return;
    run_->packageGone = true;
    Q_EMIT told(QStringLiteral("The package was thrown away; its import stopped."));
    cancel();
  });
}

ImportJob::~ImportJob() { stopWorkers(); }

bool ImportJob::running() const { return run_ != nullptr || treeRunning_; }

QString ImportSummary::statusText() const {
  if (complete()) return QStringLiteral("Done");
  QStringList parts;
  if (skipped) parts << QStringLiteral("%1 already in the collection").arg(skipped);
  if (unreadable) parts << QStringLiteral("%1 unreadable").arg(unreadable);
  if (damaged) parts << QStringLiteral("%1 damaged or cut short").arg(damaged);
  if (unsaved) parts << QStringLiteral("%1 without a thumbnail").arg(unsaved);
  QString text = (stopped ? QStringLiteral("Stopped: imported %1 of %2 photos") : QStringLiteral("Imported %1 of %2 photos"))
                     .arg(imported)
                     .arg(found);
  if (!parts.isEmpty()) text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

bool ImportJob::start(const QString& folder, bool subfolders) {
  if (run_ || treeRunning_) {
    Q_EMIT told(QStringLiteral("An import is already running."));
    return false;
  }
  // A full package counter refuses before anything else changes.
  if (c_.highestPackageIndex() < Counter16::kMax) lastMessages_.clear();
  QStringList folders = PhotoFoldersOf(folder, subfolders);
  if (folders.isEmpty()) folders << folder;  // no photo anywhere: an empty package says so
  return startFolders(folders, folders.size() > 1 ? QFileInfo(folder).absolutePath() : QString());
}

bool ImportJob::resume(int packageIndex) {
  if (run_ || treeRunning_ || !c_.database()) return false;
  QStringList folders;
  for (const auto& [index, folder] : c_.database()->selectUnfinishedImports())
    if ((!packageIndex || index == packageIndex) && c_.packages().at(index) && !folders.contains(folder)) folders << folder;
  if (folders.isEmpty()) return false;
  lastMessages_.clear();
  return startFolders(folders, QString());
}

bool ImportJob::startFolders(const QStringList& folders, const QString& treeBase) {
  treeBase_ = treeBase;
  summary_ = ImportSummary();
  firstSkippedRun_ = 0;
  treeTexts_.clear();
  lastPackage_ = 0;
  completedBefore_ = 0;
  for (const QString& f : folders) summary_.found += static_cast<int>(JpegFilesOf(f).size());
  // What the collection already holds: by path, and by content where it was hashed on import.
  knownPaths_.clear();
  if (AlbumDatabase* db = c_.database()) {
    for (const QString& p : db->selectAllPhotoPaths()) knownPaths_.insert(p);
    std::lock_guard lock(knownMutex_);
    known_.clear();
    for (const auto& [hash, path] : db->selectKnownPhotoHashes()) known_.insert(hash, path);
  }
  queue_ = folders;
  treeRunning_ = true;
  bool startedSignal = false;
  while (!queue_.isEmpty()) {
    const QString next = queue_.takeFirst();
    const FolderStart how = startFolder(next, [&] {
      if (!startedSignal) Q_EMIT started(summary_.found);
      startedSignal = true;
    });
    if (how == FolderStart::Running) return true;
    if (how == FolderStart::Refused) {
      // The first package decides whether anything starts (a full counter, a refusing database).
      if (summary_.packages == 0 && summary_.skipped == 0) {
        queue_.clear();
        treeRunning_ = false;
        return false;
      }
      queue_.clear();
    }
  }
  if (treeRunning_) endTree();
  return true;
}

// Starts the import of one folder as a package of its own; packageMade is called once its
// package is stored. A folder whose import was stopped early goes on in its own package.
ImportJob::FolderStart ImportJob::startFolder(const QString& folder, const std::function<void()>& packageMade) {
  const QStringList all = JpegFilesOf(folder);
  std::vector<ThumbnailNames> allNames = ThumbnailNamesOf(folder, all);
  // A folder that cannot take its thumbnails has them in the user's cache.
  const QString thumbnailFolder = all.isEmpty() ? QString() : ThumbnailFolderFor(folder);
  if (!thumbnailFolder.isEmpty() && !allNames.empty() && thumbnailFolder != allNames.front().thumbnailFolder)
    for (ThumbnailNames& n : allNames) {
      n.thumbnailPath = thumbnailFolder + n.thumbnailPath.mid(n.thumbnailFolder.size());
      n.thumbnailFolder = thumbnailFolder;
    }
  // A folder whose import stopped early goes on in its package: the photos it has are its own.
  int packageIndex = 0;
  bool madePackage = false;
  AlbumDatabase* db = c_.database();
  if (db)
    for (const auto& [index, unfinished] : db->selectUnfinishedImports())
      if (unfinished == folder && c_.packages().at(index)) packageIndex = index;
  // The rest of a stopped import is not to be had while its folder is away: the package stays
  // as it is, marked, to be resumed once the folder is back.
  if (packageIndex && !QFileInfo(folder).isDir()) {
    const QString text = QStringLiteral("%1 is not there: its import stays stopped. Resume it once the folder is back.")
                             .arg(QDir::toNativeSeparators(folder));
    // The status bar says it, no box: at each start-up while the card is out, a box would nag.
    Q_EMIT told(text);
    ++summary_.away;
    return FolderStart::NothingNew;
  }
  // Photos held already under the same path are not read again (the same folder twice), but
  // for a thumbnail an earlier import did not get to make: that one is made now, the row kept.
  std::vector<int> keep;
  int fresh = 0;
  for (int i = 0; i < all.size(); ++i) {
    if (!knownPaths_.contains(allNames[i].photoPath)) {
      keep.push_back(i);
      ++fresh;
    } else if (!QFileInfo::exists(allNames[i].thumbnailPath)) {
      keep.push_back(i);
    } else if (packageIndex) {
      --summary_.found;  // done before the import stopped: not this run's to count
    } else {
      if (!summary_.skipped++) summary_.firstSkipped = summary_.firstCopy = allNames[i].photoPath;
      ++completedBefore_;
    }
  }
  if (!all.isEmpty() && keep.empty()) {
    if (packageIndex) {
      if (db) db->clearUnfinishedImport(packageIndex);  // it had everything after all
    } else {
      treeTexts_ << QStringLiteral("Nothing new in %1: its photos are in the collection already.")
                        .arg(QDir::toNativeSeparators(folder));
    }
    return FolderStart::NothingNew;
  }
  if (!packageIndex && (fresh || all.isEmpty())) {
    // AddPackage: the package first, under the collection's counter and a new creation stamp.
    const std::optional<int> package = c_.newPackage(folder);
    if (!package) return FolderStart::Refused;
    packageIndex = *package;
    ++summary_.packages;
    if (db) db->markImportUnfinished(packageIndex, folder);
    madePackage = true;
    // The packages of a tree are told apart by their folders: "card/DCIM/100CANON".
    if (!treeBase_.isEmpty())
      if (Package* p = c_.packages().at(packageIndex)) {
        p->setCaption(QDir(treeBase_).relativeFilePath(folder));
        c_.storePackageCaption(packageIndex);
      }
  }
  if (packageMade) packageMade();
  if (packageIndex) lastPackage_ = packageIndex;

  run_ = std::make_unique<Run>();
  Run& r = *run_;
  r.id = ++runCounter_;
  r.folder = folder;
  for (int i : keep) {
    r.files << all[i];
    r.names.push_back(allNames[i]);
    r.rowless.push_back(knownPaths_.contains(allNames[i].photoPath) ? 1 : 0);
  }
  r.decoding = decoding_;
  r.stamp = madePackage ? c_.stamp() : StampOfPackage(db, packageIndex);
  r.packageIndex = packageIndex;
  r.madePackage = madePackage;
  if (packageIndex) c_.setImportingPackage(packageIndex);
  r.done.assign(r.files.size(), 0);
  r.messages.resize(r.files.size());
  if (r.count() == 0) {
    finish();  // an empty package
    return FolderStart::Running;
  }
  RemoveStaleThumbnailTemporaries(thumbnailFolder);
  // The order of the package: by date taken, then by name as people count. The dates are read
  // off the interface thread (a card of thousands of photos takes a while).
  Q_EMIT working(QStringLiteral("Reading the dates taken..."));
  r.sorter = std::thread([this, run = &r] {
    std::vector<PhotoOrderKey> keys(run->files.size());
    for (int i = 0; i < run->count(); ++i) {
      {
        std::lock_guard lock(run->m);
        if (run->stop) return;
      }
      keys[i].name = run->files.at(i);
      const PhotoDate d = ReadPhotoDate(run->names.at(i).photoPath);
      if (d.fromExif) keys[i].taken = d.when;
    }
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return PhotoOrderLess(keys[a], keys[b]); });
    const unsigned id = run->id;
    QMetaObject::invokeMethod(this, [this, id, order = std::move(order)] { ordered(id, order); }, Qt::QueuedConnection);
  });
  return FolderStart::Running;
}

// The folder's photos in their order: their rows start, and the workers.
void ImportJob::ordered(unsigned runId, const std::vector<int>& order) {
  if (!run_ || run_->id != runId || run_->stopped) return;
  Run& r = *run_;
  if (r.sorter.joinable()) r.sorter.join();
  QStringList files;
  std::vector<ThumbnailNames> names;
  std::vector<uint8_t> rowless;
  for (int i : order) {
    files << r.files.at(i);
    names.push_back(r.names.at(i));
    rowless.push_back(r.rowless.at(i));
  }
  r.files = files;
  r.names = std::move(names);
  r.rowless = std::move(rowless);
  if (!writeRowsAhead()) {
    finish();  // the database refused the first rows
    return;
  }
  startWorkers();
}

void ImportJob::startWorkers() {
  Run& r = *run_;
  const int threads = qMin(workers_, r.count());
  for (int t = 0; t < threads; ++t) {
    r.threads.emplace_back([this, run = &r] {
      ThumbnailMaker maker(run->decoding);
      const unsigned id = run->id;
      auto tell = [this, run, id](auto&& change) {
        bool post = false;
        {
          std::lock_guard lock(run->m);
          change();
          post = !run->posted;
          run->posted = true;
        }
        if (post) QMetaObject::invokeMethod(this, [this, id] { drain(id); }, Qt::QueuedConnection);
      };
      for (;;) {
        int i = 0;
        {
          std::unique_lock lock(run->m);
          run->cv.wait(lock, [&] { return run->stop || run->next < run->rowsStored || run->next >= run->count(); });
          if (run->stop || run->next >= run->count()) return;
          i = run->next++;
        }
        const ThumbnailNames& names = run->names.at(i);
        tell([&] { run->stage = kOpening; });
        Result res;
        res.position = i;
        QString why;
        bool copy = false;
        if (maker.readPhotoFile(names.photoPath, &why)) {
          res.hash = maker.lastHash();
          res.cutShort = maker.lastCutShort();
          std::lock_guard lock(knownMutex_);
          auto it = known_.constFind(res.hash);
          // A photo whose row is stored already is finished, whatever else holds its bytes.
          if (it != known_.constEnd() && *it != names.photoPath && !run->rowless.at(i)) {
            res.duplicateOf = *it;
            copy = true;
          } else {
            known_.insert(res.hash, names.photoPath);
          }
        }
        if (copy) {
          // The same bytes are in the collection already: no thumbnail, the row goes.
        } else if (!maker.loadAndScale(names.photoPath, &why)) {
          res.loadError = QStringLiteral("Could not load ") + run->files.at(i);
        } else {
          res.garbled = maker.lastDecodeWarnings() > 0;
          tell([&] { run->stage = kSaving; });
          if (!maker.saveThumbnail(names, &why)) res.saveError = why;
        }
        tell([&] {
          run->arrived.push_back(std::move(res));
          run->stage = 0;
        });
      }
    });
  }
}

// Stores the next rows (AddShoeboxPhoto's row) so the workers stay fed, a batch to a
// transaction. False when the database refused: the import then stops.
bool ImportJob::writeRowsAhead() {
  Run& r = *run_;
  int stored = 0;
  {
    std::lock_guard lock(r.m);
    stored = r.rowsStored;
  }
  while (stored < r.count() && stored - r.completed < kRowsAhead) {
    const int end = qMin(r.count(), stored + kRowBatch);
    std::vector<ShoeboxPhotoRow> rows;
    for (int i = stored; i < end; ++i) {
      if (r.rowless.at(i)) continue;
      const ThumbnailNames& names = r.names.at(i);
      ShoeboxPhotoRow row;
      row.packageIndex = r.packageIndex;
      row.path = names.photoPath;
      row.albumCaption = r.stamp.text();
      row.caption = r.stamp.text();
      row.date = r.stamp.date;
      row.wear = 0;
      row.thumbnailPath = names.thumbnailPath;
      rows.push_back(row);
    }
    QString err;
    if (!rows.empty() && !c_.addShoeboxPhotos(rows, &err, [this] { return writeHashes(); })) {
      r.runMessages << QStringLiteral("Database error: ") + err;
      return false;
    }
    stored = end;
    {
      std::lock_guard lock(r.m);
      r.rowsStored = stored;
    }
    r.cv.notify_all();
  }
  return true;
}

// Takes what the workers told since the last call: the results in one go (one status text,
// one progress step, one batch of rows), else the stage a worker is at.
void ImportJob::drain(unsigned runId) {
  if (!run_ || run_->id != runId) return;
  Run& r = *run_;
  std::vector<Result> got;
  int stage = 0;
  {
    std::lock_guard lock(r.m);
    got.swap(r.arrived);
    stage = r.stage;
    r.posted = false;
  }
  if (r.stopped) return;
  if (!got.empty()) {
    onResults(got);
  } else if (stage) {
    Q_EMIT working(stage == kOpening ? QStringLiteral("Opening and scaling image") : QStringLiteral("Saving thumbnail..."));
  }
}

void ImportJob::onResults(const std::vector<Result>& results) {
  Run& r = *run_;
  const unsigned id = r.id;
  queueHashes(results);
  for (const Result& res : results) {
    r.done[res.position] = 1;
    ++r.completed;
    if (!res.duplicateOf.isEmpty()) {
      r.done[res.position] = 2;
      // The example named at the end: the first copy in the folders' order, whichever worker
      // came to it first.
      ++summary_.skipped;
      if (summary_.firstSkipped.isEmpty() || (firstSkippedRun_ == r.id && res.position < firstSkippedPosition_)) {
        summary_.firstSkipped = r.names.at(res.position).photoPath;
        summary_.firstCopy = res.duplicateOf;
        firstSkippedRun_ = r.id;
        firstSkippedPosition_ = res.position;
      }
      continue;
    }
    if (!res.loadError.isEmpty()) {
      r.messages[res.position] = res.loadError;
      ++summary_.unreadable;
    } else if (res.cutShort) {
      ++summary_.damaged;
      r.messages[res.position] = QStringLiteral("%1 is damaged: the file stops before the photo's end").arg(r.files.at(res.position));
    } else if (res.garbled) {
      ++summary_.damaged;
      r.messages[res.position] = QStringLiteral("%1 is damaged: part of its picture data is corrupt").arg(r.files.at(res.position));
    }
    if (!res.saveError.isEmpty()) {
      r.messages[res.position] = res.saveError;
      ++summary_.unsaved;
      Q_EMIT told(res.saveError);
    }
    if (res.loadError.isEmpty()) ++summary_.imported;
  }
  Q_EMIT progressed(completedBefore_ + r.completed, summary_.found);
  if (!run_ || run_->id != id) return;  // a handler ended the run (its package was thrown away)
  showArrivedThumbnails();
  if (r.stopped) return;
  if (!writeRowsAhead()) {
    cancel();
    return;
  }
  // Past the last rows the hashes wait for a batch of their own.
  if (r.hashes.size() >= static_cast<size_t>(kRowBatch)) storeHashes();
  if (r.completed == r.count()) finish();
}

// The slide show takes the thumbnails in the folder's order, each once all before it are in.
void ImportJob::showArrivedThumbnails() {
  Run& r = *run_;
  while (r.shown < r.count() && r.done[r.shown]) {
    if (!r.packageGone && r.done[r.shown] == 1 && !r.rowless[r.shown]) c_.addPackagePicture(r.packageIndex, r.thumbnailPath(r.shown));
    ++r.shown;
  }
}

void ImportJob::cancel() {
  queue_.clear();  // no further folder either
  if (!run_ || run_->stopped) return;
  run_->stopped = true;
  {
    std::lock_guard lock(run_->m);
    run_->stop = true;
  }
  run_->cv.notify_all();
  finish();
}

void ImportJob::stopWorkers() {
  if (!run_) return;
  {
    std::lock_guard lock(run_->m);
    run_->stop = true;
  }
  run_->cv.notify_all();
  for (std::thread& t : run_->threads)
    if (t.joinable()) t.join();
  run_->threads.clear();
  if (run_->sorter.joinable()) run_->sorter.join();
}

void ImportJob::finish() {
  if (!run_) return;
  stopWorkers();
  Run& r = *run_;
  int stored = 0;
  {
    std::lock_guard lock(r.m);
    stored = r.rowsStored;
  }
  // Every stored row has its path in the slide show, thumbnail or not, as at the next start-up.
  if (!r.packageGone)
    for (; r.shown < stored; ++r.shown)
      if (r.done[r.shown] != 2 && !r.rowless[r.shown]) c_.addPackagePicture(r.packageIndex, r.thumbnailPath(r.shown));

  for (const QString& m : r.messages)
    if (!m.isEmpty() && !treeTexts_.contains(m)) treeTexts_ << m;
  for (const QString& m : r.runMessages)
    if (!treeTexts_.contains(m)) treeTexts_ << m;
  storeHashes();
  const int packageIndex = r.packageIndex;
  // A package whose every photo was a copy of one held already would stand empty: it goes.
  bool anyKept = r.count() == 0;
  for (int i = 0; i < r.count(); ++i) anyKept = anyKept || (r.done[i] != 2 && !r.rowless[i]);
  completedBefore_ += r.count();
  if (r.stopped) summary_.stopped = true;
  const bool gone = r.packageGone, made = r.madePackage;
  // An import that went to its end is no longer one to finish.
  if (!r.stopped && !gone && packageIndex)
    if (AlbumDatabase* db = c_.database()) db->clearUnfinishedImport(packageIndex);
  run_.reset();
  c_.setImportingPackage(0);
  if (!anyKept && made && !gone && !summary_.stopped) {
    c_.discardEmptyPackage(packageIndex);
    --summary_.packages;
    if (lastPackage_ == packageIndex) lastPackage_ = 0;
  }
  // The next folder of the tree, if any, else the end. finish() runs inside startFolder for an
  // empty folder: only the outermost call goes on.
  if (finishing_) return;
  finishing_ = true;
  while (!queue_.isEmpty() && !summary_.stopped && !run_) {
    const FolderStart how = startFolder(queue_.takeFirst(), {});
    if (how == FolderStart::Refused) {
      treeTexts_ << QStringLiteral("The import stopped: no further package could be made.");
      summary_.stopped = true;
    }
  }
  finishing_ = false;
  if (treeRunning_ && !run_) endTree();
}

void ImportJob::endTree() {
  treeRunning_ = false;
  if (summary_.away) summary_.stopped = true;  // those imports stay stopped
  queue_.clear();
  QStringList texts = treeTexts_;
  if (summary_.skipped) {
    const bool self = summary_.firstSkipped == summary_.firstCopy;
    const QString count = summary_.skipped == 1 ? QStringLiteral("1 photo was") : QStringLiteral("%1 photos were").arg(summary_.skipped);
    texts << (self ? QStringLiteral("%1 in the collection already (such as %2).")
                         .arg(count, QDir::toNativeSeparators(summary_.firstSkipped))
                   : QStringLiteral("%1 in the collection already and skipped (such as %2, the same as %3).")
                         .arg(count, QDir::toNativeSeparators(summary_.firstSkipped), QDir::toNativeSeparators(summary_.firstCopy)));
  }
  // A folder with nothing new says so once, as does the count of skipped photos.
  if (summary_.skipped && summary_.packages == 0) texts.erase(std::remove_if(texts.begin(), texts.end(), [](const QString& t) {
                                                      return t.startsWith(QLatin1String("Nothing new in"));
                                                    }),
                                                    texts.end());
  if (summary_.skipped && summary_.packages == 0 && summary_.imported == 0)
    texts.prepend(QStringLiteral("Nothing new: every photo is in the collection already."));
  lastMessages_ = texts;
  lastSummary_ = summary_;
  knownPaths_.clear();
  {
    std::lock_guard lock(knownMutex_);
    known_.clear();
  }
  Q_EMIT finished(lastPackage_, summary_.found, texts, summary_.stopped);
}

// The content hashes of the photos just read, for the imports to come: a copy of one of them
// found later is skipped. They wait for the next transaction, but for photos found to be copies:
// those keep no row, and their rows go at once with what waits.
void ImportJob::queueHashes(const std::vector<Result>& results) {
  Run& r = *run_;
  bool copies = false;
  for (const Result& res : results) {
    if (!res.duplicateOf.isEmpty()) copies = copies || !r.rowless.at(res.position);
    else if (!res.hash.isEmpty()) r.hashes.emplace_back(r.names.at(res.position).photoPath, res.hash);
  }
  if (!copies) return;
  AlbumDatabase* db = c_.database();
  if (!db || r.packageGone) return;
  const bool inTransaction = db->begin();
  for (const Result& res : results)
    if (!res.duplicateOf.isEmpty() && !r.rowless.at(res.position))
      db->deleteShoeboxPhoto(r.packageIndex, r.names.at(res.position).photoPath);
  writeHashes();
  if (inTransaction && !db->commit()) db->rollback();
}

// Writes the waiting hashes in the transaction open now. A hash that cannot be stored costs no
// row: the photo is still known by its path.
bool ImportJob::writeHashes() {
  Run& r = *run_;
  AlbumDatabase* db = c_.database();
  if (db && !r.packageGone)
    for (const auto& [path, hash] : r.hashes) db->setPhotoHash(path, hash);
  r.hashes.clear();
  return true;
}

// The waiting hashes in a transaction of their own.
void ImportJob::storeHashes() {
  Run& r = *run_;
  AlbumDatabase* db = c_.database();
  if (r.hashes.empty() || !db) return;
  const bool inTransaction = db->begin();
  writeHashes();
  if (inTransaction && !db->commit()) db->rollback();
}

bool ImportJob::waitUntilDone(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !running();
}

}  // namespace fotheron
