// Set operations by key (Union, Intersection, Difference) and Clone. The other dictionary is
// used only through its public operations, and never while this dictionary's lock is held: two
// threads running a.Intersection(b) and b.Intersection(a) would otherwise each hold one lock and
// wait for the other.
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "key_pattern.h"
#include "orin_dictionary.h"

namespace orin::dict {

namespace {

std::u16string Folded(std::u16string_view key) {
  std::u16string f(key);
  for (char16_t& c : f) c = FoldAZ(c);
  return f;
}

}  // namespace

HRESULT OrinDictionary::RemoveAsked(bool withKeyless, const std::function<HRESULT(BSTR, bool*)>& ask,
                                    bool* removedAny) {
  *removedAny = false;
  std::unordered_map<std::u16string, bool> decided;  // exact key -> remove
  int keylessRemove = -1;                             // not asked yet
  for (;;) {
    // The keys not asked about yet, in index order (a keyless item as an absent key, once).
    std::vector<Bstr> pending;
    {
      std::lock_guard lk(mu_);
      bool keylessPending = false;
      for (int32_t i = 0, n = store_.count(); i < n; ++i) {
        BSTR key = store_.at(i)->key;
        if (key) {
          if (!decided.count(std::u16string(BstrView(key)))) pending.emplace_back(BstrView(key));
        } else if (withKeyless && keylessRemove < 0 && !keylessPending) {
          keylessPending = true;
          pending.emplace_back();
        }
      }
    }
    if (pending.empty()) return S_OK;

    HRESULT failure = S_OK;
    const Bstr* failed = nullptr;
    for (const Bstr& key : pending) {
      bool remove = false;
      HRESULT hr = ask(key.get(), &remove);
      if (FAILED(hr)) {
        failure = hr;
        failed = &key;
        break;
      }
      if (key.absent()) keylessRemove = remove;
      else decided.emplace(std::u16string(key.view()), remove);
    }

    std::vector<DictionaryStore::Detached> gone;
    bool events;
    {
      std::lock_guard lk(mu_);
      bool stopped = false;
      auto marked = [&](DictionaryItem* it) {
        if (stopped) return false;
        if (failed && (failed->absent() ? !it->key : it->key && BstrView(it->key) == failed->view())) {
          stopped = true;
          return false;
        }
        if (!it->key) return withKeyless && keylessRemove == 1;
        auto d = decided.find(std::u16string(BstrView(it->key)));
        return d != decided.end() && d->second;
      };
      if (!store_.DetachIf(marked, &gone)) return E_OUTOFMEMORY;
      events = EventsPossible();
    }
    FinishRemovals(gone, events);
    if (!gone.empty()) *removedAny = true;
    if (FAILED(failure)) return failure;
  }
}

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
  bool removed = false;
  HRESULT hr = RemoveAsked(
      false,
      [other](BSTR key, bool* remove) {
        VARIANT_BOOL there = VARIANT_FALSE;
        HRESULT hr = other->Contains1(key, &there);  // an empty key fails here, as it should
        *remove = !there;
        return hr;
      },
      &removed);
  if (FAILED(hr)) return hr;
  return removed ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::Difference(IOrinDictionary* other) {
  if (!other) return E_INVALIDARG;
  // Our keys that the other holds (a failing test counts as not present), asked without our lock.
  std::vector<Bstr> ours;
  {
    std::lock_guard lk(mu_);
    for (int32_t i = 0, n = store_.count(); i < n; ++i)
      if (BSTR key = store_.at(i)->key) ours.emplace_back(BstrView(key));
  }
  std::vector<Bstr> toRemove;
  for (Bstr& key : ours) {
    VARIANT_BOOL there = VARIANT_FALSE;
    if (SUCCEEDED(other->Contains1(key.get(), &there)) && there) toRemove.push_back(std::move(key));
  }
  // The other's non-empty keys that we lack (a failing test counts as present).
  std::vector<Bstr> toAdd;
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
  if (!toRemove.empty()) {
    // One pass removes them all, with the events that removing them one by one in index order
    // would raise.
    std::unordered_set<std::u16string> doomed;
    for (const Bstr& key : toRemove) doomed.insert(Folded(key.view()));
    std::vector<DictionaryStore::Detached> gone;
    bool events;
    {
      std::lock_guard lk(mu_);
      auto listed = [&](DictionaryItem* it) { return it->key && doomed.count(Folded(BstrView(it->key))) > 0; };
      if (!store_.DetachIf(listed, &gone)) return E_OUTOFMEMORY;
      events = EventsPossible();
    }
    FinishRemovals(gone, events);
    changed = !gone.empty();
    // A key another thread removed meanwhile is a failed removal.
    if (gone.size() < toRemove.size()) return E_INVALIDARG;
  }
  for (const Bstr& key : toAdd) {
    Var value;
    if (FAILED(other->get_Item(Var::Str(key.view()), &value))) continue;
    int32_t index = 0;
    hr = Add(value, Var::Str(key.view()), &index);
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
