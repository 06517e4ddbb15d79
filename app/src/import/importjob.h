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
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>
#include "photofile/thumbnails.h"

namespace fotheron {

class PhotoCollection;

class ImportJob : public QObject {
  Q_OBJECT
 public:
  explicit ImportJob(PhotoCollection& collection, QObject* parent = nullptr);
  ~ImportJob() override;

  // Starts the import of folder. False when nothing was started: another import is running, the
  // package counter is at 32767 or the database refused the package (told() says why; nothing
  // is written then). An empty folder, or a first batch of rows the database refuses, ends the
  // import before this returns.
  bool start(const QString& folder);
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

 Q_SIGNALS:
  // A status text the user must see (a thumbnail's failure, a refusal, the end).
  void told(const QString& text);
  // What the workers are doing now: chatter that gives way to told() texts.
  void working(const QString& text);
  // The package is stored; photos is the folder's JPEG count.
  void started(int photos);
  // One more photo is through (loaded and saved, or failed).
  void progressed(int completed, int photos);
  // The import ended; texts are the gathered texts, stopped whether it was cancelled.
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

  PhotoCollection& c_;
  int workers_;
  ThumbnailMaker::Decoding decoding_ = ThumbnailMaker::Decoding::Reduced;
  std::unique_ptr<Run> run_;
  unsigned runCounter_ = 0;
  QStringList lastMessages_;
};

}  // namespace fotheron
