#include "window/frmadd.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include "base/twips.h"
#include "photofile/photofolders.h"
#include "photofile/thumbnailnames.h"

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
  for (int c = 1; c < model_->columnCount(); ++c) dir1_->hideColumn(c);
  dir1_->setGeometry(TwipsRect{120, 120, 3855, 3840}.toPixels());
  connect(dir1_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) folder_ = model_->filePath(current);
  });

  // The folder model fills in the background: once the folders on the way to the chosen one
  // are listed, the tree shows it.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    if (!pendingScroll_ || !QDir::cleanPath(folder_).startsWith(path)) return;
    showFolder();
    // The folder itself is listed last (it was expanded): now it is shown for good.
    if (QDir::cleanPath(folder_) == path) pendingScroll_ = false;
  });

  // A camera card or a year/month tree keeps its photos in subfolders: taken unless unchecked.
  chkSubfolders_ = new QCheckBox(QStringLiteral("Include subfolders"), this);
  chkSubfolders_->setChecked(true);
  chkSubfolders_->setGeometry(TwipsRect{120, 3990, 3855, 285}.toPixels());

  cmdAdd_ = new QPushButton(QStringLiteral("Add to Shoebox"), this);
  cmdAdd_->setGeometry(TwipsRect{120, 4320, 1815, 375}.toPixels());
  connect(cmdAdd_, &QPushButton::clicked, this, [this] {
    // A folder without photos would give an empty package: the dialog stays for another choice.
    const bool subfolders = chkSubfolders_->isChecked();
    if (PhotoFoldersOf(folder_, subfolders).isEmpty()) {
      Q_EMIT nothingToAdd(folder_);
      return;
    }
    hide();
    Q_EMIT addRequested(folder_, subfolders);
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
  const QModelIndex index = model_->index(QDir::cleanPath(folder_));
  if (!index.isValid()) return;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) dir1_->expand(up);
  dir1_->expand(index);
  {
    // The folder stays as given (not as the model spells it): currentChanged is not heard.
    QSignalBlocker block(dir1_->selectionModel());
    dir1_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  dir1_->viewport()->update();
  // After the view has laid out the rows the expansion added.
  QTimer::singleShot(0, dir1_, [this, index = QPersistentModelIndex(index)] {
    if (index.isValid()) dir1_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  });
}

void FrmAdd::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(e);
}

void FrmAdd::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  pendingScroll_ = true;
  showFolder();
}

}  // namespace fotheron
