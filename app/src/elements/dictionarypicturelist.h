#pragma once
// The slide show's picture list kept in an OrinDictionary, created by its ProgID through the
// class registry: key = thumbnail path, value = the same path.
#include "elements/picturelist.h"
#include "orin/orindict.h"

namespace fotheron {

class DictionaryPictureList final : public PictureList {
 public:
  // Null when the class cannot be created; error then says why.
  static std::unique_ptr<DictionaryPictureList> create(QString* error);

  bool put(const QString& path) override;
  bool remove(const QString& path) override;
  int count() const override;
  QString keyAt(int position) const override;

 private:
  explicit DictionaryPictureList(orin::ComPtr<orin::IOrinDictionary> dict) : dict_(std::move(dict)) {}
  orin::ComPtr<orin::IOrinDictionary> dict_;
};

}  // namespace fotheron
