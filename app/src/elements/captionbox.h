#pragma once
// The caption box of albums and packages: a small multi-line text box without scroll bars. It
// reports the user's edits; texts set by the program are not reported.
//
// A caption longer than the box shows cut with an ellipsis, and whole as the box's tooltip,
// while the box does not have the focus; with the focus the whole text is there to edit. The
// caption itself (text()) is never cut.
#include <QPlainTextEdit>

namespace fotheron {

class CaptionBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CaptionBox(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return full_; }
  // What the box shows at present (cut or whole).
  QString shownText() const { return toPlainText(); }
  bool isCut() const { return cut_; }

  // The longest start of text that, followed by an ellipsis, fits in maxLines lines of the given
  // width; text itself when it fits whole.
  static QString Fit(const QString& text, const QFont& font, double width, int maxLines);

 Q_SIGNALS:
  void edited(const QString& text);

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void showText();
  QString full_;
  bool cut_ = false;
};

}  // namespace fotheron
