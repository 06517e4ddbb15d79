/*
 * Keeps the plain list as a vector searched linearly, and chooses which list the slide shows get.
 * File-level state records whether the last create used the dictionary and the last reason it did
 * not.
 */
#include "elements/picturelist.h"

#include <algorithm>
#include <cstdio>

#ifdef FOTHERON_HAVE_ORINDICT
#include "elements/dictionarypicturelist.h"
#endif

namespace fotheron {

namespace {
bool g_usedDictionary = false;
QString g_error;
}  // namespace

bool MemoryPictureList::put(const QString& path) {
  // A linear search keeps each key once; a repeated put leaves the order unchanged and still
  // returns true.
  if (std::find(keys_.begin(), keys_.end(), path) == keys_.end()) keys_.push_back(path);
  return true;
}

bool MemoryPictureList::remove(const QString& path) {
  auto it = std::find(keys_.begin(), keys_.end(), path);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

QString MemoryPictureList::keyAt(int position) const {
  // A position of zero, a negative position or one past count() gives a null QString, so the
  // vector is never read out of range.
  if (position < 1 || position > count()) return QString();
  return keys_[position - 1];
}

std::unique_ptr<PictureList> PictureList::create() {
#ifdef FOTHERON_HAVE_ORINDICT
  QString error;
  if (auto list = DictionaryPictureList::create(&error)) {
    g_usedDictionary = true;
    return list;
  }
  // Compared with the previous reason, so a run of failing creates prints only when the cause
  // changes.
  if (g_error != error) {
    // Said once per distinct cause, so a shelf of albums does not repeat it.
    std::fprintf(stderr, "fotheron: the slide shows use their own lists (%s)\n", qPrintable(error));
  }
  g_error = error;
#else
  g_error = QStringLiteral("built without the dictionary");
#endif
  g_usedDictionary = false;
  return std::make_unique<MemoryPictureList>();
}

bool PictureList::lastCreateUsedDictionary() { return g_usedDictionary; }

bool PictureList::dictionaryAvailable(QString* why) {
  // Probes by creating a list and dropping it; this overwrites the same state that any create()
  // call sets.
  create();
  if (why) *why = g_usedDictionary ? QString() : g_error;
  return g_usedDictionary;
}
QString PictureList::lastCreateError() { return g_error; }

}  // namespace fotheron
