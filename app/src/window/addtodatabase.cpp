#include "window/addtodatabase.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHash>
#include <QMenu>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <cstdio>
#include "collection/photocollection.h"
#include "elements/package.h"
#include "window/frmadd.h"
#include "window/frmmain.h"

namespace fotheron {

namespace {

// The gathered box shows at most this many lines.
constexpr int kMostLines = 25;

}  // namespace

AddToDatabase::AddToDatabase(FrmMain* main, PhotoCollection& collection)
    : QObject(main),
      main_(main),
      job_(new ImportJob(collection, this)),
      programFolder_(QCoreApplication::applicationDirPath()),
      showMessage_(&AddToDatabase::DefaultMessageShower),
      askStop_(&AddToDatabase::DefaultStopAsker),
      askFolder_(&AddToDatabase::DefaultFolderAsker) {
  setObjectName(QStringLiteral("AddToDatabase"));
  connect(main, &FrmMain::newRollOfFilmRequested, this, &AddToDatabase::newRollOfFilm);
  connect(job_, &ImportJob::told, main, &FrmMain::setStatusText);
  connect(job_, &ImportJob::working, main, &FrmMain::setWorkingText);
  connect(job_, &ImportJob::started, this, &AddToDatabase::started);
  connect(job_, &ImportJob::progressed, this, &AddToDatabase::progressed);
  connect(job_, &ImportJob::finished, this, &AddToDatabase::finished);
  // A window closing mid-import stops the workers before the database is closed.
  main->installEventFilter(this);
  // Into the File menu, above "Exit".
  findMoved_ = new QAction(QStringLiteral("Find Moved Photos..."), this);
  connect(findMoved_, &QAction::triggered, this, &AddToDatabase::findMovedPhotos);
  resume_ = new QAction(QStringLiteral("Resume import"), this);
  connect(resume_, &QAction::triggered, this, [this] {
    if (!resumeUnfinished()) main_->setStatusText(QStringLiteral("There is no stopped import to resume."));
  });
  if (QAction* exit = main->exitAction())
    for (QObject* o : exit->associatedObjects())
      if (auto* menu = qobject_cast<QMenu*>(o)) {
        menu->insertAction(exit, resume_);
        menu->insertAction(exit, findMoved_);
      }
  // Each package's own "Resume import", for those loaded already and those to come.
  auto wire = [this](int i, Package* p) { connect(p, &Package::resumeImportRequested, this, [this, i] { resumePackage(i); }); };
  collection.packages().forEach(collection.highestPackageIndex(), wire);
  connect(&collection, &PhotoCollection::packageLoaded, this, wire);
  connect(&collection, &PhotoCollection::stoppedImportsChanged, this, &AddToDatabase::updateResumeAction);
  connect(job_, &ImportJob::started, this, &AddToDatabase::updateResumeAction);
  updateResumeAction();
}

void AddToDatabase::updateResumeAction() {
  resume_->setEnabled(job_->collection().stoppedImportCount() > 0 && !job_->running());
}

bool AddToDatabase::resumePackage(int i) {
  if (job_->running()) {
    main_->setStatusText(QStringLiteral("An import is already running."));
    return false;
  }
  return job_->resume(i);
}

QString AddToDatabase::DefaultFolderAsker(QWidget* parent, const QString& missingFolder, int photos) {
  return QFileDialog::getExistingDirectory(
      parent, QStringLiteral("%1 photos of %2 are not there any more. Where are they now?").arg(photos).arg(QDir::toNativeSeparators(missingFolder)),
      QFileInfo(missingFolder).path());
}

void AddToDatabase::findMovedPhotos() {
  PhotoCollection& c = job_->collection();
  if (!c.database() || job_->running()) return;
  // The folders of the photos that are not where their rows say, most photos first.
  QHash<QString, int> missing;
  for (const QString& p : c.database()->selectAllPhotoPaths())
    if (!QFileInfo::exists(p)) ++missing[QFileInfo(p).path()];
  if (missing.isEmpty()) {
    main_->setStatusText(QStringLiteral("Every photo is where the album says."));
    return;
  }
  QString folder;
  for (auto it = missing.cbegin(); it != missing.cend(); ++it)
    if (folder.isEmpty() || it.value() > missing.value(folder) || (it.value() == missing.value(folder) && it.key() < folder))
      folder = it.key();
  const QString now = askFolder_ ? askFolder_(main_, folder, missing.value(folder)) : QString();
  if (now.isEmpty()) return;
  // The relink takes the folder's subfolders too: so does the count it is told against.
  int missingUnder = 0;
  for (auto it = missing.cbegin(); it != missing.cend(); ++it)
    if (it.key() == folder || it.key().startsWith(folder + QLatin1Char('/'))) missingUnder += it.value();
  const RelinkResult r = c.relinkFolder(folder, now);
  if (!r.error.isEmpty()) return;  // the collection said why
  QString text = QStringLiteral("Found %1 of %2 photos in %3").arg(r.relinked).arg(missingUnder).arg(QDir::toNativeSeparators(now));
  if (r.different) text += QStringLiteral(" (%1 there with the same name are other photos)").arg(r.different);
  main_->setStatusText(text);
}

AddToDatabase* AddToDatabase::of(FrmMain* main) { return main->findChild<AddToDatabase*>(QString(), Qt::FindDirectChildrenOnly); }

void AddToDatabase::DefaultMessageShower(QWidget* parent, const QString& text) {
  // Nobody could see a box on the offscreen platform: standard error carries the text there.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return;
  }
  QMessageBox::information(parent, QStringLiteral("Fotheron"), text, QMessageBox::Ok);
}

