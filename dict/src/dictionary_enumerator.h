#pragma once
// DictionaryEnumerator: a live view over a dictionary's values. It keeps the dictionary alive
// and reads it as it is at each call, under the dictionary's lock.
#include "orin/enumvariant.h"
#include "orin/module.h"
#include "orin_dictionary.h"

namespace orin::dict {

class DictionaryEnumerator final : public IEnumVARIANT {
 public:
  DictionaryEnumerator(OrinDictionary* dict, int32_t position);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Next(uint32_t n, Variant* values, uint32_t* fetched) override;
  HRESULT Skip(uint32_t n) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** out) override;

 private:
  ~DictionaryEnumerator() = default;

  RefCount refs_;
  ModuleRef module_;
  ComPtr<OrinDictionary> dict_;
  int32_t position_;  // 1-based index of the next value; guarded by the dictionary's lock
};

}  // namespace orin::dict
