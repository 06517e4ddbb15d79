#pragma once
// The user's settings of the program (window places and sizes), one file for every window:
// ~/.config/Fotheron/Fotheron.conf. Tests point it at a folder of their own with QSettings::setPath.
#include <QSettings>
#include <memory>

namespace fotheron {

inline std::unique_ptr<QSettings> UserSettings() {
  return std::make_unique<QSettings>(QStringLiteral("Fotheron"), QStringLiteral("Fotheron"));
}

}  // namespace fotheron