bool AddToDatabase::DefaultStopAsker(QWidget* parent) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return true;
  return QMessageBox::question(parent, QStringLiteral("Fotheron"),
                               QStringLiteral("Photos are still being imported. Stop the import and quit?\n"
                                              "The package keeps the photos imported so far; the import "
                                              "goes on at the next start."),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool AddToDatabase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == main_ && event->type() == QEvent::Close && job_->running()) {
    // Asked only once the window would really close: "No" keeps it open and the import going.
    if (askStop_ && !askStop_(main_)) {
      event->ignore();
      return true;
    }
    if (!job_->running()) return QObject::eventFilter(watched, event);  // ended while asking
    quiet_ = true;
    job_->cancel();
    quiet_ = false;
  }
  return QObject::eventFilter(watched, event);
}

FrmAdd* AddToDatabase::frmAdd() {
  if (!frmAdd_) {
    frmAdd_ = new FrmAdd(main_);
    connect(frmAdd_, &FrmAdd::addRequested, this, [this](const QString& folder, bool subfolders) {
      lastFolder_ = folder;
      importFolder(folder, subfolders);
    });
    connect(frmAdd_, &FrmAdd::nothingToAdd, main_, [this](const QString& folder) {
      main_->setStatusText(QStringLiteral("There are no photos (JPEG files) in %1.").arg(QDir::toNativeSeparators(folder)));
    });
  }
  return frmAdd_;
}

void AddToDatabase::newRollOfFilm() {
  FrmAdd* dialog = frmAdd();
  dialog->setFolder(startFolder());
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

QString AddToDatabase::startFolder() const {
  // An installed program's folder is no place for photos: the last folder used, or Pictures.
  if (QFileInfo(programFolder_).isDir() && QFileInfo(programFolder_).isWritable()) return programFolder_;
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

void AddToDatabase::started(int photos) {
  main_->setCursor(Qt::BusyCursor);
  if (!progress_) {
    progress_ = new QProgressBar(main_->statusBar());
    progress_->setFormat(QStringLiteral("%v of %m"));
    progress_->setTextVisible(true);
    progress_->setFixedWidth(180);
    main_->statusBar()->addPermanentWidget(progress_);
  }
  progress_->setRange(0, qMax(1, photos));
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%1 of %2").arg(0).arg(photos));
  progress_->setVisible(photos > 0);
}

void AddToDatabase::progressed(int completed, int photos) {
  progress_->setMaximum(qMax(1, photos));  // a folder of the tree may find some done already
  progress_->setValue(completed);
  progress_->setFormat(QStringLiteral("%1 of %2").arg(completed).arg(photos));
}

void AddToDatabase::finished(int packageIndex, int photos, const QStringList& texts, bool stopped) {
  if (progress_) progress_->hide();
  main_->unsetCursor();
  // "Done" only for an import that took every photo whole; otherwise the counts of what went
  // otherwise. A stopped one keeps the text that said why.
  const ImportSummary summary = job_->lastSummary();
  if (!stopped) main_->setStatusText(summary.statusText());
  updateResumeAction();
  Q_EMIT importFinished(packageIndex, photos, static_cast<int>(texts.size()));
  if (!texts.isEmpty() && showMessage_ && !quiet_) {
    QStringList lines = texts.mid(0, kMostLines);
    // The box opens with the counts when they are more than a plain "Done".
    if (!summary.complete() && !stopped) lines.prepend(summary.statusText() + QLatin1Char('.'));
    if (texts.size() > kMostLines) lines << QStringLiteral("... and %1 more").arg(texts.size() - kMostLines);
    showMessage_(main_, lines.join(QLatin1Char('\n')));
  }
}

}  // namespace fotheron
