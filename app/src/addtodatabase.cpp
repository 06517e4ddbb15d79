#include "addtodatabase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include "frmadd.h"
#include "frmmain.h"
#include "package.h"
#include "shoebox.h"

namespace fotheron {

namespace {

// Rows are stored at most this many photos ahead of the finished thumbnails, a batch at a time.
constexpr int kRowsAhead = 16;
constexpr int kRowBatch = 8;
// The gathered box shows at most this many lines.
constexpr int kMostLines = 25;

enum Stage { kOpening = 1, kSaving = 2 };

}  // namespace

struct AddToDatabase::Result {
  unsigned runId = 0;
  int position = 0;
  QString loadError, saveError;  // empty when that step went well (saveError: text for the box)
};

// One import. The workers read files and folder, which stay as they are while they run, and share
// the counters under the mutex; everything else is the interface thread's.
struct AddToDatabase::Run {
  unsigned id = 0;
  QString folder;
  QStringList files;
  ThumbnailMaker::Decoding decoding = ThumbnailMaker::Decoding::Reduced;
  int packageIndex = 0;
  QPointer<Package> package;
  Stamp stamp;

  std::mutex m;
  std::condition_variable cv;
  int next = 0;         // the next photo a worker takes
  int rowsStored = 0;   // photos whose row is stored: workers take only these
  bool stop = false;
  std::vector<std::thread> threads;

  // Interface thread only.
  int completed = 0;
  int shown = 0;  // photos whose thumbnail path is in the slide show (a prefix of files)
  std::vector<uint8_t> done;
  std::vector<QString> messages;  // per photo, gathered texts
  QStringList runMessages;        // texts not tied to one photo
  bool stopped = false;

  int count() const { return static_cast<int>(files.size()); }
};

AddToDatabase::AddToDatabase(FrmMain* main)
    : QObject(main),
      main_(main),
      programFolder_(QCoreApplication::applicationDirPath()),
      workers_(qMax(1, QThread::idealThreadCount())),
      showMessage_(&AddToDatabase::DefaultMessageShower) {
  setObjectName(QStringLiteral("AddToDatabase"));
  connect(main, &FrmMain::newRollOfFilmRequested, this, &AddToDatabase::newRollOfFilm);
  // A window closing mid-import stops the workers before the database is closed.
  main->installEventFilter(this);
}

AddToDatabase::~AddToDatabase() { stopWorkers(); }

AddToDatabase* AddToDatabase::of(FrmMain* main) { return main->findChild<AddToDatabase*>(QString(), Qt::FindDirectChildrenOnly); }

void AddToDatabase::DefaultMessageShower(QWidget* parent, const QString& text) {
  // Nobody could see a box on the offscreen platform: standard error carries the text there.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return;
  }
  QMessageBox::information(parent, QStringLiteral("Fotheron"), text, QMessageBox::Ok);
}

bool AddToDatabase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == main_ && event->type() == QEvent::Close && run_) {
    quiet_ = true;
    cancel();
    quiet_ = false;
  }
  return QObject::eventFilter(watched, event);
}

FrmAdd* AddToDatabase::frmAdd() {
  if (!frmAdd_) {
    frmAdd_ = new FrmAdd(main_);
    connect(frmAdd_, &FrmAdd::addRequested, this, [this](const QString& folder) { importFolder(folder); });
  }
  return frmAdd_;
}

