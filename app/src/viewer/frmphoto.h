#pragma once
// The photo window: a photo, fitted to the window and zoomable, with its caption in an edit box
// under it and as the window title, and a status line saying when it was taken. Closing the
// window hands the caption back for the photo it shows; the photo is identified by its placement
// id as it was when shown, so turning pages meanwhile cannot send the caption to another photo's
// row.
//
// The keyboard rests on the photo: Right/Left and Page Down/Up ask for the next and previous
// photo, Home/End for the first and last (the room answers through showPhoto), 1 is 100 %, + and
// - zoom, 0 fits, F11 and a double click toggle full screen, Escape leaves full screen and then
// closes. The caption box keeps its own keys while it has the keyboard.
#include <QWidget>
#include <cstdint>

class QLabel;
class QLineEdit;

namespace fotheron {

class PhotoView;

class FrmPhoto : public QWidget {
  Q_OBJECT
 public:
  explicit FrmPhoto(QWidget* parent = nullptr);

  // Shows a photo; a caption typed for the previous one and not yet stored is dropped.
  void showPhoto(int64_t placementId, const QString& path, const QString& caption);

  int64_t placementId() const { return placementId_; }
  QString path() const { return path_; }
  QLineEdit* captionBox() const { return txtCaption_; }
  PhotoView* photoView() const { return view_; }
  QLabel* statusLine() const { return status_; }
  bool photoMissing() const;
  // The photo's area with its thin border.
  QSize pictureSize() const;
  // What the placeholder says when the photo cannot be read.
  QString missingText() const { return QStringLiteral("Cannot read ") + path_; }
  void toggleFullScreen();
  // Closes without handing the caption back (the program is ending).
  void discard();

  // Where the window's place and size are kept between openings and runs.
  static QString settingsKey() { return QStringLiteral("PhotoWindow/geometry"); }

 Q_SIGNALS:
  void captionToStore(int64_t placementId, const QString& caption);
  // +1 next, -1 previous.
  void stepRequested(int step);
  void jumpRequested(bool last);
  // The window is closing (and will be deleted).
  void closing();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void layOut();
  QSize sizeForPhoto() const;
  void placeFirstTime();
  void keepOnScreen();

  PhotoView* view_;
  QLineEdit* txtCaption_;
  QLabel* status_;
  int64_t placementId_ = 0;
  QString path_;
  bool discard_ = false;
  bool placedFromSettings_ = false;
};

}  // namespace fotheron
