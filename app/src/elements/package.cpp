/*
 * Builds the package from child widgets stacked in creation order: envelope, caption box, slide
 * show, the wear overlay and the import tag, each later one drawn over the earlier ones. The
 * envelope's mouse signals are re-emitted as the package's own, and caption edits update the
 * caption and emit changed. Wear shows by raising and repainting the overlay; a stopped import
 * shows the tag, puts the resume action on the context menu and sets a tooltip.
 */
#include "elements/package.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include "elements/captionbox.h"
#include "elements/roomart.h"
#include "elements/roomscale.h"
#include "elements/slideshow.h"

namespace fotheron {

namespace {

// Creases across the top-left corner and the torn corner, drawn over the slide show.
class WearMarks : public QWidget {
 public:
  explicit WearMarks(Package* owner) : QWidget(owner), owner_(owner) {
    // Presses pass through the overlay, which covers the whole package, to whatever lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = RoomScale(this);
    // Everything below is in design pixels; the room scale turns them into device-independent
    // pixels.
    p.scale(s, s);
    // 480 twips is the envelope's top edge, 32 design pixels at 15 twips to a pixel.
    const double top = 480 / kTwipsPerPixel;
    if (owner_->creasesShown()) {
      p.setPen(QPen(QColor(0x80, 0x80, 0x80, 200), 1.2));
      // Five diagonal strokes cut across the corner from the left edge up to the envelope's top.
      // For example, i = 1 gives d = 14 and runs from (0, 48) to (15, 32). Odd strokes start 2
      // pixels lower and i % 3 shifts each end, so the strokes do not look ruled.
      for (int i = 0; i < 5; ++i) {
        double d = 8 + i * 6;
        p.drawLine(QPointF(0, top + d + (i % 2) * 2), QPointF(d + (i % 3), top));
      }
    }
    // The torn corner lies against the envelope's right edge: 1440 + 255 = 1695 twips, the
    // envelope's width.
    if (owner_->tornCornerShown())
      art::TornCorner(p, QRectF(1440 / kTwipsPerPixel, 1440 / kTwipsPerPixel, 255 / kTwipsPerPixel,
                                285 / kTwipsPerPixel));
  }

 private:
  Package* owner_;
};

}  // namespace

Package::Package(QWidget* parent) : Element(parent) {
  setCursor(Qt::OpenHandCursor);
  picture1_ = new PaintedElement(art::Envelope, this);
  picture1_->setTwipsGeometry({0, 480, 1695, 1695});
  text1_ = new CaptionBox(this);
  PlaceTw(text1_, {0, 0, 1695, 525}, 11);
  text1_->setStyleSheet(QStringLiteral("background: #fffbe8; border: 1px solid #b0a070;"));
  slideShow_ = new SlideShow(this);
  PlaceTw(slideShow_, {120, 600, 1455, 1455});
  wearMarks_ = new WearMarks(this);
  // The overlay spans the package's whole rectangle so both marks can fall anywhere on it.
  PlaceTw(wearMarks_, {0, 0, 1815, 2295});
  // A paper tag across the foot of the slide show; presses go through to the envelope.
  stoppedTag_ = new QLabel(QStringLiteral("Import stopped"), this);
  stoppedTag_->setObjectName(QStringLiteral("importStoppedTag"));
  stoppedTag_->setAlignment(Qt::AlignCenter);
  stoppedTag_->setStyleSheet(QStringLiteral("background: #f4c542; color: #402800; border: 1px solid #8a6a10;"));
  stoppedTag_->setAttribute(Qt::WA_TransparentForMouseEvents);
  PlaceTw(stoppedTag_, {120, 1740, 1455, 285}, 10);
  // Stays hidden until setImportStopped(true).
  stoppedTag_->hide();
  resume_ = new QAction(QStringLiteral("Resume import"), this);
  connect(resume_, &QAction::triggered, this, &Package::resumeImportRequested);
  // The envelope reports its mouse events as the package's own, positions relative to it.
  connect(picture1_, &Element::mouseDown, this, &Element::mouseDown);
  connect(picture1_, &Element::mouseMove, this, &Element::mouseMove);
  connect(picture1_, &Element::mouseUp, this, &Element::mouseUp);
  connect(picture1_, &Element::clicked, this, &Element::clicked);
  connect(picture1_, &Element::doubleClicked, this, &Element::doubleClicked);
  // Only the working caption changes here; storedCaption keeps the old text until captionStored is
  // called.
  connect(text1_, &CaptionBox::edited, this, [this](const QString& text) {
    caption_ = text;
    Q_EMIT changed();
  });
  takeKeyboard();
}

void Package::setCaption(const QString& caption) {
  caption_ = caption;
  storedCaption_ = caption;
  text1_->setText(caption);
}

void Package::setWear(int wear) {
  wear_ = wear;
  // Raised again so the marks lie over every sibling, including any raised since, such as the tag.
  wearMarks_->raise();
  wearMarks_->update();
}

void Package::setImportStopped(bool stopped) {
  // A repeated call with the same value does nothing, so the tag is not raised again and the
  // action is not added twice.
  if (stopped == importStopped_) return;
  importStopped_ = stopped;
  stoppedTag_->setVisible(stopped);
  if (stopped) stoppedTag_->raise();
  // The menu holds the one command only while there is something to resume.
  setContextMenuPolicy(stopped ? Qt::ActionsContextMenu : Qt::DefaultContextMenu);
  if (stopped)
    addAction(resume_);
  else
    removeAction(resume_);
  // The tooltip is cleared once the import is no longer stopped.
  setToolTip(stopped ? QStringLiteral("The import of this package stopped before its end. Right-click it to resume.") : QString());
}

// The slide show creates its list on first use.
void Package::addPicture(const QString& path) { slideShow_->addPicture(path); }
bool Package::removePicture(const QString& path) { return slideShow_->removePicture(path); }

}  // namespace fotheron
