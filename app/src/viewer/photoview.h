#pragma once
// The zoomable photo of the photo window: fitted to the widget by default, at 100 % or zoomed in
// and out in steps around a point, dragged to pan when larger than the widget. The photo is
// decoded once; halved copies made at load let every scale be drawn smoothly from a copy at most
// twice its size, and only the part on screen is drawn. Used by the photo window and its
// benchmark.
#include <QImage>
#include <QWidget>
#include <vector>

namespace fotheron {

class PhotoView : public QWidget {
  Q_OBJECT
 public:
  // The zoom ladder's ends.
  static constexpr double kMinScale = 1.0 / 32, kMaxScale = 16;

  explicit PhotoView(QWidget* parent = nullptr);

  // Shows image (null: the placeholder with missingText under it), fitted to the widget.
  void setImage(QImage image, const QString& missingText = QString());
  bool isNull() const { return levels_.empty(); }
  QSize imageSize() const { return isNull() ? QSize() : levels_.front().size(); }

  // Screen pixels for one photo pixel.
  double scale() const { return scale_; }
  bool fitted() const { return fitted_; }
  double fitScale() const;
  // The photo's rectangle in widget coordinates (may reach beyond the widget).
  QRectF photoRect() const;
  // The frame around the photo.
  static constexpr int kBorder = 1;

  void fitToWindow();
  // 100 %, keeping the photo point under around where it is.
  void actualSize(QPointF around);
  // One step up or down the ladder (100 % is on it); zooming out below the fitted size fits.
  void zoomIn(QPointF around);
  void zoomOut(QPointF around);
  // Any scale, keeping the photo point under around in place.
  void zoomTo(double scale, QPointF around);
  // Moves the photo by delta screen pixels, within what the widget leaves to see.
  void panBy(QPointF delta);
  bool pannable() const;

 Q_SIGNALS:
  void doubleClicked();
  void zoomChanged(double scale);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  QRectF inner() const;
  void zoomStep(int direction, QPointF around);
  void clampOrigin();
  void updateCursor();

  std::vector<QImage> levels_;  // the photo, then halves down to a screen's worth
  QString missingText_;
  double scale_ = 1;
  bool fitted_ = true;
  QPointF origin_;  // the photo's top-left corner on the widget
  QPointF dragFrom_;
  bool dragging_ = false;
  int wheelZoom_ = 0;
};

}  // namespace fotheron
