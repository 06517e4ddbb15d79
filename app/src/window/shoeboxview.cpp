/*
 * Drives the shoebox view from clicks: the shoebox toggles it, and a click on the background or
 * the close mark closes it. Whether the view is open is read from the background's visibility,
 * with no flag of its own. Packages reported as loaded are wired to store their captions and to go
 * into the open album on Return, and the shoebox's amount follows the collection's signal.
 */
#include "window/shoeboxview.h"

#include "collection/photocollection.h"
#include "elements/package.h"
#include "elements/shoebox.h"

namespace fotheron {

ShoeboxView::ShoeboxView(PhotoCollection& collection, Shoebox* shoebox, Element* contents,
                         PaintedElement* closeMark, QObject* parent)
    : QObject(parent), c_(collection), shoebox_(shoebox), contents_(contents), closeMark_(closeMark) {
  connect(shoebox_, &Element::clicked, this, &ShoeboxView::toggleShoebox);
  connect(shoebox_, &Element::activated, this, &ShoeboxView::toggleShoebox);
  connect(contents_, &Element::clicked, this, &ShoeboxView::closeShoeboxView);
  connect(closeMark_, &Element::clicked, this, &ShoeboxView::closeShoeboxView);
  connect(&c_, &PhotoCollection::shoeboxAmountChanged, shoebox_, &Shoebox::setAmount);
  connect(&c_, &PhotoCollection::packageLoaded, this, &ShoeboxView::wirePackage);
}

bool ShoeboxView::isOpen() const { return contents_->isVisible(); }

// A package loaded while the view is open (an import) shows at once; at start-up the view is
// closed and packages wait hidden.
void ShoeboxView::wirePackage(int i, Package* p) {
  // Visibility is copied from the view at load time, so a package loaded while the view is closed
  // stays hidden until the next toggle shows it.
  p->setVisible(isOpen());
  connect(p, &Package::changed, this, [this, i] { c_.storePackageCaption(i); });
  connect(p, &Element::activated, this, [this, i] { putIntoOpenAlbum(i); });
}

void ShoeboxView::putIntoOpenAlbum(int i) {
  // Without an open album nothing is written; the user is told through the collection's told
  // signal instead.
  if (!c_.albumOpen()) {
    Q_EMIT c_.told(QStringLiteral("Open an album to put the package into it."));
    return;
  }
  c_.packageToAlbum(c_.openAlbumIndex(), i);
}

void ShoeboxView::toggleShoebox() {
  if (isOpen()) {
    closeShoeboxView();
    return;
  }
  // Order matters: the background is shown first, then the close mark and every package are raised
  // above it, or the background could cover them.
  contents_->show();
  closeMark_->show();
  closeMark_->raise();
  // Walks the package indexes up to the highest one handed out, so every loaded package is shown
  // and raised.
  c_.packages().forEach(c_.highestPackageIndex(), [](int, Package* p) {
    p->show();
    p->raise();
  });
}

void ShoeboxView::closeShoeboxView() {
  contents_->hide();
  c_.packages().forEach(c_.highestPackageIndex(), [](int, Package* p) { p->hide(); });
  closeMark_->hide();
}

}  // namespace fotheron
