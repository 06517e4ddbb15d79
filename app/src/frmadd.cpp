#include "frmadd.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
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
  for (int c = 1; c < model_->columnCount(); ++c) dir1_->hideColumn(c);
  dir1_->setGeometry(TwipsRect{120, 120, 3855, 4140}.toPixels());
  connect(dir1_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) folder_ = model_->filePath(current);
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
  const QModelIndex index = model_->index(folder);
  if (!index.isValid()) return;
  QSignalBlocker block(dir1_->selectionModel());
  dir1_->setCurrentIndex(index);
  dir1_->expand(index);
  dir1_->scrollTo(index);
}

}  // namespace fotheron
