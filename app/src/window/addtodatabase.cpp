#include "window/addtodatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <cstdio>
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
      showMessage_(&AddToDatabase::DefaultMessageShower) {
  setObjectName(QStringLiteral("AddToDatabase"));
  connect(main, &FrmMain::newRollOfFilmRequested, this, &AddToDatabase::newRollOfFilm);
  connect(job_, &ImportJob::told, main, &FrmMain::setStatusText);
  connect(job_, &ImportJob::working, main, &FrmMain::setWorkingText);
  connect(job_, &ImportJob::started, this, &AddToDatabase::started);
  connect(job_, &ImportJob::progressed, this, &AddToDatabase::progressed);
  connect(job_, &ImportJob::finished, this, &AddToDatabase::finished);
  // A window closing mid-import stops the workers before the database is closed.
  main->installEventFilter(this);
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

bool AddToDatabase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == main_ && event->type() == QEvent::Close && job_->running()) {
    quiet_ = true;
    job_->cancel();
    quiet_ = false;
  }
  return QObject::eventFilter(watched, event);
}

FrmAdd* AddToDatabase::frmAdd() {
  if (!frmAdd_) {
    frmAdd_ = new FrmAdd(main_);
    connect(frmAdd_, &FrmAdd::addRequested, this, [this](const QString& folder) {
      lastFolder_ = folder;
      importFolder(folder);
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
  progress_->setValue(completed);
  progress_->setFormat(QStringLiteral("%1 of %2").arg(completed).arg(photos));
}

void AddToDatabase::finished(int packageIndex, int photos, const QStringList& texts, bool stopped) {
  if (progress_) progress_->hide();
  main_->unsetCursor();
  // "Done" only for an import that went to its end: the status then agrees with the bar. A
  // stopped one keeps the text that said why.
  if (!stopped) main_->setStatusText(QStringLiteral("Done"));
  Q_EMIT importFinished(packageIndex, photos, static_cast<int>(texts.size()));
  if (!texts.isEmpty() && showMessage_ && !quiet_) {
    QStringList lines = texts.mid(0, kMostLines);
    if (texts.size() > kMostLines) lines << QStringLiteral("... and %1 more").arg(texts.size() - kMostLines);
    showMessage_(main_, lines.join(QLatin1Char('\n')));
  }
}

}  // namespace fotheron
