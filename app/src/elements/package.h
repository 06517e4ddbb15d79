#pragma once
// A package in the shoebox: an envelope with an editable caption and a slide show of its
// thumbnails; grey creases and then a torn corner appear as it wears. A package whose import
// stopped before its end carries a tag that says so, and offers "Resume import" on its context
// menu.
#include "elements/element.h"

class QAction;
class QLabel;

namespace fotheron {

class CaptionBox;
class SlideShow;
class PaintedElement;

class Package : public Element {
  Q_OBJECT
 public:
  explicit Package(QWidget* parent = nullptr);

  QString caption() const { return caption_; }
  // Setting the caption from the program also marks it as the stored one.
  void setCaption(const QString& caption);
  // The caption as the database last took it; a failed write puts it back.
  QString storedCaption() const { return storedCaption_; }
  void captionStored() { storedCaption_ = caption_; }
  int wear() const { return wear_; }
  void setWear(int wear);

  void addPicture(const QString& path);
  bool removePicture(const QString& path);

  // The import that fills the package stopped before its end: the tag shows and the context
  // menu offers to resume it.
  void setImportStopped(bool stopped);
  bool importStopped() const { return importStopped_; }
  QLabel* importStoppedTag() const { return stoppedTag_; }
  QAction* resumeImportAction() const { return resume_; }

  bool creasesShown() const { return wear_ > 4; }
  bool tornCornerShown() const { return wear_ > 9; }

  CaptionBox* captionBox() const { return text1_; }
  SlideShow* slideShow() const { return slideShow_; }
  Element* envelope() const { return picture1_; }

 Q_SIGNALS:
  // The user edited the caption (the caption property already holds the new text).
  void changed();
  // "Resume import" on the context menu of a package whose import stopped.
  void resumeImportRequested();

 private:
  CaptionBox* text1_;
  Element* picture1_;
  SlideShow* slideShow_;
  QWidget* wearMarks_;
  QLabel* stoppedTag_;
  QAction* resume_;
  bool importStopped_ = false;
  QString caption_;
  QString storedCaption_;
  int wear_ = 0;
};

}  // namespace fotheron
