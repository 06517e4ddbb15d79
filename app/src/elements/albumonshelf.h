#pragma once
// An album standing on the shelf: a spine tiled with its cover picture, an editable caption, a
// slide show of its photos' thumbnails and bent corners as it wears.
#include <QPixmap>
#include "elements/element.h"

namespace fotheron {

class CaptionBox;
class SlideShow;

class AlbumOnShelf : public Element {
  Q_OBJECT
 public:
  explicit AlbumOnShelf(QWidget* parent = nullptr);

  QString caption() const { return caption_; }
  // Setting the caption from the program also marks it as the stored one.
  void setCaption(const QString& caption);
  // The caption as the database last took it; a failed write puts it back.
  QString storedCaption() const { return storedCaption_; }
  void captionStored() { storedCaption_ = caption_; }
  int wear() const { return wear_; }
  void setWear(int wear);
  QString coverPicture() const { return coverPicture_; }
  void setCoverPicture(const QString& path);
  int pages() const { return pages_; }
  void setPages(int pages) { pages_ = pages; }
  int indexValue() const { return indexValue_; }
  void setIndexValue(int v) { indexValue_ = v; }
  QString directory() const { return directory_; }
  void setDirectory(const QString& d) { directory_ = d; }

  void addPicture(const QString& path);
  bool removePicture(const QString& path);

  bool topLeftCornerShown() const { return wear_ >= 5; }
  bool topRightCornerShown() const { return wear_ >= 10; }
  // Whether the cover picture could not be loaded (a placeholder is drawn instead).
  bool coverMissing();
  // The cover as loaded (null when missing); read on first need.
  const QPixmap& cover();

  CaptionBox* captionBox() const { return txtCaption_; }
  SlideShow* slideShow() const { return slideShow_; }

 Q_SIGNALS:
  // The user edited the caption (the caption property already holds the new text).
  void changed();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CaptionBox* txtCaption_;
  SlideShow* slideShow_;
  QString caption_;
  QString storedCaption_;
  int wear_ = 0;
  QString coverPicture_ = QStringLiteral("0");
  bool coverLoaded_ = false;
  QPixmap cover_;
  int pages_ = 0;
  int indexValue_ = 0;
  QString directory_;
};

}  // namespace fotheron
