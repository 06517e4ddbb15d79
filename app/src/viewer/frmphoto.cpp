#include "viewer/frmphoto.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>
#include "base/usersettings.h"
#include "photofile/photodate.h"
#include "viewer/photoview.h"

namespace fotheron {

namespace {
const QSize kPlaceholderSize(320, 240);
// The smallest the window gets, whatever it shows or was left at: room for a photo, its caption
// and its date.
const QSize kMinimumWindow(480, 400);
}  // namespace

FrmPhoto::FrmPhoto(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  view_ = new PhotoView(this);
  txtCaption_ = new QLineEdit(this);
  status_ = new QLabel(this);
  status_->setContentsMargins(4, 1, 4, 1);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Screen readers read the date itself as the line's name (a label's text), and what it is as
  // its description.
  status_->setAccessibleDescription(QStringLiteral("Date taken"));
  setMinimumSize(kMinimumWindow);
  // The keyboard rests on the photo; the caption box takes it when clicked or tabbed into.
  setFocusProxy(view_);
  setTabOrder(view_, txtCaption_);
  connect(txtCaption_, &QLineEdit::textChanged, this, [this](const QString& t) { setWindowTitle(t); });
  connect(view_, &PhotoView::doubleClicked, this, &FrmPhoto::toggleFullScreen);
}

bool FrmPhoto::photoMissing() const { return view_->isNull(); }
QSize FrmPhoto::pictureSize() const { return view_->size(); }

void FrmPhoto::showPhoto(int64_t placementId, const QString& path, const QString& caption) {
  placementId_ = placementId;
  path_ = path;
  view_->setPhoto(path, missingText());
  txtCaption_->setText(caption);
  setWindowTitle(caption);
  status_->setText(PhotoDateText(ReadPhotoDate(path)));
  const bool first = !isVisible();
  if (first) placeFirstTime();
  show();
  // The frame is known once shown.
  if (first && !placedFromSettings_) keepOnScreen();
  raise();
  activateWindow();
  if (first) view_->setFocus(Qt::OtherFocusReason);
}

// The photo at its own size, shrunk to what the screen holds, with the caption box and the
// status line under it across the window.
QSize FrmPhoto::sizeForPhoto() const {
  QSize size = view_->isNull() ? kPlaceholderSize : view_->imageSize();
  const int below = txtCaption_->sizeHint().height() + status_->sizeHint().height();
  const int border = 2 * PhotoView::kBorder;
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QSize room = screen->availableSize() - QSize(border + 16, border + below + 48);
    if (room.isValid() && (size.width() > room.width() || size.height() > room.height()))
      size = size.scaled(room, Qt::KeepAspectRatio);
  }
  return size + QSize(border, border + below);
}

// Where it was last left; the first time ever, sized to the photo over the middle of the main
// window.
void FrmPhoto::placeFirstTime() {
  const QByteArray saved = UserSettings()->value(settingsKey()).toByteArray();
  placedFromSettings_ = !saved.isEmpty() && restoreGeometry(saved);
  if (placedFromSettings_) {
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    return;
  }
  resize(sizeForPhoto());
  if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
    move(main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    keepOnScreen();
  }
  view_->fitToWindow();
}

// A window larger than the main one is still put wholly on the screen, title bar and all.
void FrmPhoto::keepOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const QRect frame = frameGeometry();
  const QPoint at(std::clamp(frame.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - frame.width())),
                  std::clamp(frame.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - frame.height())));
  if (at != frame.topLeft()) move(at);
}

void FrmPhoto::layOut() {
  const bool full = isFullScreen();
  txtCaption_->setVisible(!full);
  status_->setVisible(!full);
  if (full) {
    view_->setGeometry(rect());
    return;
  }
  const int boxHeight = txtCaption_->sizeHint().height();
  const int statusHeight = status_->sizeHint().height();
  const int photoHeight = std::max(1, height() - boxHeight - statusHeight);
  view_->setGeometry(0, 0, width(), photoHeight);
  txtCaption_->setGeometry(0, photoHeight, width(), boxHeight);
  status_->setGeometry(0, photoHeight + boxHeight, width(), statusHeight);
}

void FrmPhoto::resizeEvent(QResizeEvent*) { layOut(); }

void FrmPhoto::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) layOut();
}

void FrmPhoto::toggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
    view_->setFocus(Qt::OtherFocusReason);
  }
  layOut();
}

// Keys the caption box does not take come here too: Page Down/Up step from the box as well.
void FrmPhoto::keyPressEvent(QKeyEvent* e) {
  // Keys zoom around the pointer when it is over the photo, else around the middle.
  QPointF centre = view_->mapFromGlobal(QCursor::pos());
  if (!view_->rect().contains(centre.toPoint())) centre = QRectF(view_->rect()).center();
  const bool onPhoto = !txtCaption_->hasFocus();
  switch (e->key()) {
    case Qt::Key_Escape:
      if (isFullScreen())
        toggleFullScreen();
      else
        close();
      return;
    case Qt::Key_F11: toggleFullScreen(); return;
    case Qt::Key_PageDown: Q_EMIT stepRequested(1); return;
    case Qt::Key_PageUp: Q_EMIT stepRequested(-1); return;
    default: break;
  }
  if (onPhoto) {
    switch (e->key()) {
      case Qt::Key_Right: Q_EMIT stepRequested(1); return;
      case Qt::Key_Left: Q_EMIT stepRequested(-1); return;
      case Qt::Key_Home: Q_EMIT jumpRequested(false); return;
      case Qt::Key_End: Q_EMIT jumpRequested(true); return;
      case Qt::Key_1: view_->actualSize(centre); return;
      case Qt::Key_0: view_->fitToWindow(); return;
      case Qt::Key_Plus:
      case Qt::Key_Equal: view_->zoomIn(centre); return;
      case Qt::Key_Minus: view_->zoomOut(centre); return;
      default: break;
    }
  }
  QWidget::keyPressEvent(e);
}

void FrmPhoto::discard() {
  discard_ = true;
  close();
}

void FrmPhoto::closeEvent(QCloseEvent* e) {
  // Only a window that shows a photo says how large the user wants it; one sized to the
  // placeholder of a missing photo is not kept.
  if (!photoMissing()) UserSettings()->setValue(settingsKey(), saveGeometry());
  if (!discard_) Q_EMIT captionToStore(placementId_, txtCaption_->text());
  e->accept();
  Q_EMIT closing();
}

}  // namespace fotheron
