// Key patterns: the simple and regular-expression matchers, the pattern mode, removal by
// pattern, and the dictionary's engine object.
#include "key_pattern.h"
#include "orin_dictionary.h"

namespace orin::dict {

HRESULT OrinDictionary::EngineReady(BSTR pattern) {
  if (!engine_) {
    ComPtr<IOrinRegExp> e;
    HRESULT hr = CreateOrinRegExp(e.put());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = e->put_IgnoreCase(VARIANT_TRUE))) return hr;
    if (FAILED(hr = e->put_Global(VARIANT_TRUE))) return hr;
    engine_ = std::move(e);
  }
  return engine_->put_Pattern(pattern);
}

HRESULT OrinDictionary::EngineTest(BSTR s, bool* found) {
  VARIANT_BOOL f = VARIANT_FALSE;
  HRESULT hr = engine_->Test(s, &f);
  *found = SUCCEEDED(hr) && f != VARIANT_FALSE;
  return hr;
}

bool OrinDictionary::KeyMatches(BSTR pattern, BSTR key, bool regexp) {
  if (!regexp) return dict::SimpleMatch(pattern, key);
  bool found = false;
  EngineTest(key, &found);  // a failing test counts as no match
  return found;
}

HRESULT OrinDictionary::SimpleMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) {
  if (!Matched) return E_POINTER;
  *Matched = ToVariantBool(dict::SimpleMatch(Pattern, Key));
  return S_OK;
}

HRESULT OrinDictionary::RegExpMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) {
  if (!Matched) return E_POINTER;
  *Matched = VARIANT_FALSE;
  if (SysStringLen(Pattern) == 0) {
    *Matched = ToVariantBool(SysStringLen(Key) == 0);
    return S_OK;
  }
  std::lock_guard lk(mu_);
  HRESULT hr = EngineReady(Pattern);
  if (FAILED(hr)) return hr;
  bool found = false;
  hr = EngineTest(Key, &found);
  if (FAILED(hr)) return hr;
  *Matched = ToVariantBool(found);
  return S_OK;
}

HRESULT OrinDictionary::Match(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) {
  if (!Matched) return E_POINTER;
  *Matched = VARIANT_FALSE;
  bool regexp;
  {
    std::lock_guard lk(mu_);
    regexp = useRegExp_ != VARIANT_FALSE;
  }
  return regexp ? RegExpMatch(Pattern, Key, Matched) : SimpleMatch(Pattern, Key, Matched);
}

HRESULT OrinDictionary::get_UseRegExpPatterns(VARIANT_BOOL* use) {
  if (!use) return E_POINTER;
  std::lock_guard lk(mu_);
  *use = useRegExp_;
  return S_OK;
}

HRESULT OrinDictionary::put_UseRegExpPatterns(VARIANT_BOOL use) {
  std::lock_guard lk(mu_);
  useRegExp_ = use;
  return S_OK;
}

HRESULT OrinDictionary::RegExpifySimpleMatchPattern(BSTR SimpleMatchPattern, BSTR* RegExpMatchPattern) {
  if (!RegExpMatchPattern) return E_POINTER;
  *RegExpMatchPattern = nullptr;
  if (!SimpleMatchPattern) return S_FALSE;
  std::u16string re = RegExpify(BstrView(SimpleMatchPattern));
  *RegExpMatchPattern = SysAllocStringLen(re.data(), static_cast<uint32_t>(re.size()));
  return *RegExpMatchPattern ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrinDictionary::RemoveByPattern(BSTR pattern) {
  // One pass under the lock: each item is tested once, in order, and the matching ones leave
  // together. The OnRemove events follow outside the lock, each with the index the item would
  // have had had the items been removed one at a time from the front.
  std::vector<DictionaryStore::Detached> gone;
  bool events;
  {
    std::lock_guard lk(mu_);
    const bool regexp = useRegExp_ != VARIANT_FALSE;
    if (regexp) {
      HRESULT hr = EngineReady(pattern);
      if (FAILED(hr)) return hr;
    }
    auto matches = [&](DictionaryItem* it) { return KeyMatches(pattern, it->key, regexp); };
    if (!store_.DetachIf(matches, &gone)) return E_OUTOFMEMORY;
    events = EventsPossible();
  }
  FinishRemovals(gone, events);
  return gone.empty() ? S_FALSE : S_OK;
}

}  // namespace orin::dict
