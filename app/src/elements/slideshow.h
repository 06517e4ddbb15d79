#pragma once
// A slide show: cycles through a list of thumbnail paths, one every 4000 ms, in the order they
// were added. The picture file is read only when its turn comes; a file that cannot be read
// shows a placeholder.
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <memory>
#include "elements/picturelist.h"

namespace fotheron {

class SlideShow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 4000;

  explicit SlideShow(QWidget* parent = nullptr);
  ~SlideShow() override;

  void addPicture(const QString& path);
  // False when the path is not in the list.
  bool removePicture(const QString& path);
  // One timer tick: shows the next picture of the list (what the 4000 ms timer does).
  void tick();

  int count() const;
  int position() const { return position_; }
  // The path shown at present; empty when the image area is clear.
  QString shownPath() const { return shownPath_; }
  bool showsPlaceholder() const {
    ensureLoaded();
    return !shownPath_.isEmpty() && shown_.isNull();
  }
  QString pictureAt(int position) const;
  bool timerActive() const { return timer_.isActive(); }

  // Tests drive the slide shows with tick() instead of waiting; this keeps new slide shows'
  // timers from starting. The program never calls it.
  static void setTimersEnabled(bool enabled);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PictureList& list();
  void clearImage();
  void ensureLoaded() const;

  std::unique_ptr<PictureList> list_;
  int position_ = 0;
  QString shownPath_;
  mutable QPixmap shown_;
  mutable bool stale_ = false;
  QTimer timer_;
};

}  // namespace fotheron
