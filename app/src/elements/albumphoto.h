#pragma once
// A photo lying on the shown page (or loose on the window): exactly as large as its thumbnail,
// with a bent top-left corner once it is worn. A placed photo carries the id of its Photos row.
#include <QPixmap>
#include <cstdint>
#include "elements/element.h"

namespace fotheron {

class AlbumPhoto : public Element {
  Q_OBJECT
 public:
  explicit AlbumPhoto(QWidget* parent = nullptr);

  // Takes over what a newly loaded element copies from its template.
  void copyFrom(const AlbumPhoto& templ);

  QString path() const { return path_; }
  void setPath(const QString& p) { path_ = p; }
  QString caption() const { return caption_; }
  void setCaption(const QString& c);
  QString thumbnailPath() const { return thumbnailPath_; }
  void setThumbnailPath(const QString& path);
  int wear() const { return wear_; }
  void setWear(int w);
  QString toolTipText() const { return toolTip(); }
  void setToolTipText(const QString& t) { setToolTip(t); }
  int64_t placementId() const { return placementId_; }
  void setPlacementId(int64_t id) { placementId_ = id; }

  bool bentCornerShown() const { return wear_ >= 11; }
  bool thumbnailMissing() const { return thumbnail_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString path_;
  QString caption_;
  QString thumbnailPath_;
  QPixmap thumbnail_;
  int wear_ = 0;
  int64_t placementId_ = 0;
};

}  // namespace fotheron
