/*
 * Opens album photos in one photo window and moves through each photo's album in reading order. A
 * double click or activation of a loaded album photo goes through showPhoto to showPlacement. On
 * first use, showPlacement creates the FrmPhoto and wires its caption, step and jump signals back
 * here; it also records which element of the shown page holds the photo and has the window decode
 * the neighbouring photos. Both step and jump end in moveTo, which stores the current caption
 * before it reads the album order again. A slide-show button that follows the open album panel,
 * and F5, show the open album's photos, closing any earlier slide show.
 */
#include "viewer/photoviewer.h"

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include "collection/albumorder.h"
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/roomscale.h"
#include "viewer/albumslideshow.h"
#include "viewer/frmphoto.h"
#include "viewer/photoview.h"

namespace fotheron {

namespace {

// Shows and hides a widget with another one.
class FollowVisibility : public QObject {
 public:
  // Parented to the follower, so the filter is deleted with it; only the leader's show and hide
  // events are watched.
  FollowVisibility(QWidget* leader, QWidget* follower) : QObject(follower), follower_(follower) {
    leader->installEventFilter(this);
    follower->setVisible(leader->isVisible());
  }
  bool eventFilter(QObject*, QEvent* e) override {
    // Raising puts the follower back above widgets stacked over it while the leader was hidden.
    if (e->type() == QEvent::Show) follower_->show(), follower_->raise();
    if (e->type() == QEvent::Hide) follower_->hide();
    // False lets the leader go on to handle its own show and hide.
    return false;
  }

 private:
  QWidget* follower_;
};

}  // namespace

PhotoViewer::PhotoViewer(PhotoCollection& collection, QWidget* windowParent, QObject* parent)
    : QObject(parent), c_(collection), windowParent_(windowParent) {
  // Each element keeps the slot index it was loaded at, and showPhoto looks that slot up only when
  // it is clicked.
  connect(&c_, &PhotoCollection::albumPhotoLoaded, this, [this](int i, AlbumPhoto* p) {
    connect(p, &Element::doubleClicked, this, [this, i] { showPhoto(i); });
    connect(p, &Element::activated, this, [this, i] { showPhoto(i); });
  });
}

FrmPhoto* PhotoViewer::frmPhoto() const { return frmPhoto_.data(); }
AlbumSlideShow* PhotoViewer::albumSlideShow() const { return slideShow_.data(); }

void PhotoViewer::showPhoto(int i) {
  AlbumPhoto* p = c_.albumPhotos().at(i);
  // An empty slot at index i shows nothing.
  if (!p) return;
  showPlacement(p->placementId(), p->path(), p->caption());
}

void PhotoViewer::showPlacement(int64_t id, const QString& path, const QString& caption) {
  if (!frmPhoto_) {
    frmPhoto_ = new FrmPhoto(windowParent_);
    connect(frmPhoto_, &FrmPhoto::captionToStore, &c_, &PhotoCollection::storePhotoCaption);
    connect(frmPhoto_, &FrmPhoto::stepRequested, this, &PhotoViewer::step);
    connect(frmPhoto_, &FrmPhoto::jumpRequested, this, &PhotoViewer::jump);
    // A closed window is deleted later: the next photo gets a new one.
    connect(frmPhoto_, &FrmPhoto::closing, this, [this] { frmPhoto_ = nullptr; });
  }
  // The element of the shown page that holds this placement, if its page is shown.
  shownPhotoIndex_ = 0;
  // If no element of the shown page holds the placement, shownPhotoIndex_ stays 0; if several do,
  // the last one wins.
  c_.albumPhotos().forEach(c_.albumPhotoCount(), [&](int i, AlbumPhoto* p) {
    if (p->placementId() == id) shownPhotoIndex_ = i;
  });
  frmPhoto_->showPhoto(id, path, caption);
  decodeNeighbours(id);
}

// The photos before and after in the album's order are decoded while this one is looked at, so
// that a step shows the next one at once.
void PhotoViewer::decodeNeighbours(int64_t id) {
  AlbumDatabase* db = c_.database();
  std::optional<int> album = db ? db->photoAlbumIndex(id) : std::nullopt;
  if (!album) return;
  // The next photo is queued before the previous one: with ids 5, 8, 9 in order and id 8 shown,
  // the paths are those of 9 then 5. An id not found in the order gives an empty list.
  const std::vector<PhotoRow> order = AlbumReadingOrder(*db, *album, albumPages(*album));
  QStringList paths;
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k].id != id) continue;
    if (k + 1 < order.size()) paths << order[k + 1].path;
    if (k > 0) paths << order[k - 1].path;
    break;
  }
  frmPhoto_->photoView()->decodeAhead(paths);
}

