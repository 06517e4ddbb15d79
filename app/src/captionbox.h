#pragma once
// The caption box of albums and packages: a small multi-line text box without scroll bars. It
// reports the user's edits; texts set by the program are not reported.
#include <QPlainTextEdit>

namespace fotheron {

class CaptionBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CaptionBox(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return toPlainText(); }

 Q_SIGNALS:
  void edited(const QString& text);
};

}  // namespace fotheron
