#pragma once
// The creation stamp: today's date in the user's short date format and the time in the long time
// format, taken once per creating action.
#include <QDateTime>
#include <QString>

namespace fotheron {

struct Stamp {
  QString date;
  QString time;
  QString text() const { return date + " " + time; }
  static Stamp now();
  static Stamp at(const QDateTime& when);
};

}  // namespace fotheron
