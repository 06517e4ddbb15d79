// Regular-expression operations on one string: FindRegExpSubMatches and RegExpFindReplace.
// Both always read their pattern as a regular expression and run under the lock, because the
// engine object is shared by every operation of the dictionary.
#include "orin/safearray.h"
#include "orin_dictionary.h"

namespace orin::dict {

// The engine ignores case and is global, so Execute returns every match. All their submatch groups
// are flattened into keyless items in order: a two-group pattern matching twice yields four items.
// Null arguments fail, empty ones are allowed, and no groups at all gives S_FALSE.
HRESULT OrinDictionary::FindRegExpSubMatches(BSTR Pattern, BSTR Key, IOrinDictionary** SubMatches) {
  if (!SubMatches) return E_POINTER;
  *SubMatches = nullptr;
  if (!Pattern || !Key) return E_INVALIDARG;
  std::lock_guard lk(mu_);
  HRESULT hr = EngineReady(Pattern);
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> matchesDisp;
  if (FAILED(hr = engine_->Execute(Key, matchesDisp.put()))) return hr;
  ComPtr<IOrinRegExpMatches> matches;
  if (FAILED(hr = matchesDisp.As(&matches))) return hr;
  ComPtr<OrinDictionary> result;
  if (FAILED(hr = Create(&result))) return hr;
  int32_t count = 0;
  if (FAILED(hr = matches->get_Count(&count))) return hr;
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IDispatch> md;
    if (FAILED(hr = matches->get_Item(i, md.put()))) return hr;
    ComPtr<IOrinRegExpMatch> m;
    if (FAILED(hr = md.As(&m))) return hr;
    Var groups;
    if (FAILED(hr = m->get_SubMatches(&groups))) return hr;
    // A match whose submatches are not an array contributes nothing.
    if (!(groups.vt & VT_ARRAY) || !groups.parray) continue;
    // hi starts below lo so that a failed bound query skips the loop.
    int32_t lo = 0, hi = -1;
    SafeArrayGetLBound(groups.parray, 1, &lo);
    SafeArrayGetUBound(groups.parray, 1, &hi);
    for (int32_t g = lo; g <= hi; ++g) {
      Var value;
      if (FAILED(hr = SafeArrayGetElement(groups.parray, &g, &value))) return hr;
      int32_t index = 0;
      if (FAILED(hr = result->Add(value, Var::Missing(), &index))) return hr;
      any = true;
    }
  }
  *SubMatches = result.detach();
  return any ? S_OK : S_FALSE;
}

// Replaces every match in Key, ignoring case, because the engine is global and case-insensitive.
// An empty or null pattern fails before the lock is taken.
HRESULT OrinDictionary::RegExpFindReplace(BSTR RegExpPattern, BSTR Replacement, BSTR Key, BSTR* Replaced) {
  if (!Replaced) return E_POINTER;
  *Replaced = nullptr;
  if (SysStringLen(RegExpPattern) == 0) return E_INVALIDARG;
  std::lock_guard lk(mu_);
  HRESULT hr = EngineReady(RegExpPattern);
  if (FAILED(hr)) return hr;
  Var tmpl;
  tmpl.vt = VT_BSTR;
  tmpl.bstrVal = Replacement;  // borrowed for the call
  hr = engine_->Replace(Key, tmpl, Replaced);
  // Resetting the type stops the Var from freeing the caller's Replacement string.
  tmpl.vt = VT_EMPTY;
  return hr;
}

}  // namespace orin::dict
