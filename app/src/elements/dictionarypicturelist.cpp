/*
 * Keeps the slide show's picture paths in an OrinDictionary created through the class registry by
 * its ProgID. Each path is turned into a UTF-16 string Var and serves as both key and value.
 * Counting and reading by position give the list its order.
 */
#include "elements/dictionarypicturelist.h"

#include "orin/registry.h"

namespace fotheron {

namespace {
orin::Var PathVar(const QString& path) {
  return orin::Var::Str(std::u16string_view(reinterpret_cast<const char16_t*>(path.utf16()),
                                            static_cast<size_t>(path.size())));
}
}  // namespace

std::unique_ptr<DictionaryPictureList> DictionaryPictureList::create(QString* error) {
  orin::ComPtr<orin::IOrinDictionary> dict;
  orin::HRESULT hr = orin::CreateObject(u"ORINDICT.OrinDictionary", &dict);
  // Both a failed result and a successful call that returns no object are treated as failure.
  if (orin::FAILED(hr) || !dict) {
    if (error)
      *error = QStringLiteral("ORINDICT.OrinDictionary cannot be created: 0x%1")
                   .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'));
    return nullptr;
  }
  return std::unique_ptr<DictionaryPictureList>(new DictionaryPictureList(std::move(dict)));
}

bool DictionaryPictureList::put(const QString& path) {
  orin::Var key = PathVar(path);
  return orin::SUCCEEDED(dict_->put_Item(key, key));
}

bool DictionaryPictureList::remove(const QString& path) {
  orin::Var key = PathVar(path);
  // Remove1 reports a missing key as an invalid argument; S_FALSE would be "nothing removed".
  return dict_->Remove1(key) == orin::S_OK;
}

int DictionaryPictureList::count() const {
  int32_t n = 0;
  // A failed count reads as an empty list.
  if (orin::FAILED(dict_->get_Count(&n))) return 0;
  return n;
}

QString DictionaryPictureList::keyAt(int position) const {
  orin::Bstr key;
  // A failed lookup gives an empty string.
  if (orin::FAILED(dict_->get_KeyAtIndex(position, key.out()))) return QString();
  std::u16string_view v = key.view();
  // The characters are copied into the QString before the Bstr that owns them goes out of scope.
  return QString(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size()));
}

}  // namespace fotheron
