#pragma once
// Keeps the main window's size, place and maximised state from one run to the next. main() hands
// it the window and the user's settings; it restores them at once (before the window is shown)
// and stores them again when the window closes.
#include <QObject>
#include <memory>

class QMainWindow;
class QSettings;

namespace fotheron {

class WindowState : public QObject {
  Q_OBJECT
 public:
  // Becomes a child of window.
  WindowState(QMainWindow* window, std::unique_ptr<QSettings> settings);
  ~WindowState() override;

  // Stores the window's state now (also done on close).
  void save();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QMainWindow* window_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace fotheron
