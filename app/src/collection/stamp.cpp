#include "collection/stamp.h"

#include <QLocale>

namespace fotheron {

Stamp Stamp::at(const QDateTime& when) {
  QLocale locale;
  // Qt's long time format carries the time zone; the stamp has only the clock time.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t'));
  return Stamp{locale.toString(when.date(), QLocale::ShortFormat),
               locale.toString(when.time(), timeFormat.trimmed())};
}

Stamp Stamp::now() { return at(QDateTime::currentDateTime()); }

}  // namespace fotheron
