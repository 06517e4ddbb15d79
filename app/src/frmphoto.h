#pragma once
// The photo window: a photo at its own size with its caption in an edit box under it and as the
// window title. Closing the window hands the caption back for the photo it shows; the photo is
// identified by its placement id as it was when shown, so turning pages meanwhile cannot send
// the caption to another photo's row.
#include <QPixmap>
#include <QWidget>
#include <cstdint>

class QLineEdit;

namespace fotheron {

class FrmPhoto : public QWidget {
  Q_OBJECT
 public:
  explicit FrmPhoto(QWidget* parent = nullptr);

  // Shows a photo; a caption typed for the previous one and not yet stored is dropped.
  void showPhoto(int64_t placementId, const QString& path, const QString& caption);

  int64_t placementId() const { return placementId_; }
  QString path() const { return path_; }
  QLineEdit* captionBox() const { return txtCaption_; }
  bool photoMissing() const { return photo_.isNull(); }
  QSize pictureSize() const { return pictureSize_; }
  // What the placeholder says when the photo cannot be read.
  QString missingText() const { return QStringLiteral("Cannot read ") + path_; }
  // Closes without handing the caption back (the program is ending).
  void discard();

 Q_SIGNALS:
  void captionToStore(int64_t placementId, const QString& caption);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void layOut();
  void centreOverParent();

  QLineEdit* txtCaption_;
  QPixmap photo_;
  QSize pictureSize_;
  int64_t placementId_ = 0;
  QString path_;
  bool discard_ = false;
};

}  // namespace fotheron
