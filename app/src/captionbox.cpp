/*
 * Sets up a frameless, scroll-bar-free caption editor that reports every text change as edited,
 * while setText blocks signals so text set by the program goes unreported.
 */
#include "captionbox.h"

#include <QSignalBlocker>

namespace fotheron {

CaptionBox::CaptionBox(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(true);
  document()->setDocumentMargin(2);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT edited(toPlainText()); });
}

void CaptionBox::setText(const QString& text) {
  // Equal text is left alone, so the cursor stays put.
  if (text == toPlainText()) return;
  QSignalBlocker block(this);
  setPlainText(text);
}

}  // namespace fotheron