void AddToDatabase::newRollOfFilm() {
  FrmAdd* dialog = frmAdd();
  dialog->setFolder(programFolder_);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

bool AddToDatabase::running() const { return run_ != nullptr; }

// ---- AddPackage

bool AddToDatabase::addPackage(const QString& folder) {
  FrmMain& w = *main_;
  std::optional<int> n = w.highestPackageIndex_.peekNext();
  if (!n) {
    w.setStatusText(QStringLiteral("No new package: the shoebox has no package number left (32767 in use)."));
    return false;
  }
  Package* templ = w.packages_.templ();
  PackageRow row;
  row.index = *n;
  row.caption = w.stamp_.text();
  row.path = folder;
  row.wear = 0;
  row.x = templ->leftTw();
  row.y = templ->topTw();
  if (!w.db_->addPackage(row)) {
    w.reportDbError();
    return false;
  }
  w.highestPackageIndex_.set(*n);
  Package* p = w.loadPackage(*n);
  if (p) {
    p->raise();
    p->setCaption(row.caption);
    p->setVisible(w.shoeboxContents_->isVisible());
    // The element shows 100 twips right of and below the place its row records.
    p->moveTw(templ->leftTw() + 100, templ->topTw() + 100);
  }
  w.shoebox1_->setAmount(w.shoebox1_->amount() + 1);
  run_->packageIndex = *n;
  run_->package = p;
  return true;
}

// ---- the import

bool AddToDatabase::importFolder(const QString& folder) {
  FrmMain& w = *main_;
  if (run_) {
    w.setStatusText(QStringLiteral("An import is already running."));
    return false;
  }
  if (!w.highestPackageIndex_.peekNext()) {
    w.setStatusText(QStringLiteral("No new package: the shoebox has no package number left (32767 in use)."));
    return false;
  }
  lastMessages_.clear();
  w.setCursor(Qt::BusyCursor);
  w.stamp_ = Stamp::now();

  run_ = std::make_unique<Run>();
  Run& r = *run_;
  r.id = ++runCounter_;
  r.folder = folder;
  r.files = JpegFilesOf(folder);
  r.decoding = decoding_;
  r.stamp = w.stamp_;
  r.done.assign(r.files.size(), 0);
  r.messages.resize(r.files.size());
  if (!addPackage(folder)) {
    run_.reset();
    w.unsetCursor();
    return false;
  }
  RemoveStaleThumbnailTemporaries(ThumbnailNames::of(folder, QString()).thumbnailFolder);

  if (!progress_) {
    progress_ = new QProgressBar(w.status1_);
    progress_->setFormat(QStringLiteral("%v of %m"));
    progress_->setTextVisible(true);
    progress_->setFixedWidth(180);
    w.status1_->addPermanentWidget(progress_);
  }
  progress_->setRange(0, qMax(1, r.count()));
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%1 of %2").arg(0).arg(r.count()));
  progress_->setVisible(r.count() > 0);

  if (r.count() == 0) {
    finish();  // an empty package
    return true;
  }
  if (!writeRowsAhead()) {
    finish();
    return true;
  }
  const int threads = qMin(workers_, r.count());
  for (int t = 0; t < threads; ++t) {
    r.threads.emplace_back([this, run = &r] {
      ThumbnailMaker maker(run->decoding);
      for (;;) {
        int i = 0;
        {
          std::unique_lock lock(run->m);
          run->cv.wait(lock, [&] { return run->stop || run->next < run->rowsStored || run->next >= run->count(); });
          if (run->stop || run->next >= run->count()) return;
          i = run->next++;
        }
        const ThumbnailNames names = ThumbnailNames::of(run->folder, run->files.at(i));
        const unsigned id = run->id;
        QMetaObject::invokeMethod(this, [this, id] { onStage(id, kOpening); }, Qt::QueuedConnection);
        Result res;
        res.runId = id;
        res.position = i;
        QString why;
        if (!maker.loadAndScale(names.photoPath, &why)) {
          res.loadError = QStringLiteral("Could not load ") + run->files.at(i);
        } else {
          QMetaObject::invokeMethod(this, [this, id] { onStage(id, kSaving); }, Qt::QueuedConnection);
          if (!maker.saveThumbnail(names, &why)) res.saveError = why;
        }
        QMetaObject::invokeMethod(this, [this, res] { onResult(res); }, Qt::QueuedConnection);
      }
    });
  }
  return true;
}

// Stores the next rows (AddShoeboxPhoto's row) so the workers stay fed, a batch to a
// transaction. False when the database refused: the import then stops.
bool AddToDatabase::writeRowsAhead() {
  Run& r = *run_;
  FrmMain& w = *main_;
  int stored = 0;
  {
    std::lock_guard lock(r.m);
    stored = r.rowsStored;
  }
  while (stored < r.count() && stored - r.completed < kRowsAhead) {
    if (!r.package) {
      r.runMessages << QStringLiteral("The package was removed; the import stopped.");
      return false;
    }
    const int end = qMin(r.count(), stored + kRowBatch);
    bool ok = w.db_->begin();
    for (int i = stored; ok && i < end; ++i) {
      const ThumbnailNames names = ThumbnailNames::of(r.folder, r.files.at(i));
      ShoeboxPhotoRow row;
      row.packageIndex = r.packageIndex;
      row.path = names.photoPath;
      row.albumCaption = r.stamp.text();
      row.caption = r.stamp.text();
      row.date = r.stamp.date;
      row.wear = 0;
      row.thumbnailPath = names.thumbnailPath;
      ok = w.db_->addShoeboxPhoto(row);
    }
    if (!ok || !w.db_->commit()) {
      const QString err = w.db_->lastError();
      w.db_->rollback();
      w.setStatusText(QStringLiteral("Database error: ") + err);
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

void AddToDatabase::onStage(unsigned runId, int stage) {
  if (!run_ || run_->id != runId || run_->stopped) return;
  main_->setStatusText(stage == kOpening ? QStringLiteral("Opening and scaling image")
                                         : QStringLiteral("Saving thumbnail..."));
}

void AddToDatabase::onResult(const Result& res) {
  if (!run_ || run_->id != res.runId) return;
  Run& r = *run_;
  r.done[res.position] = 1;
  ++r.completed;
  if (!res.loadError.isEmpty()) r.messages[res.position] = res.loadError;
  if (!res.saveError.isEmpty()) {
    r.messages[res.position] = res.saveError;
    main_->setStatusText(res.saveError);
  } else {
    main_->setStatusText(QStringLiteral("Done"));
  }
  progress_->setValue(r.completed);
  progress_->setFormat(QStringLiteral("%1 of %2").arg(r.completed).arg(r.count()));
  showArrivedThumbnails();
  if (r.stopped) return;
  if (!writeRowsAhead()) {
    cancel();
    return;
  }
  if (r.completed == r.count()) finish();
}

// The slide show takes the thumbnails in the folder's order, each once all before it are in.
void AddToDatabase::showArrivedThumbnails() {
  Run& r = *run_;
  while (r.shown < r.count() && r.done[r.shown]) {
    if (r.package) r.package->addPicture(ThumbnailNames::of(r.folder, r.files.at(r.shown)).thumbnailPath);
    ++r.shown;
  }
}

void AddToDatabase::cancel() {
  if (!run_ || run_->stopped) return;
  run_->stopped = true;
  {
    std::lock_guard lock(run_->m);
    run_->stop = true;
  }
  run_->cv.notify_all();
  finish();
}

void AddToDatabase::stopWorkers() {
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

void AddToDatabase::finish() {
  if (!run_) return;
  stopWorkers();
  Run& r = *run_;
  int stored = 0;
  {
    std::lock_guard lock(r.m);
    stored = r.rowsStored;
  }
  // Every stored row has its path in the slide show, thumbnail or not, as at the next start-up.
  if (r.package)
    for (; r.shown < stored; ++r.shown) r.package->addPicture(ThumbnailNames::of(r.folder, r.files.at(r.shown)).thumbnailPath);

  QStringList texts;
  for (const QString& m : r.messages)
    if (!m.isEmpty() && !texts.contains(m)) texts << m;
  for (const QString& m : r.runMessages)
    if (!texts.contains(m)) texts << m;
  lastMessages_ = texts;
  const int packageIndex = r.packageIndex, photos = r.count();
  const bool stopped = r.stopped;
  run_.reset();

  if (progress_) progress_->hide();
  main_->unsetCursor();
  if (!stopped || texts.isEmpty()) main_->setStatusText(QStringLiteral("Done"));
  Q_EMIT importFinished(packageIndex, photos, static_cast<int>(texts.size()));
  if (!texts.isEmpty() && showMessage_ && !quiet_) {
    QStringList lines = texts.mid(0, kMostLines);
    if (texts.size() > kMostLines) lines << QStringLiteral("... and %1 more").arg(texts.size() - kMostLines);
    showMessage_(main_, lines.join(QLatin1Char('\n')));
  }
}

bool AddToDatabase::waitUntilDone(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (run_ && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !run_;
}

}  // namespace fotheron
