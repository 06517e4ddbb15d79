/*
 * Shows a dialog window with a folder tree that lists only directories and drives from the file
 * system root, plus two buttons. Picking a row stores its path in folder_. "Add to Shoebox" hides
 * the window and emits addRequested with folder_, while Cancel only hides it. setFolder preselects
 * a folder. The model lists folders in the background, so showFolder is retried from
 * directoryLoaded while pendingScroll_ is set.
 */
#include "frmadd.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include "twips.h"

namespace fotheron {

FrmAdd::FrmAdd(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setWindowTitle(QStringLiteral("Select a directory"));
  setFixedSize(TwipsRect{0, 0, kClientWidth, kClientHeight}.toPixels().size());

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QDir::rootPath());
  dir1_ = new QTreeView(this);
  dir1_->setModel(model_);
  dir1_->setHeaderHidden(true);
  // Keeps only the name column; the model's other columns are hidden.
  for (int c = 1; c < model_->columnCount(); ++c) dir1_->hideColumn(c);
  dir1_->setGeometry(TwipsRect{120, 120, 3855, 4140}.toPixels());
  connect(dir1_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) folder_ = model_->filePath(current);
  });

  // The folder model fills in the background: once the folders on the way to the chosen one
  // are listed, the tree shows it.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    // Only a load of the folder itself or of a path its text starts with can bring it closer. For
    // example, with folder_ "/srv/pics/roll", a load of "/srv" passes this test but "/tmp" does
    // not.
    if (!pendingScroll_ || !(folder_ == path || folder_.startsWith(path))) return;
    showFolder();
    // Retrying stops once the folder's parent or the folder itself has loaded: for
    // "/srv/pics/roll", that is the load of "/srv/pics".
    if (QFileInfo(folder_).path() == path || folder_ == path) pendingScroll_ = false;
  });

  cmdAdd_ = new QPushButton(QStringLiteral("Add to Shoebox"), this);
  cmdAdd_->setGeometry(TwipsRect{120, 4320, 1815, 375}.toPixels());
  connect(cmdAdd_, &QPushButton::clicked, this, [this] {
    hide();
    Q_EMIT addRequested(folder_);
  });

  command1_ = new QPushButton(QStringLiteral("Cancel"), this);
  command1_->setGeometry(TwipsRect{2160, 4320, 1815, 375}.toPixels());
  connect(command1_, &QPushButton::clicked, this, &QWidget::hide);
}

void FrmAdd::setFolder(const QString& folder) {
  folder_ = folder;
  pendingScroll_ = true;
  showFolder();
}

void FrmAdd::showFolder() {
  const QModelIndex index = model_->index(folder_);
  if (!index.isValid()) return;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) dir1_->expand(up);
  // With the selection model's signals blocked, currentChanged does not fire, so folder_ keeps the
  // text it was given.
  QSignalBlocker block(dir1_->selectionModel());
  dir1_->setCurrentIndex(index);
  // After the view has laid out the rows the expansion added.
  QTimer::singleShot(0, dir1_, [this, index = QPersistentModelIndex(index)] {
    if (index.isValid()) dir1_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  });
}

void FrmAdd::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Each time the window opens, the tree reselects whatever folder_ holds, including the last one
  // the user clicked.
  showFolder();
}

}  // namespace fotheron
