#include "frmphoto.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include "pictures.h"
#include "roomart.h"

namespace fotheron {

namespace {
constexpr int kBorder = 1;
const QSize kPlaceholderSize(320, 240);
}  // namespace

FrmPhoto::FrmPhoto(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  txtCaption_ = new QLineEdit(this);
  connect(txtCaption_, &QLineEdit::textChanged, this, [this](const QString& t) { setWindowTitle(t); });
}

void FrmPhoto::showPhoto(int64_t placementId, const QString& path, const QString& caption) {
  placementId_ = placementId;
  path_ = path;
  photo_ = LoadPicture(path);
  txtCaption_->setText(caption);
  setWindowTitle(caption);
  const bool first = !isVisible();
  layOut();
  // Opened over the middle of the main window; once shown it stays where the user put it.
  if (first) centreOverParent();
  show();
  raise();
  activateWindow();
}

// The window is as wide as the picture and the caption box lies under it, across the window.
// A photo larger than the screen is shown scaled down to what the screen can hold.
void FrmPhoto::layOut() {
  QSize size = photo_.isNull() ? kPlaceholderSize : photo_.deviceIndependentSize().toSize();
  const int boxHeight = txtCaption_->sizeHint().height();
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QSize room = screen->availableSize() - QSize(2 * kBorder + 16, 2 * kBorder + boxHeight + 48);
    if (room.isValid() && (size.width() > room.width() || size.height() > room.height()))
      size = size.scaled(room, Qt::KeepAspectRatio);
  }
  pictureSize_ = size + QSize(2 * kBorder, 2 * kBorder);
  txtCaption_->setGeometry(0, pictureSize_.height(), pictureSize_.width(), boxHeight);
  setFixedSize(pictureSize_.width(), pictureSize_.height() + boxHeight);
  update();
}

void FrmPhoto::centreOverParent() {
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (!main) return;
  const QRect over = main->frameGeometry();
  move(over.center() - QPoint(width() / 2, height() / 2));
}

void FrmPhoto::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void FrmPhoto::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRectF frame(0, 0, pictureSize_.width(), pictureSize_.height());
  p.fillRect(frame, QColor(0x40, 0x40, 0x40));
  QRectF inner = frame.adjusted(kBorder, kBorder, -kBorder, -kBorder);
  if (photo_.isNull()) {
    p.fillRect(inner, Qt::white);
    // Which file could not be read, under the placeholder mark.
    art::MissingPicture(p, inner.adjusted(20, 20, -20, -70));
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawText(inner.adjusted(10, inner.height() - 64, -10, -8), Qt::AlignCenter | Qt::TextWrapAnywhere,
               missingText());
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(inner, photo_, QRectF(photo_.rect()));
  }
}

void FrmPhoto::discard() {
  discard_ = true;
  close();
}

void FrmPhoto::closeEvent(QCloseEvent* e) {
  if (!discard_) Q_EMIT captionToStore(placementId_, txtCaption_->text());
  e->accept();
}

}  // namespace fotheron
