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

class QAction;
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

  // The import of a folder ("Add to Shoebox"), with its subfolders unless told otherwise. False
  // when nothing was started: another import is running, or the package counter is at 32767
  // (nothing is written then).
  bool importFolder(const QString& folder, bool subfolders = true) { return job_->start(folder, subfolders); }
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
  ImportSummary lastSummary() const { return job_->lastSummary(); }

  // The one box of gathered texts at the end of an import. Tests replace it.
  using MessageShower = std::function<void(QWidget* parent, const QString& text)>;
  void setMessageShower(MessageShower shower) { showMessage_ = std::move(shower); }
  static void DefaultMessageShower(QWidget* parent, const QString& text);

  // Closing the window while an import runs asks whether to stop it; true: stop and close.
  // Tests replace it.
  using StopAsker = std::function<bool(QWidget* parent)>;
  void setStopAsker(StopAsker asker) { askStop_ = std::move(asker); }
  static bool DefaultStopAsker(QWidget* parent);

  // Finishes the imports a quit, a crash or a kill stopped before their end (each package goes
  // on in itself, without the photos it has). False when there is none or another import runs.
  bool resumeUnfinished() { return job_->resume(); }
  // "Resume import" on package i's context menu: that package's import alone.
  bool resumePackage(int i);
  // "Resume import" (File menu): every stopped import; enabled while there is one and no
  // import runs.
  QAction* resumeAction() const { return resume_; }

  // "Find Moved Photos..." (File menu): the folder that holds most of the photos whose files are
  // not where the album says is named, the user points at where it is now, and every photo found
  // there is relinked (collection/relink.h). The asker gives the new folder (empty: cancelled);
  // tests replace it.
  using FolderAsker = std::function<QString(QWidget* parent, const QString& missingFolder, int photos)>;
  void setFolderAsker(FolderAsker asker) { askFolder_ = std::move(asker); }
  static QString DefaultFolderAsker(QWidget* parent, const QString& missingFolder, int photos);
  QAction* findMovedAction() const { return findMoved_; }
  void findMovedPhotos();

  QProgressBar* progressBar() const { return progress_; }

 Q_SIGNALS:
  // The import ended: photos is the JPEG count of its folders, failures the gathered texts.
  void importFinished(int packageIndex, int photos, int failures);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void started(int photos);
  void progressed(int completed, int photos);
  void finished(int packageIndex, int photos, const QStringList& texts, bool stopped);
  void updateResumeAction();

  FrmMain* main_;
  ImportJob* job_;
  QPointer<FrmAdd> frmAdd_;
  QString programFolder_;
  QString lastFolder_;
  MessageShower showMessage_;
  StopAsker askStop_;
  FolderAsker askFolder_;
  QAction* findMoved_ = nullptr;
  QAction* resume_ = nullptr;
  QProgressBar* progress_ = nullptr;
  bool quiet_ = false;  // no box while the window closes
};

}  // namespace fotheron
