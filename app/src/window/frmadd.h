#pragma once
// frmAdd, "Select a directory": the folder dialog of "New Roll of Film". A folder tree and two
// buttons; not modal, so the main window stays usable while it is open. Created on first use,
// then hidden and shown again; the folder is kept between uses, and each time it is shown the tree
// shows that folder expanded and selected.
#include <QWidget>

class QCheckBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace fotheron {

class FrmAdd : public QWidget {
  Q_OBJECT
 public:
  // Client area in twips.
  static constexpr double kClientWidth = 4065, kClientHeight = 4860;

  explicit FrmAdd(QWidget* parent = nullptr);

  // Dir1's folder, as the folder list gives it.
  QString folder() const { return folder_; }
  void setFolder(const QString& folder);

  QTreeView* dir1() const { return dir1_; }
  QPushButton* cmdAdd() const { return cmdAdd_; }
  QPushButton* command1() const { return command1_; }
  // "Include subfolders": checked at first; kept between uses.
  QCheckBox* chkSubfolders() const { return chkSubfolders_; }

 Q_SIGNALS:
  // "Add to Shoebox": the dialog has hidden itself; the import of folder (and of its subfolders
  // when the box is checked) follows.
  void addRequested(const QString& folder, bool subfolders);
  // "Add to Shoebox" on a folder without JPEG files (in it or, when the box is checked, below
  // it): nothing happens but this; the dialog stays.
  void nothingToAdd(const QString& folder);

 protected:
  void showEvent(QShowEvent* e) override;
  // Escape: as "Cancel".
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void showFolder();

  QFileSystemModel* model_;
  QTreeView* dir1_;
  QPushButton* cmdAdd_;
  QPushButton* command1_;
  QCheckBox* chkSubfolders_;
  QString folder_;
  bool pendingScroll_ = false;
};

}  // namespace fotheron