int PhotoViewer::albumPages(int albumIndex) {
  AlbumOnShelf* a = c_.albums().at(albumIndex);
  return a ? a->pages() : 1;
}

void PhotoViewer::step(int step) {
  if (!frmPhoto_) return;
  AlbumDatabase* db = c_.database();
  const int64_t id = frmPhoto_->placementId();
  std::optional<int> album = db->photoAlbumIndex(id);
  if (!album) return;
  const std::vector<PhotoRow> order = AlbumReadingOrder(*db, *album, albumPages(*album));
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k].id != id) continue;
    // Signed arithmetic keeps a step before the first photo negative: with k 0 and step -1, next
    // is -1 and nothing moves. Past either end, the window stays on the same photo.
    const long next = static_cast<long>(k) + step;
    if (next >= 0 && next < static_cast<long>(order.size())) moveTo(static_cast<int>(next), false);
    return;
  }
}

// False gives index 0, the first photo; true makes moveTo take the last one.
void PhotoViewer::jump(bool last) { moveTo(0, last); }

void PhotoViewer::moveTo(int k, bool fromEnd) {
  if (!frmPhoto_) return;
  AlbumDatabase* db = c_.database();
  const int64_t id = frmPhoto_->placementId();
  std::optional<int> album = db->photoAlbumIndex(id);
  if (!album) return;
  // Leaving a photo closes it: its caption is stored before the next one is read.
  c_.storePhotoCaption(id, frmPhoto_->captionBox()->text());
  const std::vector<PhotoRow> order = AlbumReadingOrder(*db, *album, albumPages(*album));
  if (order.empty()) return;
  // A k beyond the end is clamped to the last index; fromEnd ignores k.
  const PhotoRow& row = order[fromEnd ? order.size() - 1 : std::min<size_t>(k, order.size() - 1)];
  // The caption is stored even when the target is the photo already shown, but that photo is not
  // reloaded.
  if (row.id == id) return;
  showPlacement(row.id, row.path, row.caption);
}

void PhotoViewer::closeForQuit() {
  if (frmPhoto_) frmPhoto_->close();
  if (slideShow_) slideShow_->close();
}

void PhotoViewer::discard() {
  if (frmPhoto_) frmPhoto_->discard();
  if (slideShow_) slideShow_->close();
}

void PhotoViewer::addSlideShowCommand(QWidget* room, OpenAlbum* panel) {
  slideShowButton_ = new QPushButton(QStringLiteral("Slide Show"), room);
  PlaceTw(slideShowButton_, {13635, 5100, 1500, 345}, 12);
  slideShowButton_->setToolTip(QStringLiteral("Show the open album's photos full screen (F5)"));
  // Clicking the button leaves keyboard focus where it was, such as on the open album.
  slideShowButton_->setFocusPolicy(Qt::NoFocus);
  new FollowVisibility(panel, slideShowButton_);
  connect(slideShowButton_, &QPushButton::clicked, this, &PhotoViewer::startAlbumSlideShow);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), windowParent_);
  connect(f5, &QShortcut::activated, this, &PhotoViewer::startAlbumSlideShow);
}

AlbumSlideShow* PhotoViewer::startAlbumSlideShow() {
  if (!c_.albumOpen()) return nullptr;
  const int album = c_.openAlbumIndex();
  QStringList paths;
  for (const PhotoRow& row : AlbumReadingOrder(*c_.database(), album, albumPages(album))) paths << row.path;
  if (paths.isEmpty()) return nullptr;
  // Only one slide show runs at a time: the earlier one is closed before the new one replaces it.
  if (slideShow_) slideShow_->close();
  slideShow_ = new AlbumSlideShow(paths, windowParent_);
  slideShow_->start();
  return slideShow_;
}

}  // namespace fotheron
