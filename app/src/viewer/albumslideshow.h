#pragma once
// An album's slide show: the album's photos full screen, one after another in reading order,
// each for the program's slide-show interval and round again after the last. Space pauses and
// goes on, Right and Left step at once, Escape ends it. The next photo is decoded while the
// present one is shown, so no step waits on the disk. Started by the photo window's room.
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace fotheron {

class AlbumSlideShow : public QWidget {
  Q_OBJECT
 public:
  explicit AlbumSlideShow(const QStringList& photos, QWidget* parent = nullptr);

  // Shows the first photo full screen and starts the timer.
  void start();
  QStringList photos() const { return photos_; }
  int position() const { return position_; }
  QString shownPath() const { return photos_.value(position_); }
  bool paused() const { return !timer_.isActive(); }
  void setPaused(bool paused);
  int interval() const { return timer_.interval(); }
  // Tests shorten the interval.
  void setInterval(int ms) { timer_.setInterval(ms); }
  // Moves step photos on (or back), round the ends.
  void step(int step);
  // The photo decoded ahead, and which one it is.
  int decodedAhead() const { return aheadPosition_; }

 Q_SIGNALS:
  void shown(int position);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QImage decode(int position) const;
  void decodeAhead();

  QStringList photos_;
  int position_ = 0;
  QImage shownImage_;
  QImage aheadImage_;
  int aheadPosition_ = -1;
  QTimer timer_;
};

}  // namespace fotheron
