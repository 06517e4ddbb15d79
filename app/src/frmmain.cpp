/*
 * Builds the room's widgets, sets up the element arrays (each with a hidden template at index 0)
 * and runs the user's actions against the album database. load() reads packages and then albums
 * into their arrays, counting indices with Counter16, and hands each element to DragDrop. Opening
 * an album or turning a page clears albumPhotos_ and reloads the rows of that page from the
 * database. Presses, caption edits and transfers write to the database first or undo the screen
 * change when the write fails. unload() runs at most once and is called from closeEvent.
 */
#include "frmmain.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QWheelEvent>
#include "addtodatabase.h"
#include "albumonshelf.h"
#include "albumphoto.h"
#include "dragdrop.h"
#include "frmphoto.h"
#include "openalbum.h"
#include "package.h"
#include "packageplacement.h"
#include "picturelist.h"
#include "roomart.h"
#include "roomscale.h"
#include "shoebox.h"
#include "stage.h"

namespace fotheron {

namespace {

// Fills both the room and the Stage behind it.
const QColor kWall(0, 128, 128);

// The room: a teal wall behind everything. The wheel over the open album turns its pages, also
// where photos lie on it.
class Room : public QWidget {
 public:
  Room(QWidget* parent, std::function<void(QWheelEvent*)> onWheel) : QWidget(parent), onWheel_(std::move(onWheel)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kWall);
  }
  // wheelOverRoom ignores the event outside the open album, so Qt passes it on to the parent
  // widget.
  void wheelEvent(QWheelEvent* e) override { onWheel_(e); }

 private:
  std::function<void(QWheelEvent*)> onWheel_;
};

void Place(QWidget* w, const TwipsRect& r, int fontPixels = 0) { PlaceTw(w, r, fontPixels); }

// The file dialog's filter: every file, or JPEG, GIF or bitmap files.
const QString kNewAlbumFilter =
    QStringLiteral("All Files (*.*);;jpeg (*.jpg);;gif (*.gif);;bmp (*.bmp)");

// Adds one until Counter16::kMax is reached, then keeps the value, so wear never runs past the
// counter's limit.
int Bumped(int wear) { return wear < Counter16::kMax ? wear + 1 : wear; }

}  // namespace

FrmMain::FrmMain(AlbumDatabase* db, QWidget* parent)
    : QMainWindow(parent), db_(db), chooseFile_(&FrmMain::DefaultFileChooser) {
  setWindowTitle(QStringLiteral("The Fotheron"));
  buildRoom();
  // The timer is handed to the mover in load(), once all elements exist.
  movingTimer_ = new QTimer(this);
  dragDrop_ = new DragDrop(*this);
  // Opens at the room's design size; the user may resize or maximize it from there.
  resize(sizeHint());
}

FrmMain::~FrmMain() {
  // frmPhoto_ is a QPointer, so it is null once the photo window has been deleted.
  if (frmPhoto_) frmPhoto_->discard();
}

