#include "window/frmmain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QWheelEvent>
#include "collection/albumdatabase.h"
#include "collection/photocollection.h"
#include "elements/albumonshelf.h"
#include "elements/albumphoto.h"
#include "elements/openalbum.h"
#include "elements/package.h"
#include "elements/picturelist.h"
#include "elements/roomart.h"
#include "elements/roomscale.h"
#include "elements/shoebox.h"
#include "viewer/photoviewer.h"
#include "window/addtodatabase.h"
#include "window/albumpages.h"
#include "window/dragdrop.h"
#include "window/shelf.h"
#include "window/shoeboxview.h"
#include "window/stage.h"

namespace fotheron {

namespace {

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
  void wheelEvent(QWheelEvent* e) override { onWheel_(e); }

 private:
  std::function<void(QWheelEvent*)> onWheel_;
};

void Place(QWidget* w, const TwipsRect& r, int fontPixels = 0) { PlaceTw(w, r, fontPixels); }

}  // namespace

FrmMain::FrmMain(AlbumDatabase* db, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("The Fotheron"));
  buildRoom(db);
  movingTimer_ = new QTimer(this);
  // Opens at the room's design size; the user may resize or maximize it from there.
  resize(sizeHint());
}

FrmMain::~FrmMain() { photoViewer_->discard(); }

void FrmMain::buildRoom(AlbumDatabase* db) {
  // Alt+F opens the menu, Ctrl+Q quits.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  exitAction_ = file->addAction(QStringLiteral("Exit"));
  exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(exitAction_);
  // Ctrl+Q quits from the photo window and the slide show too, not only from this window.
  exitAction_->setShortcutContext(Qt::ApplicationShortcut);
  connect(exitAction_, &QAction::triggered, this, &QWidget::close);

  auto* stage = new Stage(this, ToPixels({0, 0, kClientWidth, kClientHeight}, 1.0).size(), kWall);
  room_ = new Room(stage, [this](QWheelEvent* e) { albumPages_->wheelOverRoom(e); });
  stage->setRoom(room_);
  room_->setGeometry(QRect(QPoint(0, 0), stage->sizeHint()));
  setCentralWidget(stage);

  bookShelf_ = new PaintedElement(art::Bookshelf, room_);
  bookShelf_->setTwipsGeometry({120, 0, 5655, 10455});

  // Element 0 of each array is its template: hidden, never stored.
  auto* albumTemplate = new AlbumOnShelf(room_);
  albumTemplate->setTwipsGeometry({720, 3840, 1455, 2415});

  cmdNewAlbum_ = new QPushButton(QStringLiteral("New Album"), room_);
  Place(cmdNewAlbum_, {600, 6480, 1575, 375}, 12);
  cmdNewAlbum_->setToolTip(QStringLiteral("Click here to add a new photo album"));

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

  trashCan_ = new PaintedElement(art::TrashCan, room_);
  trashCan_->setTwipsGeometry({3840, 8160, 1380, 1545});
  trashCan_->setToolTip(QStringLiteral("Drop albums, packages and photos here to throw them away"));

  openAlbum1_ = new OpenAlbum(room_);
  openAlbum1_->setTwipsGeometry({5880, 120, 9255, 4935});
  openAlbum1_->setFocusPolicy(Qt::StrongFocus);
  openAlbum1_->hide();

  leftCorner_ = new PaintedElement([](QPainter& p, const QRectF& r) { art::PageCorner(p, r, true); }, room_);
  leftCorner_->setTwipsGeometry({6510, 4310, 345, 300});
  leftCorner_->setCursor(Qt::PointingHandCursor);
  leftCorner_->setToolTip(QStringLiteral("Previous page"));
  leftCorner_->hide();

  rightCorner_ = new PaintedElement([](QPainter& p, const QRectF& r) { art::PageCorner(p, r, false); }, room_);
  rightCorner_->setTwipsGeometry({14220, 4300, 345, 300});
  rightCorner_->setCursor(Qt::PointingHandCursor);
  rightCorner_->setToolTip(QStringLiteral("Next page"));
  rightCorner_->hide();

  close_ = new PaintedElement(art::CloseMark, room_);
  close_->setTwipsGeometry({14880, 240, 165, 180});
  close_->setCursor(Qt::PointingHandCursor);
  close_->setToolTip(QStringLiteral("Close the album"));
  close_->hide();

  pageScroll_ = new QScrollBar(Qt::Horizontal, room_);
  Place(pageScroll_, {5880, 4800, 9255, 255});
  pageScroll_->setRange(1, 1);
  pageScroll_->setPageStep(1);
  pageScroll_->hide();

  auto* photoTemplate = new AlbumPhoto(room_);
  photoTemplate->setTwipsGeometry({12120, 4320, 1335, 1695});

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

  shoeboxClose_ = new PaintedElement(art::CloseMark, room_);
  shoeboxClose_->setTwipsGeometry({14520, 6120, 165, 180});
  shoeboxClose_->setCursor(Qt::PointingHandCursor);
  shoeboxClose_->setToolTip(QStringLiteral("Close the shoebox"));
  shoeboxClose_->hide();

  auto* packageTemplate = new Package(room_);
  packageTemplate->setTwipsGeometry({8040, 6960, 1815, 2295});

  auto* looseTemplate = new AlbumPhoto(room_);
  looseTemplate->setTwipsGeometry({15000, 5280, 1335, 1695});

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
  // The bar is as tall from the start as it gets with text and the import's progress bar in it,
  // so the room never shrinks when they first show.
  statusPanel1_->setMinimumHeight(qMax(statusPanel1_->fontMetrics().height(), QProgressBar().sizeHint().height()));
  status1_->addWidget(statusPanel1_, 1);

  // The pieces, each reaching the collection through its public members.
  collection_ = new PhotoCollection(db, {albumTemplate, packageTemplate, photoTemplate, looseTemplate}, this);
  connect(collection_, &PhotoCollection::told, this, &FrmMain::setStatusText);
  collection_->setBounds({0, 0, kClientWidth, kClientHeight}, openAlbum1_->twipsGeometry());
  // Edit > Undo (Ctrl+Z) writes back what the last drops on the trash can threw away.
  undoAction_ = menuBar()->addMenu(QStringLiteral("&Edit"))->addAction(QStringLiteral("Undo"));
  undoAction_->setShortcut(QKeySequence::Undo);
  undoAction_->setEnabled(false);
  addAction(undoAction_);
  connect(undoAction_, &QAction::triggered, collection_, &PhotoCollection::undoThrow);
  connect(collection_, &PhotoCollection::undoAvailableChanged, undoAction_, &QAction::setEnabled);
  shelf_ = new Shelf(*collection_, this, this);
  albumPages_ = new AlbumPages(*collection_, {openAlbum1_, leftCorner_, rightCorner_, close_, pageScroll_}, this);
  shoeboxView_ = new ShoeboxView(*collection_, shoebox1_, shoeboxContents_, shoeboxClose_, this);
  photoViewer_ = new PhotoViewer(*collection_, this, this);
  photoViewer_->addSlideShowCommand(room_, openAlbum1_);
  dragDrop_ = new DragDrop(*collection_, trashCan_, openAlbum1_, this);
  connect(cmdNewAlbum_, &QPushButton::clicked, shelf_, &Shelf::newAlbum);
  // Ctrl+B opens and closes the shoebox from anywhere in the window.
  auto* shoeboxKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
  connect(shoeboxKey, &QShortcut::activated, shoeboxView_, &ShoeboxView::toggleShoebox);
  connect(shelf_, &Shelf::openRequested, albumPages_, &AlbumPages::openAlbum);
  new AddToDatabase(this, *collection_);  // answers "New Roll of Film"
}

