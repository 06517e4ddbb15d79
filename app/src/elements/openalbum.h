#pragma once
// The open album: a two-page spread over the tiled cover, with page-edge strips at both sides,
// one strip for each page before and after the current one, at most eight a side.
#include <QPixmap>
#include <array>
#include "elements/element.h"

namespace fotheron {

class OpenAlbum : public Element {
  Q_OBJECT
 public:
  static constexpr int kStrips = 8;

  explicit OpenAlbum(QWidget* parent = nullptr);

  int currentPage() const { return currentPage_; }
  void setCurrentPage(int page);
  int pages() const { return pages_; }
  void setPages(int pages);
  QString coverPicture() const { return coverPicture_; }
  void setCoverPicture(const QString& path);
  bool coverMissing() const { return cover_.isNull(); }
  int wear() const { return wear_; }
  void setWear(int w) { wear_ = w; }
  quint32 fillColor() const { return fillColor_; }
  void setFillColor(quint32 c) { fillColor_ = c; }

  bool leftStripShown(int i) const { return leftStrips_.at(i); }
  bool rightStripShown(int i) const { return rightStrips_.at(i); }
  int leftStripsShown() const;
  int rightStripsShown() const;

 Q_SIGNALS:
  // Left or Page Up (-1), Right or Page Down (+1) while the album has the keyboard focus.
  void turnRequested(int step);
  // Home (false) or End (true): the first or the last page.
  void jumpRequested(bool last);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void showPageEdges();

  int currentPage_ = 1;
  int pages_ = 1;
  QString coverPicture_;
  QPixmap cover_;
  int wear_ = 0;
  quint32 fillColor_ = 255;
  std::array<bool, kStrips> leftStrips_{};
  std::array<bool, kStrips> rightStrips_{};
};

}  // namespace fotheron
