#pragma once
// AddToDatabase: "New Roll of Film" and its import. "Add to Shoebox" in frmAdd creates one new
// package for the folder (AddPackage) and adds every JPEG file of the folder to it
// (AddShoeboxPhoto), with a thumbnail of each.
//
// The thumbnails are made off the interface thread, one photo per worker thread, so the window
// stays usable: the status bar shows the status texts and a progress bar "n of N", and the
// package's slide show fills as thumbnails arrive, in the folder's order. Each photo's row is
// stored before its thumbnail is made (rows run a few photos ahead of the workers, written a
// handful to a transaction). Photos that cannot be loaded and thumbnails that cannot be saved
// do not stop the import; their texts are gathered and shown once, in one box, at the end.
//
// Memory stays flat whatever the photo count: each worker holds one photo at a time and the
// interface thread keeps one flag per photo.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include "thumbnails.h"

class QProgressBar;
class QWidget;

namespace fotheron {

class FrmAdd;
class FrmMain;
class Package;

class AddToDatabase : public QObject {
  Q_OBJECT
 public:
  // Lives as a child of the main window; answers its "New Roll of Film".
  explicit AddToDatabase(FrmMain* main);
  ~AddToDatabase() override;
  static AddToDatabase* of(FrmMain* main);

  // "New Roll of Film": shows frmAdd with Dir1 set to the program's folder.
  void newRollOfFilm();
  // The dialog, created on first use.
  FrmAdd* frmAdd();
  QString programFolder() const { return programFolder_; }
  void setProgramFolder(const QString& folder) { programFolder_ = folder; }

  // The import of a folder ("Add to Shoebox"). False when nothing was started: another import
  // is running, or the package counter is at 32767 (nothing is written then).
  bool importFolder(const QString& folder);
  bool running() const;
  // Stops a running import: no further photo is started, rows already stored stay.
  void cancel();
  // Processes events until the import has ended; false on timeout.
  bool waitUntilDone(int timeoutMs);

  // Worker threads (default: one per core, at least 1).
  void setWorkerCount(int n) { workers_ = n < 1 ? 1 : n; }
  int workerCount() const { return workers_; }
  void setDecoding(ThumbnailMaker::Decoding d) { decoding_ = d; }

  // The one box of gathered texts at the end of an import. Tests replace it.
  using MessageShower = std::function<void(QWidget* parent, const QString& text)>;
  void setMessageShower(MessageShower shower) { showMessage_ = std::move(shower); }
  static void DefaultMessageShower(QWidget* parent, const QString& text);

  // The texts gathered by the last import, in the order of the folder's files.
  QStringList lastMessages() const { return lastMessages_; }
  QProgressBar* progressBar() const { return progress_; }

 Q_SIGNALS:
  // The import of a package ended: photos is the folder's JPEG count, failures the gathered texts.
  void importFinished(int packageIndex, int photos, int failures);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Run;
  struct Result;
  bool addPackage(const QString& folder);
  bool writeRowsAhead();
  void onResult(const Result& r);
  void onStage(unsigned runId, int stage);
  void showArrivedThumbnails();
  void finish();
  void stopWorkers();

  FrmMain* main_;
  QPointer<FrmAdd> frmAdd_;
  QString programFolder_;
  int workers_;
  ThumbnailMaker::Decoding decoding_ = ThumbnailMaker::Decoding::Reduced;
  MessageShower showMessage_;
  QProgressBar* progress_ = nullptr;
  std::unique_ptr<Run> run_;
  unsigned runCounter_ = 0;
  QStringList lastMessages_;
  bool quiet_ = false;  // no box while the window closes
};

}  // namespace fotheron
