#pragma once
// AddToDatabase: "New Roll of Film" and the face of its import. The window creates it as its
// child; it shows frmAdd, whose "Add to Shoebox" starts the import job (importjob.h) for the
// chosen folder, and shows the job on the window while it runs: the status texts, a progress
// bar "n of N" in the status bar, the busy cursor, and at the end the gathered texts of photos
// that failed, once, in one box. A window closing mid-import stops the job first, without a box.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include "import/importjob.h"

class QProgressBar;
class QWidget;

namespace fotheron {

class FrmAdd;
class FrmMain;
class PhotoCollection;

class AddToDatabase : public QObject {
  Q_OBJECT
 public:
  // Lives as a child of the main window; answers its "New Roll of Film".
  AddToDatabase(FrmMain* main, PhotoCollection& collection);
  static AddToDatabase* of(FrmMain* main);

  ImportJob& job() { return *job_; }

  // "New Roll of Film": shows frmAdd with Dir1 set to startFolder().
  void newRollOfFilm();
  // The program's folder; when it may not be written (an installed program), the last folder
  // chosen in the dialog in this run, or else the user's Pictures folder (home without one).
  QString startFolder() const;
  // The dialog, created on first use.
  FrmAdd* frmAdd();
  QString programFolder() const { return programFolder_; }
  void setProgramFolder(const QString& folder) { programFolder_ = folder; }

  // The import of a folder ("Add to Shoebox"). False when nothing was started: another import
  // is running, or the package counter is at 32767 (nothing is written then).
  bool importFolder(const QString& folder) { return job_->start(folder); }
  bool running() const { return job_->running(); }
  // Stops a running import: no further photo is started, rows already stored stay.
  void cancel() { job_->cancel(); }
  // Processes events until the import has ended; false on timeout.
  bool waitUntilDone(int timeoutMs) { return job_->waitUntilDone(timeoutMs); }
  void setWorkerCount(int n) { job_->setWorkerCount(n); }
  int workerCount() const { return job_->workerCount(); }
  void setDecoding(ThumbnailMaker::Decoding d) { job_->setDecoding(d); }
  // The texts gathered by the last import, in the order of the folder's files.
  QStringList lastMessages() const { return job_->lastMessages(); }

  // The one box of gathered texts at the end of an import. Tests replace it.
  using MessageShower = std::function<void(QWidget* parent, const QString& text)>;
  void setMessageShower(MessageShower shower) { showMessage_ = std::move(shower); }
  static void DefaultMessageShower(QWidget* parent, const QString& text);

  QProgressBar* progressBar() const { return progress_; }

 Q_SIGNALS:
  // The import of a package ended: photos is the folder's JPEG count, failures the gathered texts.
  void importFinished(int packageIndex, int photos, int failures);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void started(int photos);
  void progressed(int completed, int photos);
  void finished(int packageIndex, int photos, const QStringList& texts, bool stopped);

  FrmMain* main_;
  ImportJob* job_;
  QPointer<FrmAdd> frmAdd_;
  QString programFolder_;
  QString lastFolder_;
  MessageShower showMessage_;
  QProgressBar* progress_ = nullptr;
  bool quiet_ = false;  // no box while the window closes
};

}  // namespace fotheron
