// Events through the subscription filter, the connection point, Notify, and the enumerator.
#include <new>
#include "dictionary_enumerator.h"
#include "orin_dictionary.h"

namespace orin::dict {

// Fires only when SubscriptionSearch, starting at index 1, finds a pattern matching the key. If no
// subscription list exists yet, nothing fires. The match is checked under the lock, and the sinks
// are called after it is released.
void OrinDictionary::RaiseEvent(DISPID id, BSTR key, const int32_t* index, const Variant* value) {
  {
    // Lock order: this dictionary, then its subscription list.
    std::lock_guard lk(mu_);
    if (!subs_) return;
    int32_t found = 0;
    HRESULT hr = subs_->SubscriptionSearch(key, 1, &found);
    if (FAILED(hr) || found == 0) return;
  }
  // Fresh arguments in declared order; the sinks are called outside every lock.
  Var k;
  k.vt = VT_BSTR;
  // The sink gets its own copy of the key. A null key stays null, which is how a keyless item
  // arrives.
  k.bstrVal = key ? SysAllocStringLen(key, SysStringLen(key)) : nullptr;
  Var v;
  if (value) VariantCopy(&v, value);
  // Argument shapes differ by event: OnNotify gets key and value, OnRemove gets key and index, and
  // the rest get key, index and value. index must therefore be non-null for every event but
  // OnNotify.
  if (id == dictevent::OnNotify) connections_.Fire(id, {k, v});
  else if (id == dictevent::OnRemove) connections_.Fire(id, {k, Var::I4(*index)});
  else connections_.Fire(id, {k, Var::I4(*index), v});
}

HRESULT OrinDictionary::Notify(BSTR Key, Variant Value) {
  // Returns S_OK whether or not any sink was reached.
  RaiseEvent(dictevent::OnNotify, Key, nullptr, &Value);
  return S_OK;
}

HRESULT OrinDictionary::get_Subscriptions(IOrinDictionary** subscriptions) {
  if (!subscriptions) return E_POINTER;
  *subscriptions = nullptr;
  std::lock_guard lk(mu_);
  // The list is created on first read, so until some caller asks for it, RaiseEvent drops every
  // event.
  if (!subs_) {
    ComPtr<OrinDictionary> list;
    HRESULT hr = Create(&list);
    if (FAILED(hr)) return hr;
    subs_ = ComPtr<IOrinDictionary>(list.get());
  }
  *subscriptions = subs_.get();
  (*subscriptions)->AddRef();
  return S_OK;
}

HRESULT OrinDictionary::get__NewEnum(IUnknown** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  auto* e = new (std::nothrow) DictionaryEnumerator(this, 1);
  if (!e) return E_OUTOFMEMORY;
  *enumerator = e;
  return S_OK;
}

HRESULT OrinDictionary::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the dictionary's event interface has a connection point.
  if (iid != IID__IOrinDictionaryEvents) return CONNECT_E_NOCONNECTION;
  return CreateConnectionPoint(this, &connections_, out);
}

HRESULT OrinDictionary::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IConnectionPoint> point;
  // Both lookups build their point over the same connections_ list, so this enumeration has
  // exactly one entry.
  HRESULT hr = CreateConnectionPoint(this, &connections_, point.put());
  if (FAILED(hr)) return hr;
  return CreateConnectionPointEnum({point.get()}, out);
}

}  // namespace orin::dict
