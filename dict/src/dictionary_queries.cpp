// Key queries and searches: Contains, IndexOfKey, Keys, StringSearch, SubscriptionSearch,
// Filter and NewGUID.
#include "key_pattern.h"
#include "orin/guid.h"
#include "orin_dictionary.h"

namespace orin::dict {

// The engine takes the pattern once before the scan; in regular-expression mode a failing test
// counts as no match. An empty dictionary or no match gives S_FALSE.
HRESULT OrinDictionary::Contains(BSTR KeyPattern, VARIANT_BOOL* MatchFound) {
  if (!MatchFound) return E_POINTER;
  *MatchFound = VARIANT_FALSE;
  std::lock_guard lk(mu_);
  const bool regexp = useRegExp_ != VARIANT_FALSE;
  if (regexp) {
    HRESULT hr = EngineReady(KeyPattern);
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = 0, n = store_.count(); i < n; ++i) {
    if (KeyMatches(KeyPattern, store_.at(i)->key, regexp)) {
      *MatchFound = VARIANT_TRUE;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT OrinDictionary::get_IndexOfKey(BSTR KeyPattern, int32_t NextIndex, int32_t* IndexFound) {
  if (!IndexFound) return E_POINTER;
  *IndexFound = 0;
  std::lock_guard lk(mu_);
  // NextIndex must name an existing item, so an empty dictionary always fails.
  if (NextIndex < 1 || NextIndex > store_.count()) return E_INVALIDARG;
  for (int32_t i = NextIndex; i <= store_.count(); ++i) {
    VARIANT_BOOL m = VARIANT_FALSE;
    // Match takes mu_ again, which the recursive mutex allows, and rereads the mode and resets the
    // engine pattern for each item.
    HRESULT hr = Match(KeyPattern, store_.at(i - 1)->key, &m);
    if (FAILED(hr)) return hr;
    if (m) {
      *IndexFound = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

// The result holds the matching keys as string items in index order; keyless items never appear.
HRESULT OrinDictionary::get_Keys(BSTR Pattern, IOrinDictionary** MatchedKeys) {
  if (!MatchedKeys) return E_POINTER;
  *MatchedKeys = nullptr;
  ComPtr<OrinDictionary> result;
  HRESULT hr = Create(&result);
  if (FAILED(hr)) return hr;
  {
    // Lock order: this dictionary, then the new one.
    std::lock_guard lk(mu_);
    const bool regexp = useRegExp_ != VARIANT_FALSE;
    if (regexp && FAILED(hr = EngineReady(Pattern))) return hr;
    std::lock_guard resultLock(result->lock());
    for (int32_t i = 0, n = store_.count(); i < n; ++i) {
      BSTR key = store_.at(i)->key;
      if (!key || !KeyMatches(Pattern, key, regexp)) continue;
      // AppendStringLocked expects result's lock, taken above.
      if (FAILED(hr = result->AppendStringLocked(BstrView(key)))) return hr;
    }
  }
  *MatchedKeys = result.detach();
  return S_OK;
}

// Returns the first index from NextIndex whose value, as a string, matches. A NextIndex past the
// end gives S_FALSE rather than an error, and values that cannot become strings are skipped.
HRESULT OrinDictionary::StringSearch(BSTR Pattern, int32_t NextIndex, int32_t* Index) {
  if (!Index) return E_POINTER;
  *Index = 0;
  if (NextIndex < 1) return E_INVALIDARG;
  std::lock_guard lk(mu_);
  const bool regexp = useRegExp_ != VARIANT_FALSE;
  if (regexp) {
    HRESULT hr = EngineReady(Pattern);
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = NextIndex; i <= store_.count(); ++i) {
    Var& value = store_.at(i - 1)->value;
    bool hit;
    if (!regexp) {
      // The simple mode keeps the string form in place (no event).
      if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) continue;
      // A value's string is never absent, even when its text is a null string.
      hit = dict::SimpleMatch(BstrView(Pattern), Pattern == nullptr, BstrView(value.bstrVal), false);
    } else {
      // Regular-expression mode converts a copy, so stored values keep their type.
      Var s;
      if (FAILED(VariantChangeType(&s, &value, 0, VT_BSTR))) continue;
      hit = KeyMatches(Pattern, s.bstrVal, true);
    }
    if (hit) {
      *Index = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Tests Key against each value read as a pattern, from NextIndex on. Values are converted to
// strings in place, as in StringSearch. In regular-expression mode an empty pattern value matches
// only an empty Key.
HRESULT OrinDictionary::SubscriptionSearch(BSTR Key, int32_t NextIndex, int32_t* Index) {
  if (!Index) return E_POINTER;
  *Index = 0;
  if (NextIndex < 1) return E_INVALIDARG;
  std::lock_guard lk(mu_);
  const bool regexp = useRegExp_ != VARIANT_FALSE;
  for (int32_t i = NextIndex; i <= store_.count(); ++i) {
    Var& value = store_.at(i - 1)->value;
    if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) continue;
    VARIANT_BOOL m = VARIANT_FALSE;
    // Each value is a pattern in this list's own language; a pattern the engine rejects
    // matches nothing.
    HRESULT hr = regexp ? RegExpMatch(value.bstrVal, Key, &m) : SimpleMatch(value.bstrVal, Key, &m);
    if (SUCCEEDED(hr) && m) {
      *Index = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Removes every item, keyless ones included, whose key matches no pattern held in FilterList. It
// returns S_FALSE only when the dictionary is empty at the start, and S_OK whether or not anything
// left.
HRESULT OrinDictionary::Filter(IOrinDictionary* FilterList) {
  if (!FilterList) return E_INVALIDARG;
  {
    std::lock_guard lk(mu_);
    if (store_.count() == 0) return S_FALSE;
  }
  // The list is asked without this dictionary's lock held (see RemoveAsked).
  bool removed = false;
  HRESULT hr = RemoveAsked(
      true,
      [FilterList](BSTR key, bool* remove) {
        int32_t found = 0;
        HRESULT hr = FilterList->SubscriptionSearch(key, 1, &found);
        *remove = found == 0;
        return hr;
      },
      &removed);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT OrinDictionary::get_NewGUID(BSTR* guid) {
  if (!guid) return E_POINTER;
  *guid = nullptr;
  GUID g;
  HRESULT hr = NewGuid(&g);
  if (FAILED(hr)) return hr;
  std::u16string s = GuidToString16(g);
  *guid = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
  return *guid ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orin::dict