// ---- start-up and shutdown

bool FrmMain::load() {
  if (!collection_->load()) return false;
  dragDrop_->mover().initMoveTimer(movingTimer_, lblTest_);
  sayHowItRuns();
  return true;
}

QString FrmMain::loadError() const { return collection_->loadError(); }

void FrmMain::unload() {
  if (unloaded_) return;
  unloaded_ = true;
  // A caption typed in an open photo window is stored before the connection closes; those of
  // albums and packages are stored as they are typed.
  photoViewer_->closeForQuit();
  collection_->unload();
}

void FrmMain::closeEvent(QCloseEvent* e) {
  unload();
  e->accept();
}

// ---- status bar

void FrmMain::setStatusText(const QString& text) {
  statusPanel1_->setText(text);
  statusSince_.start();
}

void FrmMain::setWorkingText(const QString& text) {
  constexpr qint64 kStatusHoldMs = 3000;
  if (statusSince_.isValid() && !statusSince_.hasExpired(kStatusHoldMs)) return;
  statusPanel1_->setText(text);
}
QString FrmMain::statusText() const { return statusPanel1_->text(); }

// What the user must know from the start: changes that will not be kept, slide shows that run
// without the dictionary component.
void FrmMain::sayHowItRuns() {
  QStringList notes;
  if (collection_->database()->isReadOnly()) notes << QStringLiteral("The album database is read-only: changes will not be kept.");
  QString why;
  if (!PictureList::dictionaryAvailable(&why))
    notes << QStringLiteral("The dictionary component is not registered (run orin-regsvr on liborindict.so): "
                            "slide shows use a list of their own.");
  if (!notes.isEmpty()) setStatusText(notes.join(QLatin1Char(' ')));
}

}  // namespace fotheron
