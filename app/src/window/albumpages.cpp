#include "window/albumpages.h"

#include <QScrollBar>
#include <QWheelEvent>
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"

namespace fotheron {

AlbumPages::AlbumPages(PhotoCollection& collection, const Widgets& widgets, QObject* parent)
    : QObject(parent), c_(collection), w_(widgets) {
  // The arrow keys turn pages like the corners do, where a corner is there to click.
  connect(w_.panel, &OpenAlbum::turnRequested, this, [this](int step) {
    if (step < 0 && w_.leftCorner->isVisible()) previousPage();
    if (step > 0 && w_.rightCorner->isVisible()) nextPage();
  });
  // Home and End go to the first and last spread, through the scroll bar like a drag of it.
  connect(w_.panel, &OpenAlbum::jumpRequested, this,
          [this](bool last) { w_.pageScroll->setValue(last ? w_.pageScroll->maximum() : w_.pageScroll->minimum()); });
  connect(w_.leftCorner, &Element::clicked, this, &AlbumPages::previousPage);
  connect(w_.rightCorner, &Element::clicked, this, &AlbumPages::nextPage);
  connect(w_.closeMark, &Element::clicked, this, &AlbumPages::closeClicked);
  connect(w_.pageScroll, &QScrollBar::valueChanged, this, &AlbumPages::pageScrolled);
  connect(&c_, &PhotoCollection::albumPagesChanged, this, &AlbumPages::pagesChanged);
}

void AlbumPages::pagesChanged(int albumIndex, int pages) {
  if (!c_.albumOpen() || albumIndex != c_.openAlbumIndex() || !w_.panel->isVisible()) return;
  w_.panel->setPages(pages);
  {
    QSignalBlocker block(w_.pageScroll);
    w_.pageScroll->setRange(1, qMax(1, pages));
  }
  setCorners();
  showTurnedPage(c_.currentPage());
}

void AlbumPages::openAlbum(int i) {
  AlbumOnShelf* a = c_.albums().at(i);
  if (!a) return;
  if (w_.panel->isVisible()) closeAlbum();
  w_.panel->setCoverPicture(a->coverPicture());
  w_.panel->setPages(a->pages());
  c_.openAt(i);
  w_.panel->setCurrentPage(1);
  c_.showPage(i, 1);
  w_.pageScroll->raise();
  w_.panel->show();
  // The panel lies under the photos of its page.
  w_.panel->stackUnder(c_.albumPhotos().templ());
  setCorners();
  w_.closeMark->show();
  w_.closeMark->raise();
  {
    QSignalBlocker block(w_.pageScroll);
    w_.pageScroll->setRange(1, qMax(1, w_.panel->pages()));
    w_.pageScroll->setValue(1);
  }
  // The scroll bar lies on the panel's lower edge, over it.
  w_.pageScroll->show();
  w_.pageScroll->raise();
  a->hide();
  // The keyboard goes to the album, away from any caption box that had it.
  w_.panel->setFocus();
}

void AlbumPages::setCorners() {
  w_.leftCorner->setVisible(w_.panel->currentPage() != 1);
  w_.rightCorner->setVisible(w_.panel->currentPage() != w_.panel->pages());
  w_.leftCorner->raise();
  w_.rightCorner->raise();
}

void AlbumPages::showTurnedPage(int page) {
  c_.turnTo(page);
  w_.pageScroll->raise();
}

void AlbumPages::previousPage() {
  const int page = qMax(1, c_.currentPage() - 1);
  w_.panel->setCurrentPage(page);
  setCorners();
  {
    // The scroll bar follows without turning the page a second time.
    QSignalBlocker block(w_.pageScroll);
    w_.pageScroll->setValue(w_.pageScroll->value() - 1);
  }
  w_.panel->setFocus();
  showTurnedPage(page);
}

void AlbumPages::nextPage() {
  // A page count of 0 read from the database still leaves page 1 as the first.
  const int page = qMax(1, qMin(w_.panel->pages(), c_.currentPage() + 1));
  w_.panel->setCurrentPage(page);
  setCorners();
  {
    QSignalBlocker block(w_.pageScroll);
    w_.pageScroll->setValue(w_.pageScroll->value() + 1);
  }
  w_.panel->setFocus();
  showTurnedPage(page);
}

void AlbumPages::pageScrolled(int value) {
  const int page = value == 0 ? 1 : value;
  w_.panel->setCurrentPage(page);
  setCorners();
  showTurnedPage(page);
  w_.panel->setFocus();
}

void AlbumPages::closeClicked() {
  closeAlbum();
  w_.pageScroll->hide();
}

void AlbumPages::closeAlbum() {
  c_.closeAlbum();
  w_.panel->hide();
  w_.leftCorner->hide();
  w_.rightCorner->hide();
  w_.closeMark->hide();
  if (AlbumOnShelf* a = c_.albums().at(c_.openAlbumIndex())) a->show();
}

void AlbumPages::wheelOverRoom(QWheelEvent* e) {
  if (!w_.panel->isVisible() || !w_.panel->geometry().contains(e->position().toPoint())) {
    e->ignore();
    return;
  }
  // One page for each notch; touchpads send smaller steps that add up.
  wheelTurn_ += e->angleDelta().y();
  for (; wheelTurn_ >= 120; wheelTurn_ -= 120) Q_EMIT w_.panel->turnRequested(-1);
  for (; wheelTurn_ <= -120; wheelTurn_ += 120) Q_EMIT w_.panel->turnRequested(1);
  e->accept();
}

}  // namespace fotheron
