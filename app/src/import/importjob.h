#pragma once
// The import job: a folder's JPEG files become one new package of shoebox photos, each with a
// thumbnail. No widgets: the face (AddToDatabase) starts it, shows what it tells and cancels it.
//
// The thumbnails are made off the interface thread, one photo per worker thread, so the window
// stays usable. Each photo's row is stored before its thumbnail is made (rows run a few photos
// ahead of the workers, written a handful to a transaction); the package's slide show fills as
// thumbnails arrive, in the folder's order. What the workers tell reaches the interface thread in
// batches (one queued call for all that arrived meanwhile), so it stays free for the screen and
// the rows whatever the photo rate. Photos that cannot be loaded and thumbnails that
// cannot be saved do not stop the import; their texts are gathered and handed over at the end.
// While it runs the collection knows the package as importing (it cannot go into an album), and
// a package thrown away mid-import stops the import at once, so no later batch writes rows under
// its index.
//
// Memory stays flat whatever the photo count: each worker holds one photo at a time and the
// interface thread keeps one flag per photo.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "photofile/thumbnails.h"

namespace fotheron {

class PhotoCollection;

// What an import did, over every folder it took.
struct ImportSummary {
  int found = 0;        // JPEG files in the folders
  int imported = 0;     // photos stored with a picture
  int skipped = 0;      // already in the collection (same path or same content)
  int unreadable = 0;   // stored without a picture: the file could not be read or decoded
  int damaged = 0;      // imported, but cut short or with corrupt picture data (the decoder's warnings)
  int unsaved = 0;      // thumbnails that could not be written
  int packages = 0;     // packages made
  int away = 0;         // stopped imports not resumed: their folder is not there
  QString firstSkipped, firstCopy;  // an example of a skipped photo and where it already is
  bool stopped = false;
  // Every photo found imported whole: the only import that ends as "Done".
  bool complete() const { return !stopped && imported == found && !damaged && !unsaved; }
  // "Done", or the counts of what went otherwise.
  QString statusText() const;
};

class ImportJob : public QObject {
  Q_OBJECT
 public:
  explicit ImportJob(PhotoCollection& collection, QObject* parent = nullptr);
  ~ImportJob() override;
  PhotoCollection& collection() const { return c_; }

  // Starts the import of folder. False when nothing was started: another import is running, the
  // package counter is at 32767 or the database refused the package (told() says why; nothing
  // is written then). An empty folder, or a first batch of rows the database refuses, ends the
  // import before this returns.
  // With subfolders, every folder of the tree below folder that holds photos becomes a package
  // of its own (photofolders.h); without, folder alone.
  bool start(const QString& folder, bool subfolders = true);
  // Goes on with the imports that stopped before their end (unfinished in the database), each
  // in its own package; with packageIndex, only that package's. False when there is none, or
  // another import runs. A folder that is not there (a card taken out) leaves its package
  // marked, and the end says so.
  bool resume(int packageIndex = 0);
  bool running() const;
  // Stops a running import: no further photo is started, rows already stored stay.
  void cancel();
  // Processes events until the import has ended; false on timeout.
  bool waitUntilDone(int timeoutMs);

  // Worker threads (default: one per core, at least 1).
  void setWorkerCount(int n) { workers_ = n < 1 ? 1 : n; }
  int workerCount() const { return workers_; }
  void setDecoding(ThumbnailMaker::Decoding d) { decoding_ = d; }

  // The texts gathered by the last import, in the order of the folder's files.
  QStringList lastMessages() const { return lastMessages_; }
  ImportSummary lastSummary() const { return lastSummary_; }

 Q_SIGNALS:
  // A status text the user must see (a thumbnail's failure, a refusal, the end).
  void told(const QString& text);
  // What the workers are doing now: chatter that gives way to told() texts.
  void working(const QString& text);
  // The package is stored; photos is the folder's JPEG count.
  void started(int photos);
  // One more photo is through (loaded and saved, or failed).
  void progressed(int completed, int photos);
  // The import of every folder ended; texts are the gathered texts, stopped whether it was
  // cancelled. packageIndex: the last package made (0 when none), photos: the files found.
  void finished(int packageIndex, int photos, const QStringList& texts, bool stopped);

 private:
  struct Run;
  struct Result;
  void startWorkers();
  bool writeRowsAhead();
  void drain(unsigned runId);
  void onResults(const std::vector<Result>& results);
  void showArrivedThumbnails();
  void finish();
  void stopWorkers();
  // treeBase: where the packages' captions start from (empty: the creation stamp, as for one
  // folder alone).
  bool startFolders(const QStringList& folders, const QString& treeBase);
  enum class FolderStart { Running, NothingNew, Refused };
  FolderStart startFolder(const QString& folder, const std::function<void()>& packageMade);
  void endTree();
  void ordered(unsigned runId, const std::vector<int>& order);
  void queueHashes(const std::vector<Result>& results);
  bool writeHashes();
  void storeHashes();

  PhotoCollection& c_;
  int workers_;
  ThumbnailMaker::Decoding decoding_ = ThumbnailMaker::Decoding::Reduced;
  std::unique_ptr<Run> run_;
  unsigned runCounter_ = 0;
  QStringList lastMessages_;

  // The whole import (every folder of the tree): interface thread only, but for known_.
  QStringList queue_;  // folders still to import
  bool treeRunning_ = false;
  bool finishing_ = false;
  QString treeBase_;
  ImportSummary summary_;
  QStringList treeTexts_;
  int lastPackage_ = 0;
  int completedBefore_ = 0;  // photos through in the folders before this one
  QSet<QString> knownPaths_;
  std::mutex knownMutex_;
  QHash<QString, QString> known_;  // content hash -> the path that holds it (workers share it)
  ImportSummary lastSummary_;
  unsigned firstSkippedRun_ = 0;  // the run whose copy summary_ names (0: a path skipped)
  int firstSkippedPosition_ = 0;
};

}  // namespace fotheron
