// Set operations by key (Union, Intersection, Difference) and Clone. The other dictionary is
// used only through its public operations.
#include <vector>
#include "orin_dictionary.h"

namespace orin::dict {

HRESULT OrinDictionary::Union(IOrinDictionary* other) {
  if (!other) return E_INVALIDARG;
  int32_t n = 0;
  HRESULT hr = other->get_Count(&n);
  if (FAILED(hr)) return hr;
  bool added = false;
  for (int32_t i = 1; i <= n; ++i) {
    Bstr key;
    hr = other->get_KeyAtIndex(i, key.out());
    if (FAILED(hr)) return hr;
    const bool keyed = hr == S_OK;
    if (keyed) {
      VARIANT_BOOL here = VARIANT_FALSE;
      if (FAILED(hr = Contains1(key.get(), &here))) return hr;
      if (here) continue;
    }
    Var value;
    if (FAILED(hr = other->get_Item(Var::I4(i), &value))) return hr;
    int32_t index = 0;
    Var keyArg = keyed ? Var::Str(key.view()) : Var::Missing();
    if (FAILED(hr = Add(value, keyArg, &index))) return hr;
    added = true;
  }
  return added ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::Intersection(IOrinDictionary* other) {
  if (!other) return E_INVALIDARG;
  std::unique_lock lk(mu_);
  bool removed = false;
  int32_t p = 1;
  while (p <= store_.count()) {
    BSTR key = store_.at(p - 1)->key;
    if (!key) { ++p; continue; }
    VARIANT_BOOL there = VARIANT_FALSE;
    // Lock order: this dictionary, then the other.
    HRESULT hr = other->Contains1(key, &there);
    if (FAILED(hr)) return hr;
    if (there) { ++p; continue; }
    RemoveTestedLocked(lk, p);
    removed = true;
  }
  return removed ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::Difference(IOrinDictionary* other) {
  if (!other) return E_INVALIDARG;
  std::vector<Bstr> toRemove, toAdd;
  std::unique_lock lk(mu_);
  for (int32_t i = 0, n = store_.count(); i < n; ++i) {
    BSTR key = store_.at(i)->key;
    if (!key) continue;
    VARIANT_BOOL there = VARIANT_FALSE;
    if (SUCCEEDED(other->Contains1(key, &there)) && there) toRemove.emplace_back(BstrView(key));
  }
  int32_t m = 0;
  HRESULT hr = other->get_Count(&m);
  if (FAILED(hr)) return hr;
  for (int32_t i = 1; i <= m; ++i) {
    Bstr key;
    hr = other->get_KeyAtIndex(i, key.out());
    if (FAILED(hr)) return hr;
    if (hr != S_OK || key.length() == 0) continue;
    VARIANT_BOOL here = VARIANT_TRUE;
    if (SUCCEEDED(Contains1(key.get(), &here)) && !here) toAdd.push_back(std::move(key));
  }
  bool changed = false;
  for (const Bstr& key : toRemove) {
    lk.unlock();
    hr = Remove1(Var::Str(key.view()));
    lk.lock();
    if (FAILED(hr)) return hr;
    changed = true;
  }
  for (const Bstr& key : toAdd) {
    Var value;
    if (FAILED(other->get_Item(Var::Str(key.view()), &value))) continue;
    lk.unlock();
    int32_t index = 0;
    hr = Add(value, Var::Str(key.view()), &index);
    lk.lock();
    if (FAILED(hr)) return hr;
    changed = true;
  }
  return changed ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::Clone(IOrinDictionary** NewCopy) {
  if (!NewCopy) return E_POINTER;
  *NewCopy = nullptr;
  ComPtr<OrinDictionary> copy;
  HRESULT hr = Create(&copy);
  if (FAILED(hr)) return hr;
  std::lock_guard lk(mu_);
  // The copy has no subscription list yet, so filling it raises no events. Lock order: this
  // dictionary, then the copy or the list.
  for (int32_t i = 0, n = store_.count(); i < n; ++i) {
    DictionaryItem* it = store_.at(i);
    Var key;
    if (it->key) { key.vt = VT_BSTR; key.bstrVal = it->key; }  // borrowed for the call
    else key = Var::Missing();
    int32_t index = 0;
    hr = copy->Add(it->value, key, &index);
    if (key.vt == VT_BSTR) key.vt = VT_EMPTY;
    if (FAILED(hr)) return hr;
  }
  copy->put_UseRegExpPatterns(useRegExp_);
  if (subs_) {
    ComPtr<IOrinDictionary> subsCopy;
    if (FAILED(hr = subs_->Clone(subsCopy.put()))) return hr;
    std::lock_guard clk(copy->mu_);
    copy->subs_ = std::move(subsCopy);
  }
  *NewCopy = copy.detach();
  return S_OK;
}

}  // namespace orin::dict
