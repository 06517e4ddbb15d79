#include "program/windowstate.h"

#include <QEvent>
#include <QMainWindow>
#include <QSettings>

namespace fotheron {

namespace {
const char* const kGeometry = "window/geometry";
}  // namespace

WindowState::WindowState(QMainWindow* window, std::unique_ptr<QSettings> settings)
    : QObject(window), window_(window), settings_(std::move(settings)) {
  const QByteArray geometry = settings_->value(QLatin1String(kGeometry)).toByteArray();
  // Qt's geometry record holds the normal size and place and whether the window was maximised;
  // a place that no screen shows any more is brought back onto one.
  if (!geometry.isEmpty()) window_->restoreGeometry(geometry);
  window_->installEventFilter(this);
}

WindowState::~WindowState() = default;

void WindowState::save() {
  settings_->setValue(QLatin1String(kGeometry), window_->saveGeometry());
  settings_->sync();
}

bool WindowState::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && e->type() == QEvent::Close) save();
  return QObject::eventFilter(watched, e);
}

}  // namespace fotheron
