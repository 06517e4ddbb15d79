#pragma once
// The zoomable photo of the photo window: fitted to the widget by default, at 100 % or zoomed in
// and out in steps around a point, dragged to pan when larger than the widget. Only the part on
// screen is drawn.
//
// A photo file is decoded on worker threads (PhotoLoader), never on the window's: first whole,
// fitted to the screen, with halved copies that let every smaller scale be drawn smoothly from a
// copy at most twice its size; zoomed in past that, the part on screen (with a margin) is decoded
// again at the zoom's scale, at most 100 %. The photo's size is known at once from its header, so
// the view lays out and zooms before the pixels come; until then it shows its background. What
// is held per photo is bounded by the screen, not the photo: the fitted picture and its halves
// (at most 4/3 of twice the screen's side squared, as the JPEG decoder's reduced sizes go in
// eighths) and one part (at most the widget and its margin, 2.25 times its area, at up to twice
// the zoom's scale). Photos decoded ahead (decodeAhead) are kept with the one shown, and
// dropped when the next ones are named. Used by the photo window and its benchmark.
#include <QImage>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

namespace fotheron {

class PhotoLoader;
struct DecodedPicture;

class PhotoView : public QWidget {
  Q_OBJECT
 public:
  // The zoom ladder's ends.
  static constexpr double kMinScale = 1.0 / 32, kMaxScale = 16;

  explicit PhotoView(QWidget* parent = nullptr);
  ~PhotoView() override;

  // Shows image (null: the placeholder with missingText under it), fitted to the widget.
  void setImage(QImage image, const QString& missingText = QString());
  // Shows the photo file at path, fitted; its pixels follow from a worker thread (at once when it
  // was decoded ahead). A file whose header cannot be read shows the placeholder with
  // missingText, and so does one that fails to decode, once it has.
  void setPhoto(const QString& path, const QString& missingText = QString());
  // Decodes these photo files ahead, fitted, for a later setPhoto; earlier ones not named again
  // are dropped.
  void decodeAhead(const QStringList& paths);
  bool isNull() const { return photoSize_.isEmpty(); }
  QSize imageSize() const { return photoSize_; }
  // Whether the photo's pixels are there to draw (false while they are decoded).
  bool pictureShown() const { return !levels_.empty(); }
  // Picture pixels per photo pixel of the best picture held for what is on screen now.
  double pictureScale() const;
  // The loader of the file's pictures (for tests and benchmarks that wait on it).
  PhotoLoader* loader();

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
  // The photo's pixels have come and are drawn from now on.
  void pictureArrived();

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
  void adopt(const DecodedPicture& picture);
  void onDecoded(quint64 job, const std::shared_ptr<const DecodedPicture>& picture);
  // The part of the photo on screen, in the photo's pixels.
  QRectF visiblePart() const;
  // Starts decoding the part on screen when the pictures held are coarser than the zoom.
  void askForDetail();
  double neededScale() const;

  struct Ahead {
    QString path;
    quint64 job = 0;  // 0 once decoded
    std::shared_ptr<const DecodedPicture> picture;
  };

  std::vector<QImage> levels_;  // the whole photo, then halves down to a screen's worth
  QRectF levelsCover_;          // the part of the photo levels_[0] shows (all of it)
  QImage detail_;               // a part of the photo at a zoom's scale
  QRectF detailCover_;
  QSize photoSize_;
  QString path_;
  PhotoLoader* loader_ = nullptr;
  std::vector<Ahead> ahead_;    // the photo shown and the ones decoded ahead
  quint64 detailJob_ = 0;
  QRectF detailAsked_;
  double detailAskedScale_ = 0;
  bool detailPending_ = false;
  QString missingText_;
  double scale_ = 1;
  bool fitted_ = true;
  QPointF origin_;  // the photo's top-left corner on the widget
  QPointF dragFrom_;
  bool dragging_ = false;
  int wheelZoom_ = 0;
};

}  // namespace fotheron