void FrmMain::buildRoom() {
  // Alt+F opens the menu, Ctrl+Q quits.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  exitAction_ = file->addAction(QStringLiteral("Exit"));
  exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(exitAction_);  // the shortcut works wherever the window has the keyboard
  connect(exitAction_, &QAction::triggered, this, &QWidget::close);

  // The stage is sized to the room's client area at scale 1.0, and the room takes the stage's size
  // hint.
  auto* stage = new Stage(this, ToPixels({0, 0, kClientWidth, kClientHeight}, 1.0).size(), kWall);
  room_ = new Room(stage, [this](QWheelEvent* e) { wheelOverRoom(e); });
  stage->setRoom(room_);
  room_->setGeometry(QRect(QPoint(0, 0), stage->sizeHint()));
  setCentralWidget(stage);

  bookShelf_ = new PaintedElement(art::Bookshelf, room_);
  bookShelf_->setTwipsGeometry({120, 0, 5655, 10455});

  // Element 0 of each array is its template: hidden, never stored.
  auto* albumTemplate = new AlbumOnShelf(room_);
  albumTemplate->setTwipsGeometry({720, 3840, 1455, 2415});
  // albums_.load(i) builds each new element from the template through this factory; packages do
  // the same, while photos use copyFrom.
  albums_ = ElementArray<AlbumOnShelf>(albumTemplate, [this](const AlbumOnShelf& t) {
    auto* e = new AlbumOnShelf(room_);
    e->copyPlaceFrom(t);
    return e;
  });

  cmdNewAlbum_ = new QPushButton(QStringLiteral("New Album"), room_);
  Place(cmdNewAlbum_, {600, 6480, 1575, 375}, 12);
  cmdNewAlbum_->setToolTip(QStringLiteral("Click here to add a new photo album"));
  connect(cmdNewAlbum_, &QPushButton::clicked, this, &FrmMain::newAlbum);

  command1_ = new QPushButton(QStringLiteral("Exit"), room_);
  Place(command1_, {3720, 6480, 1335, 375}, 12);
  command1_->setToolTip(QStringLiteral("Click here to close this program"));
  connect(command1_, &QPushButton::clicked, this, &QWidget::close);

  cmdAdd_ = new QPushButton(QStringLiteral("New Roll of Film"), room_);
  Place(cmdAdd_, {600, 6960, 1575, 375}, 12);
  cmdAdd_->setToolTip(QStringLiteral("Click here to add a new directory of photos"));
  connect(cmdAdd_, &QPushButton::clicked, this, &FrmMain::newRollOfFilmRequested);

  shoebox1_ = new Shoebox(room_);
  shoebox1_->setTwipsGeometry({600, 8640, 2775, 1095});
  connect(shoebox1_, &Element::clicked, this, &FrmMain::toggleShoebox);

  trashCan_ = new PaintedElement(art::TrashCan, room_);
  trashCan_->setTwipsGeometry({3840, 8160, 1380, 1545});
  trashCan_->setToolTip(QStringLiteral("Drop albums, packages and photos here to throw them away"));

  openAlbum1_ = new OpenAlbum(room_);
  openAlbum1_->setTwipsGeometry({5880, 120, 9255, 4935});
  openAlbum1_->setFocusPolicy(Qt::StrongFocus);
  openAlbum1_->hide();
  // The arrow keys turn pages like the corners do, where a corner is there to click.
  connect(openAlbum1_, &OpenAlbum::turnRequested, this, [this](int step) {
    // Each direction is taken only when its corner shows: left is hidden on page 1 and right on
    // the last page.
    if (step < 0 && leftCorner_->isVisible()) previousPage();
    if (step > 0 && rightCorner_->isVisible()) nextPage();
  });
  // Home and End go to the first and last spread, through the scroll bar like a drag of it.
  connect(openAlbum1_, &OpenAlbum::jumpRequested, this,
          [this](bool last) { pageScroll_->setValue(last ? pageScroll_->maximum() : pageScroll_->minimum()); });

  leftCorner_ = new PaintedElement([](QPainter& p, const QRectF& r) { art::PageCorner(p, r, true); }, room_);
  leftCorner_->setTwipsGeometry({6510, 4310, 345, 300});
  leftCorner_->setCursor(Qt::PointingHandCursor);
  leftCorner_->setToolTip(QStringLiteral("Previous page"));
  leftCorner_->hide();
  connect(leftCorner_, &Element::clicked, this, &FrmMain::previousPage);

  rightCorner_ = new PaintedElement([](QPainter& p, const QRectF& r) { art::PageCorner(p, r, false); }, room_);
  rightCorner_->setTwipsGeometry({14220, 4300, 345, 300});
  rightCorner_->setCursor(Qt::PointingHandCursor);
  rightCorner_->setToolTip(QStringLiteral("Next page"));
  rightCorner_->hide();
  connect(rightCorner_, &Element::clicked, this, &FrmMain::nextPage);

  close_ = new PaintedElement(art::CloseMark, room_);
  close_->setTwipsGeometry({14880, 240, 165, 180});
  close_->setCursor(Qt::PointingHandCursor);
  close_->setToolTip(QStringLiteral("Close the album"));
  close_->hide();
  connect(close_, &Element::clicked, this, &FrmMain::closeClicked);

  pageScroll_ = new QScrollBar(Qt::Horizontal, room_);
  Place(pageScroll_, {5880, 4800, 9255, 255});
  // Stays at 1..1 until openAlbum sets the range to the album's pages; a page step of 1 turns one
  // page per click.
  pageScroll_->setRange(1, 1);
  pageScroll_->setPageStep(1);
  pageScroll_->hide();
  connect(pageScroll_, &QScrollBar::valueChanged, this, &FrmMain::pageScrolled);

  auto* photoTemplate = new AlbumPhoto(room_);
  photoTemplate->setTwipsGeometry({12120, 4320, 1335, 1695});
  albumPhotos_ = ElementArray<AlbumPhoto>(photoTemplate, [this](const AlbumPhoto& t) {
    auto* e = new AlbumPhoto(room_);
    e->copyFrom(t);
    return e;
  });

  shoeboxContents_ = new PaintedElement(
      [](QPainter& p, const QRectF& r) {
        p.fillRect(r, QColor(0xe0, 0xe0, 0xe0));
        p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont f = p.font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawText(r.adjusted(8, 6, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Shoebox"));
      },
      room_);
  shoeboxContents_->setTwipsGeometry({5880, 5880, 9105, 4230});
  shoeboxContents_->hide();
  // A click anywhere on the panel closes the view, as the close mark does.
  connect(shoeboxContents_, &Element::clicked, this, &FrmMain::closeShoeboxView);

  shoeboxClose_ = new PaintedElement(art::CloseMark, room_);
  shoeboxClose_->setTwipsGeometry({14520, 6120, 165, 180});
  shoeboxClose_->setCursor(Qt::PointingHandCursor);
  shoeboxClose_->setToolTip(QStringLiteral("Close the shoebox"));
  shoeboxClose_->hide();
  connect(shoeboxClose_, &Element::clicked, this, &FrmMain::closeShoeboxView);

  auto* packageTemplate = new Package(room_);
  packageTemplate->setTwipsGeometry({8040, 6960, 1815, 2295});
  packages_ = ElementArray<Package>(packageTemplate, [this](const Package& t) {
    auto* e = new Package(room_);
    e->copyPlaceFrom(t);
    return e;
  });

  auto* looseTemplate = new AlbumPhoto(room_);
  looseTemplate->setTwipsGeometry({15000, 5280, 1335, 1695});
  loosePhotos_ = ElementArray<AlbumPhoto>(looseTemplate, [this](const AlbumPhoto& t) {
    auto* e = new AlbumPhoto(room_);
    e->copyFrom(t);
    return e;
  });

  lblTest_ = new QLabel(room_);
  Place(lblTest_, {6720, 3960, 8175, 1095});
  lblTest_->hide();

  // The status bar stays along the window's bottom edge whatever the window's size.
  status1_ = new QStatusBar(this);
  setStatusBar(status1_);
  status1_->setSizeGripEnabled(true);
  status1_->setStyleSheet(QStringLiteral("QStatusBar { background: #d8d8d0; border-top: 1px solid #a0a098; }"));
  statusPanel1_ = new QLabel(status1_);
  statusPanel1_->setContentsMargins(4, 0, 4, 0);
  status1_->addWidget(statusPanel1_, 1);

  new AddToDatabase(this);  // answers "New Roll of Film"
}

// ---- start-up and shutdown

AlbumOnShelf* FrmMain::loadAlbum(int i) {
  AlbumOnShelf* a = albums_.load(i);
  if (!a) return nullptr;
  connect(a, &AlbumOnShelf::changed, this, [this, i] {
    // The album is looked up by index when the signal arrives, so nothing is written if index i
    // has been unloaded since.
    if (AlbumOnShelf* e = albums_.at(i)) captionWritten(e, db_->updateAlbumCaption(i, e->caption()));
  });
  dragDrop_->wireAlbum(i, a);
  connect(a, &Element::doubleClicked, this, [this, i] { openAlbum(i); });
  return a;
}

Package* FrmMain::loadPackage(int i) {
  Package* p = packages_.load(i);
  if (!p) return nullptr;
  connect(p, &Package::changed, this, [this, i] {
    if (Package* e = packages_.at(i)) captionWritten(e, db_->updatePackageCaption(i, e->caption()));
  });
  dragDrop_->wirePackage(i, p);
  return p;
}

AlbumPhoto* FrmMain::loadAlbumPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.load(i);
  if (!p) return nullptr;
  dragDrop_->wireAlbumPhoto(i, p);
  connect(p, &Element::doubleClicked, this, [this, i] { showPhoto(i); });
  return p;
}

bool FrmMain::load() {
  // The counters and the error text start from zero, so the indices counted below come only from
  // this load.
  highestAlbumIndex_.set(0);
  highestPackageIndex_.set(0);
  albumPhotoCount_.set(0);
  loosePhotoCount_.set(0);
  loadError_.clear();
  if (!db_ || !db_->isOpen()) {
    loadError_ = QStringLiteral("the database is not open");
    return false;
  }

  auto failed = [this](const QString& what) {
    // An empty text means the database's own last error is the reason.
    loadError_ = what.isEmpty() ? db_->lastError() : what;
    return false;
  };

  std::vector<PackageRow> packages = db_->selectPackages();
  // The select calls return plain vectors, so a nonempty lastError is the only sign that a read
  // failed.
  if (!db_->lastError().isEmpty()) return failed(QString());
  int amount = 0;
  for (const PackageRow& row : packages) {
    // A row whose index the counter cannot take stops the whole load with an error.
    if (!highestPackageIndex_.countRow(row.index)) return failed(QStringLiteral("too many packages"));
    Package* p = loadPackage(row.index);
    if (!p) continue;  // an index used twice or below 1: the first row keeps the element
    p->raise();
    p->setCaption(row.caption);
    p->setWear(row.wear);
    // Packages stay hidden until toggleShoebox opens the shoebox view.
    p->hide();
    p->moveTw(row.x, row.y);
    for (const ShoeboxPhotoRow& photo : db_->selectShoeboxPhotos(row.index)) p->addPicture(photo.thumbnailPath);
    if (!db_->lastError().isEmpty()) return failed(QString());
    // Only packages that got an element are counted, so a skipped duplicate does not raise the
    // shoebox's amount.
    ++amount;
  }
  shoebox1_->setAmount(amount);

  std::vector<AlbumRow> albums = db_->selectAlbums();
  if (!db_->lastError().isEmpty()) return failed(QString());
  for (const AlbumRow& row : albums) {
    if (!highestAlbumIndex_.countRow(row.index)) return failed(QStringLiteral("too many albums"));
    AlbumOnShelf* a = loadAlbum(row.index);
    if (!a) continue;
    a->raise();
    a->show();
    a->setCoverPicture(row.coverPath);
    a->setCaption(row.caption);
    a->setWear(row.wear);
    a->setPages(row.pages);
    a->moveTw(row.x, row.y);
    a->setIndexValue(row.index);
    for (const QString& thumb : db_->selectAlbumThumbnails(row.index)) a->addPicture(thumb);
    if (!db_->lastError().isEmpty()) return failed(QString());
  }
  // Runs after every element exists and only when both tables loaded without error.
  dragDrop_->mover().initMoveTimer(movingTimer_, lblTest_);
  sayHowItRuns();
  return true;
}

void FrmMain::unload() {
  if (unloaded_) return;
  // The flag is set first, so a later closeEvent, and storePhotoCaption with its database writes,
  // do nothing once shutdown has begun.
  unloaded_ = true;
  // A caption typed in an open photo window is not stored at exit.
  if (frmPhoto_) frmPhoto_->discard();
  loosePhotos_.unloadAll();
  albumPhotos_.unloadAll();
  albums_.unloadAll();
  packages_.unloadAll();
  // The connection is closed only after every element has been unloaded.
  if (db_) db_->close();
}

void FrmMain::closeEvent(QCloseEvent* e) {
  unload();
  e->accept();
}

// ---- status bar

void FrmMain::setStatusText(const QString& text) { statusPanel1_->setText(text); }
QString FrmMain::statusText() const { return statusPanel1_->text(); }

void FrmMain::wheelOverRoom(QWheelEvent* e) {
  // Both the event position and the album's geometry are in room coordinates.
  if (!openAlbum1_->isVisible() || !openAlbum1_->geometry().contains(e->position().toPoint())) {
    e->ignore();
    return;
  }
  // One page for each notch; touchpads send smaller steps that add up.
  wheelTurn_ += e->angleDelta().y();
  for (; wheelTurn_ >= 120; wheelTurn_ -= 120) Q_EMIT openAlbum1_->turnRequested(-1);
  for (; wheelTurn_ <= -120; wheelTurn_ += 120) Q_EMIT openAlbum1_->turnRequested(1);
  e->accept();
}

void FrmMain::reportDbError() { setStatusText(QStringLiteral("Database error: ") + db_->lastError()); }

// What the user must know from the start: changes that will not be kept, slide shows that run
// without the dictionary component.
void FrmMain::sayHowItRuns() {
  QStringList notes;
  if (db_->isReadOnly()) notes << QStringLiteral("The album database is read-only: changes will not be kept.");
  QString why;
  if (!PictureList::dictionaryAvailable(&why))
    notes << QStringLiteral("The dictionary component is not registered (run orin-regsvr on liborindict.so): "
                            "slide shows use a list of their own.");
  // The notes are joined with spaces into one status text; with neither note, the status bar is
  // left as it is.
  if (!notes.isEmpty()) setStatusText(notes.join(QLatin1Char(' ')));
}

// A caption the database did not take goes back to the stored one, so the box never shows
// text that is not kept.
template <class E>
void FrmMain::captionWritten(E* e, bool ok) {
  if (ok) {
    e->captionStored();
    return;
  }
  reportDbError();
  // If the user types "Beach" and the update fails, the status bar shows the error and the box
  // goes back to the stored caption.
  e->setCaption(e->storedCaption());
}

// ---- new album and captions

QString FrmMain::DefaultFileChooser(QWidget* parent, const QString& title, const QString& filter) {
  // An empty directory lets the dialog choose where to start.
  return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

void FrmMain::newAlbum() {
  const QString file = chooseFile_(this, QStringLiteral("Select new photos or directory"), kNewAlbumFilter);
  // stamp_ is renewed on every call, cancelled ones too; its text becomes the new album's caption.
  stamp_ = Stamp::now();
  if (file.isEmpty()) return;
  // peekNext does not move the counter. The counter is set only after the database takes the row,
  // so a failed insert leaves the number free.
  std::optional<int> n = highestAlbumIndex_.peekNext();
  if (!n) {
    setStatusText(QStringLiteral("No new album: the shelf has no album number left (32767 in use)."));
    return;
  }
  AlbumOnShelf* templ = albums_.templ();
  AlbumRow row;
  row.index = *n;
  row.caption = stamp_.text();
  row.coverPath = file;
  row.wear = 0;
  row.pages = 1;
  // A new album starts at the template's place on the shelf.
  row.x = templ->leftTw();
  row.y = templ->topTw();
  if (!db_->addAlbum(row)) {
    reportDbError();
    return;
  }
  highestAlbumIndex_.set(*n);
  AlbumOnShelf* a = loadAlbum(*n);
  if (!a) return;
  a->raise();
  a->setPages(1);
  a->show();
  a->setCoverPicture(file);
  a->setCaption(row.caption);
  a->setIndexValue(*n);
}

// ---- presses and wear

void FrmMain::albumMouseDown(int i, int, double, double) {
  AlbumOnShelf* a = albums_.at(i);
  if (!a) return;
  a->raise();
  // The old wear is kept so a failed write can restore it. For example, wear 5 becomes 6, and if
  // the update fails it goes back to 5.
  const int was = a->wear();
  a->setWear(Bumped(was));
  if (!db_->updateAlbumWear(i, a->wear())) {
    a->setWear(was);
    reportDbError();
  }
}

void FrmMain::packageMouseDown(int i, int, double, double) {
  Package* p = packages_.at(i);
  if (!p) return;
  p->raise();
  const int was = p->wear();
  p->setWear(Bumped(was));
  if (!db_->updatePackageWear(i, p->wear())) {
    p->setWear(was);
    reportDbError();
  }
}

void FrmMain::albumPhotoMouseDown(int i, int, double, double) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return;
  p->raise();
  const int was = p->wear();
  p->setWear(Bumped(was));
  // Photos are stored by placement id, not by element index, because albumPhotos_ indices are
  // reused on every page.
  if (!db_->updatePhotoWear(p->placementId(), p->wear())) {
    p->setWear(was);
    reportDbError();
  }
}

// ---- open album and pages

void FrmMain::openAlbum(int i) {
  AlbumOnShelf* a = albums_.at(i);
  if (!a) return;
  // Closing the other album first clears its page and puts it back on the shelf.
  if (openAlbum1_->isVisible()) {
    clearPage();
    closeAlbum();
  }
  openAlbum1_->setCoverPicture(a->coverPicture());
  openAlbum1_->setPages(a->pages());
  currentPage_ = 1;
  openAlbumIndex_ = i;
  openAlbum1_->setCurrentPage(1);
  showPage(i, 1);
  openAlbum1_->show();
  // The panel lies under the photos of its page.
  openAlbum1_->stackUnder(albumPhotos_.templ());
  setCorners();
  close_->show();
  close_->raise();
  {
    // Without the blocker, setting the range and value would run pageScrolled and load page 1 a
    // second time.
    QSignalBlocker block(pageScroll_);
    pageScroll_->setRange(1, qMax(1, openAlbum1_->pages()));
    pageScroll_->setValue(1);
  }
  // The scroll bar lies on the panel's lower edge, over it.
  pageScroll_->show();
  pageScroll_->raise();
  // The album leaves the shelf while it is open; closeAlbum shows it again.
  a->hide();
  // The keyboard goes to the album, away from any caption box that had it.
  openAlbum1_->setFocus();
}

void FrmMain::setCorners() {
  // With one page both corners hide. With a stored count of 0, the right corner shows because 1 !=
  // 0.
  leftCorner_->setVisible(openAlbum1_->currentPage() != 1);
  rightCorner_->setVisible(openAlbum1_->currentPage() != openAlbum1_->pages());
  leftCorner_->raise();
  rightCorner_->raise();
}

void FrmMain::previousPage() {
  // Stops at page 1. The scroll bar value is moved by one as well, within its own range.
  currentPage_ = qMax(1, currentPage_ - 1);
  openAlbum1_->setCurrentPage(currentPage_);
  setCorners();
  {
    // The scroll bar follows without turning the page a second time.
    QSignalBlocker block(pageScroll_);
    pageScroll_->setValue(pageScroll_->value() - 1);
  }
  openAlbum1_->setFocus();
  // The old page's photos are unloaded first, so the new page numbers its elements again from the
  // start of albumPhotos_.
  clearPage();
  showPage(openAlbumIndex_, currentPage_);
}

void FrmMain::nextPage() {
  // A page count of 0 read from the database still leaves page 1 as the first.
  currentPage_ = qMax(1, qMin(openAlbum1_->pages(), currentPage_ + 1));
  openAlbum1_->setCurrentPage(currentPage_);
  setCorners();
  {
    QSignalBlocker block(pageScroll_);
    pageScroll_->setValue(pageScroll_->value() + 1);
  }
  openAlbum1_->setFocus();
  clearPage();
  showPage(openAlbumIndex_, currentPage_);
}

void FrmMain::pageScrolled(int value) {
  // A value of 0 is taken as page 1.
  currentPage_ = value == 0 ? 1 : value;
  openAlbum1_->setCurrentPage(currentPage_);
  setCorners();
  clearPage();
  showPage(openAlbumIndex_, currentPage_);
  openAlbum1_->setFocus();
}

void FrmMain::closeClicked() {
  clearPage();
  closeAlbum();
  // closeAlbum alone leaves the scroll bar visible; hiding it here ends the open album view.
  pageScroll_->hide();
}

void FrmMain::showPage(int albumIndex, int page) {
  std::vector<PhotoRow> rows = db_->selectPagePhotos(albumIndex, page);
  // A read error is reported, but any rows that came back are still shown.
  if (!db_->lastError().isEmpty()) reportDbError();
  for (const PhotoRow& row : rows) {
    // Each photo takes the next free index. The counter is set only after the element has loaded,
    // and rows beyond what the counter or the array can take are not shown.
    std::optional<int> n = albumPhotoCount_.peekNext();
    if (!n) break;
    AlbumPhoto* p = loadAlbumPhoto(*n);
    if (!p) break;
    albumPhotoCount_.set(*n);
    p->moveTw(row.x, row.y);
    p->setWear(row.wear);
    p->setThumbnailPath(row.thumbnailPath);
    p->setPath(row.path);
    p->setCaption(row.caption);
    p->setToolTipText(row.caption);
    p->setPlacementId(row.id);
    p->show();
    p->raise();
  }
  // Keeps the scroll bar above the photos that were just raised.
  pageScroll_->raise();
}

void FrmMain::clearPage() {
  // Photo elements are unloaded from the highest index down, and the count goes back to 0 for the
  // next page.
  albumPhotos_.forEachDown(albumPhotoCount_.value(), [this](int i, AlbumPhoto*) { albumPhotos_.unload(i); });
  albumPhotoCount_.set(0);
}

void FrmMain::closeAlbum() {
  clearPage();
  openAlbum1_->hide();
  leftCorner_->hide();
  rightCorner_->hide();
  close_->hide();
  // at() gives null when the open album's index is no longer loaded; then nothing is shown.
  if (AlbumOnShelf* a = albums_.at(openAlbumIndex_)) a->show();
}

// ---- shoebox

void FrmMain::toggleShoebox() {
  if (shoeboxContents_->isVisible()) {
    closeShoeboxView();
    return;
  }
  shoeboxContents_->show();
  shoeboxClose_->show();
  shoeboxClose_->raise();
  // Each package up to the highest package index is shown and raised above the panel.
  packages_.forEach(highestPackageIndex_.value(), [](int, Package* p) {
    p->show();
    p->raise();
  });
}

void FrmMain::closeShoeboxView() {
  shoeboxContents_->hide();
  packages_.forEach(highestPackageIndex_.value(), [](int, Package* p) { p->hide(); });
  shoeboxClose_->hide();
}

bool FrmMain::packageToAlbum(int a, int b) {
  AlbumOnShelf* album = albums_.at(a);
  Package* package = packages_.at(b);
  if (!album || !package) return false;
  std::vector<ShoeboxPhotoRow> rows = db_->selectShoeboxPhotos(b);
  // The plan gives the album's new page count and a page and position for each photo. It is
  // checked against the counter's limit before anything is written.
  PackagePlan plan = PlanPackageIntoAlbum(album->pages(), static_cast<int>(rows.size()));
  if (plan.pages > Counter16::kMax) {
    setStatusText(QStringLiteral("The album cannot hold more pages."));
    return false;
  }
  // The whole transfer lands at once: a failure part way leaves album and package as they were.
  if (!db_->begin()) {
    reportDbError();
    return false;
  }
  bool ok = true;
  for (size_t k = 0; ok && k < rows.size(); ++k) {
    const ShoeboxPhotoRow& r = rows[k];
    PhotoRow photo;
    photo.path = r.path;
    photo.albumIndex = a;
    // Every moved photo takes the package's caption as its own.
    photo.caption = package->caption();
    // A null date is stored as an empty text rather than as null.
    photo.date = r.date.isNull() ? QStringLiteral("") : r.date;
    photo.wear = r.wear;
    photo.thumbnailPath = r.thumbnailPath;
    photo.page = plan.places[k].page;
    photo.x = plan.places[k].x;
    photo.y = plan.places[k].y;
    // addPhoto gives no value on failure, and the loop stops at the first failed row.
    ok = db_->addPhoto(photo).has_value();
  }
  // The && chain stops at the first step that fails, and the deletes and the page update run only
  // when every insert succeeded.
  ok = ok && db_->deleteShoeboxPhotos(b) && db_->deletePackage(b) && db_->updateAlbumPages(a, plan.pages);
  if (!ok || !db_->commit()) {
    QString err = db_->lastError();
    db_->rollback();
    setStatusText(QStringLiteral("Database error: ") + err);
    return false;
  }
  // The screen changes only after the commit has succeeded.
  for (const ShoeboxPhotoRow& r : rows) album->addPicture(r.thumbnailPath);
  album->setPages(plan.pages);
  packages_.unload(b);
  shoebox1_->setAmount(shoebox1_->amount() - 1);
  return true;
}

// ---- photo window

FrmPhoto* FrmMain::frmPhoto() const { return frmPhoto_.data(); }

void FrmMain::showPhoto(int i) {
  AlbumPhoto* p = albumPhotos_.at(i);
  if (!p) return;
  shownPhotoIndex_ = i;
  // The photo window is created on first use; if it has been deleted, the QPointer is null and a
  // new one is made.
  if (!frmPhoto_) {
    frmPhoto_ = new FrmPhoto(this);
    connect(frmPhoto_, &FrmPhoto::captionToStore, this, &FrmMain::storePhotoCaption);
  }
  frmPhoto_->showPhoto(p->placementId(), p->path(), p->caption());
}

void FrmMain::storePhotoCaption(int64_t placementId, const QString& caption) {
  // Placement id 0 stands for no stored placement; nothing is written for it, nor after unload.
  if (unloaded_ || placementId == 0) return;
  if (!db_->updatePhotoCaption(placementId, caption)) {
    reportDbError();
    return;
  }
  // The element that shows this photo now, if its page is still shown.
  albumPhotos_.forEach(albumPhotoCount_.value(), [&](int, AlbumPhoto* p) {
    if (p->placementId() == placementId) p->setCaption(caption);
  });
}

}  // namespace fotheron
