/*
 * Shows a caption that is cut with an ellipsis while the box is unfocused and whole while it is
 * focused. The whole text is kept in full_. Fit searches prefix lengths by bisection, and
 * LinesNeeded measures each try by wrapping it with QTextLayout. showText picks the version to
 * show again after focus, resize and font changes. User typing reaches full_ through textChanged
 * and is reported as edited, while text set by the program is written under a signal blocker.
 */
#include "elements/captionbox.h"

#include <QSignalBlocker>
#include <QTextLayout>
#include <cmath>

namespace fotheron {

namespace {

const QChar kEllipsis(0x2026);

// Lines the text takes when wrapped as the box wraps it.
int LinesNeeded(const QString& text, const QFont& font, double width) {
  int lines = 0;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width must be set before the line counts, so that the next createLine continues where
      // this line wrapped.
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
  }
  return lines;
}

}  // namespace

CaptionBox::CaptionBox(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(true);
  document()->setDocumentMargin(2);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  // Typing means the whole text is on screen, so the cut state and the tooltip are cleared.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    full_ = toPlainText();
    cut_ = false;
    setToolTip(QString());
    Q_EMIT edited(full_);
  });
}

QString CaptionBox::Fit(const QString& text, const QFont& font, double width, int maxLines) {
  // Clamping keeps a box shorter than one line showing at least a first line.
  if (maxLines < 1) maxLines = 1;
  // A width of zero or less, as in a box not yet laid out, leaves the text whole.
  if (width <= 0 || LinesNeeded(text, font, width) <= maxLines) return text;
  // The longest start that fits with the ellipsis after it.
  int lo = 0, hi = static_cast<int>(text.size());
  while (lo < hi) {
    // Rounding mid up makes lo advance each time; with lo 3 and hi 4, mid is 4. This bisection
    // relies on longer prefixes never needing fewer lines.
    const int mid = (lo + hi + 1) / 2;
    if (LinesNeeded(text.left(mid).trimmed() + kEllipsis, font, width) <= maxLines)
      lo = mid;
    else
      hi = mid - 1;
  }
  // If no prefix fits, lo is 0 and only the ellipsis is shown.
  return text.left(lo).trimmed() + kEllipsis;
}

void CaptionBox::setText(const QString& text) {
  full_ = text;
  showText();
}

void CaptionBox::showText() {
  QString shown = full_;
  if (!hasFocus()) {
    const double margin = document()->documentMargin();
    const double width = viewport()->width() - 2 * margin;
    const double lineHeight = QFontMetricsF(font()).lineSpacing();
    // Height 40, margin 2 and line spacing 13 give floor(36 / 13) = 2 lines.
    const int maxLines = static_cast<int>(std::floor((viewport()->height() - 2 * margin) / lineHeight));
    shown = Fit(full_, font(), width, maxLines);
  }
  cut_ = shown != full_;
  setToolTip(cut_ ? full_ : QString());
  // Skipping an unchanged text keeps the cursor and selection where they are.
  if (shown == toPlainText()) return;
  // Without the blocker, textChanged would overwrite full_ with the cut text and report it as an
  // edit.
  QSignalBlocker block(this);
  setPlainText(shown);
  if (hasFocus()) moveCursor(QTextCursor::End);
}

void CaptionBox::focusInEvent(QFocusEvent* e) {
  // Typing goes into a caption the user sees: its album or package comes to the front.
  if (parentWidget()) parentWidget()->raise();
  showText();
  QPlainTextEdit::focusInEvent(e);
}

void CaptionBox::focusOutEvent(QFocusEvent* e) {
  // The base handler runs first, so hasFocus() is already false and showText cuts the text.
  QPlainTextEdit::focusOutEvent(e);
  showText();
}

void CaptionBox::resizeEvent(QResizeEvent* e) {
  QPlainTextEdit::resizeEvent(e);
  showText();
}

void CaptionBox::changeEvent(QEvent* e) {
  QPlainTextEdit::changeEvent(e);
  if (e->type() == QEvent::FontChange) showText();
}

}  // namespace fotheron
