/*
 * Enumerates an OrinDictionary's values. Each call takes the dictionary's lock, reads the store as
 * it is at that moment, and advances a 1-based position that can sit one past the end. Items added
 * or removed between calls therefore shift what the next call returns.
 */
#include "dictionary_enumerator.h"

#include <new>

namespace orin::dict {

DictionaryEnumerator::DictionaryEnumerator(OrinDictionary* dict, int32_t position)
    : dict_(dict), position_(position) {}

HRESULT DictionaryEnumerator::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IEnumVARIANT>());
}

HRESULT DictionaryEnumerator::Next(uint32_t n, Variant* values, uint32_t* fetched) {
  if (fetched) *fetched = 0;
  // values may be null only when n is 0.
  if (n > 0 && !values) return E_INVALIDARG;
  // Every slot is initialised first, so slots left unfilled by a short fetch are valid empty
  // Variants.
  for (uint32_t i = 0; i < n; ++i) VariantInit(&values[i]);
  uint32_t got = 0;
  {
    std::lock_guard lk(dict_->lock());
    DictionaryStore& s = dict_->store();
    while (got < n && position_ <= s.count()) {
      // A failed copy stops the batch without advancing, so the next call retries the same value.
      // S_FALSE reports the short count.
      if (FAILED(VariantCopy(&values[got], &s.at(position_ - 1)->value))) break;
      ++got;
      ++position_;
    }
  }
  if (fetched) *fetched = got;
  return got == n ? S_OK : S_FALSE;
}

HRESULT DictionaryEnumerator::Skip(uint32_t n) {
  std::lock_guard lk(dict_->lock());
  // 64-bit arithmetic keeps position plus a large n from overflowing. Example: count 3, position
  // 2, Skip(5) gives target 7 and end 4, so the position clamps to 4 and the call returns S_FALSE;
  // Skip(2) reaches exactly 4 and returns S_OK.
  const int64_t end = int64_t{dict_->store().count()} + 1;
  const int64_t target = int64_t{position_} + n;
  position_ = static_cast<int32_t>(target < end ? target : end);
  return target <= end ? S_OK : S_FALSE;
}

HRESULT DictionaryEnumerator::Reset() {
  std::lock_guard lk(dict_->lock());
  position_ = 1;
  return S_OK;
}

HRESULT DictionaryEnumerator::Clone(IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  int32_t pos;
  {
    std::lock_guard lk(dict_->lock());
    pos = position_;
  }
  // The clone shares the same dictionary and then moves independently from the copied position.
  auto* e = new (std::nothrow) DictionaryEnumerator(dict_.get(), pos);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  return S_OK;
}

}  // namespace orin::dict
