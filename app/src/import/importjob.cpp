#include "import/importjob.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "collection/photocollection.h"

namespace fotheron {

namespace {

// Rows are stored at most this many photos ahead of the finished thumbnails, a batch at a time.
constexpr int kRowsAhead = 16;
constexpr int kRowBatch = 8;

enum Stage { kOpening = 1, kSaving = 2 };

}  // namespace

struct ImportJob::Result {
  int position = 0;
  QString loadError, saveError;  // empty when that step went well (saveError: text for the box)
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
  std::vector<uint8_t> done;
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

bool ImportJob::running() const { return run_ != nullptr; }

bool ImportJob::start(const QString& folder) {
  if (run_) {
    Q_EMIT told(QStringLiteral("An import is already running."));
    return false;
  }
  // A full package counter refuses before anything else changes.
  if (c_.highestPackageIndex() < Counter16::kMax) lastMessages_.clear();
  const QStringList files = JpegFilesOf(folder);
  // AddPackage: the package first, under the collection's counter and a new creation stamp.
  const std::optional<int> package = c_.newPackage(folder);
  if (!package) return false;

  run_ = std::make_unique<Run>();
  Run& r = *run_;
  r.id = ++runCounter_;
  r.folder = folder;
  r.files = files;
  r.names = ThumbnailNamesOf(folder, files);
  r.decoding = decoding_;
  r.stamp = c_.stamp();
  r.packageIndex = *package;
  c_.setImportingPackage(*package);
  r.done.assign(r.files.size(), 0);
  r.messages.resize(r.files.size());
  RemoveStaleThumbnailTemporaries(ThumbnailNames::of(folder, QString()).thumbnailFolder);
  Q_EMIT started(r.count());

  if (r.count() == 0 || !writeRowsAhead()) {
    finish();  // an empty package, or the database refused the first rows
    return true;
  }
  startWorkers();
  return true;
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
        if (!maker.loadAndScale(names.photoPath, &why)) {
          res.loadError = QStringLiteral("Could not load ") + run->files.at(i);
        } else {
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
    if (!c_.addShoeboxPhotos(rows, &err)) {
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
  for (const Result& res : results) {
    r.done[res.position] = 1;
    ++r.completed;
    if (!res.loadError.isEmpty()) r.messages[res.position] = res.loadError;
    if (!res.saveError.isEmpty()) {
      r.messages[res.position] = res.saveError;
      Q_EMIT told(res.saveError);
    }
  }
  Q_EMIT progressed(r.completed, r.count());
  if (!run_ || run_->id != id) return;  // a handler ended the run (its package was thrown away)
  showArrivedThumbnails();
  if (r.stopped) return;
  if (!writeRowsAhead()) {
    cancel();
    return;
  }
  if (r.completed == r.count()) finish();
}

// The slide show takes the thumbnails in the folder's order, each once all before it are in.
void ImportJob::showArrivedThumbnails() {
  Run& r = *run_;
  while (r.shown < r.count() && r.done[r.shown]) {
    if (!r.packageGone) c_.addPackagePicture(r.packageIndex, r.thumbnailPath(r.shown));
    ++r.shown;
  }
}

void ImportJob::cancel() {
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
    for (; r.shown < stored; ++r.shown) c_.addPackagePicture(r.packageIndex, r.thumbnailPath(r.shown));

  QStringList texts;
  for (const QString& m : r.messages)
    if (!m.isEmpty() && !texts.contains(m)) texts << m;
  for (const QString& m : r.runMessages)
    if (!texts.contains(m)) texts << m;
  lastMessages_ = texts;
  const int packageIndex = r.packageIndex, photos = r.count();
  const bool stopped = r.stopped;
  run_.reset();
  c_.setImportingPackage(0);
  Q_EMIT finished(packageIndex, photos, texts, stopped);
}

bool ImportJob::waitUntilDone(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (run_ && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !run_;
}

}  // namespace fotheron
