// OrinShDict: subscribers and notifications, locks (EnterCS) and delete-at-exit marks.
#include <cinttypes>
#include <cstdio>
#include "orin/event.h"
#include "orin/pumping_wait.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"
#include "orin_shdict.h"
#include "shdict_errors.h"

namespace orin::dict {
namespace {

// True for a null BSTR as well as for one of zero length, so callers reject both alike.
bool Empty(BSTR s) { return !s || SysStringLen(s) == 0; }

// The subscriber's interface and its key: "S" and the interface's address.
HRESULT SubscriberOf(const Variant& subscriber, ComPtr<IOrinShDictSubscriber>* out, Var* key) {
  Var obj;
  // The subscriber is coerced to IUnknown first, so any variant form holding an object is
  // accepted; a variant that coerces to a null object is rejected before QueryInterface is tried.
  HRESULT hr = VariantChangeType(&obj, &subscriber, 0, VT_UNKNOWN);
  if (FAILED(hr)) return hr;
  if (!obj.punkVal) return E_INVALIDARG;
  hr = obj.punkVal->QueryInterface(IID_IOrinShDictSubscriber, out->putVoid());
  if (FAILED(hr)) return hr;
  char text[64];
  // The key is "S" followed by the interface pointer as 16 zero-padded upper-case hex digits, e.g.
  // 0x1A2B gives "S0000000000001A2B"; the same pointer yields the same key, which is how later
  // calls find the entry again.
  std::snprintf(text, sizeof text, "S%016" PRIXPTR, reinterpret_cast<uintptr_t>(out->get()));
  *key = Var::Utf8(text);
  return S_OK;
}

}  // namespace

// Returns the subscriber's pattern dictionary, creating an empty one on the first call. Patterns
// the caller adds to it later are seen without a rebuild, because the snapshot holds this same
// dictionary object.
HRESULT OrinShDict::get_Subscriptions(Variant Subscriber, IOrinDictionary** Patterns) {
  if (!Patterns) return E_POINTER;
  *Patterns = nullptr;
  ComPtr<IOrinShDictSubscriber> sub;
  Var key;
  HRESULT hr = SubscriberOf(Subscriber, &sub, &key);
  if (FAILED(hr)) return hr;
  RecursiveMutexLock lk(mu_);  // two first calls for one subscriber make one list
  Var list;
  // An existing list is handed out with a fresh reference taken by QueryInterface, so repeated
  // calls share one dictionary.
  if (SUCCEEDED(subscriptions_->get_Item(key, &list)) && list.vt == VT_DISPATCH && list.pdispVal)
    return list.pdispVal->QueryInterface(IID_IOrinDictionary, reinterpret_cast<void**>(Patterns));
  ComPtr<IOrinDictionary> fresh;
  hr = NewDictionary(&fresh);
  if (FAILED(hr)) return hr;
  Var copy(Subscriber);
  // The subscriber and its pattern list are stored under the same key in two dictionaries;
  // RebuildSubscriberList pairs them by that key.
  subscribers_->put_Item(key, copy);
  Var v;
  v.vt = VT_DISPATCH;
  v.pdispVal = fresh.get();
  // The variant stored in subscriptions_ takes its own reference, leaving fresh's reference to be
  // handed to the caller by detach.
  fresh->AddRef();
  subscriptions_->put_Item(key, v);
  RebuildSubscriberList();
  *Patterns = fresh.detach();
  return S_OK;
}

// Only a null Patterns is accepted. Assigning nothing removes the subscriber from both
// dictionaries and from the snapshot; any non-null value is refused with E_INVALIDARG.
HRESULT OrinShDict::put_Subscriptions(Variant Subscriber, IOrinDictionary* Patterns) {
  if (Patterns) return E_INVALIDARG;
  ComPtr<IOrinShDictSubscriber> sub;
  Var key;
  HRESULT hr = SubscriberOf(Subscriber, &sub, &key);
  if (FAILED(hr)) return hr;
  RecursiveMutexLock lk(mu_);
  subscribers_->Remove1(key);
  subscriptions_->Remove1(key);
  RebuildSubscriberList();
  return S_OK;
}

// Builds a new vector instead of editing the old one, so a CallSubscribers pass already walking an
// earlier snapshot keeps a stable list. Callers hold mu_. Entries are read by 1-based index, and
// an index whose patterns or subscriber cannot be resolved is skipped rather than failing the
// rebuild.
void OrinShDict::RebuildSubscriberList() {
  auto list = std::make_shared<std::vector<Subscriber>>();
  int32_t n = 0;
  subscriptions_->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var patterns, subVar, unk;
    Bstr skey;
    Subscriber s;
    if (FAILED(subscriptions_->get_Item(Var::I4(i), &patterns)) || patterns.vt != VT_DISPATCH || !patterns.pdispVal)
      continue;
    if (FAILED(patterns.pdispVal->QueryInterface(IID_IOrinDictionary, s.patterns.putVoid()))) continue;
    // Anything but S_OK, including S_FALSE, skips the entry; the key links this pattern dictionary
    // to its subscriber.
    if (subscriptions_->get_KeyAtIndex(i, skey.out()) != S_OK) continue;
    if (FAILED(subscribers_->get_Item(Var::Str(skey.view()), &subVar))) continue;
    if (FAILED(VariantChangeType(&unk, &subVar, 0, VT_UNKNOWN)) || !unk.punkVal) continue;
    if (FAILED(unk.punkVal->QueryInterface(IID_IOrinShDictSubscriber, s.sink.putVoid()))) continue;
    list->push_back(std::move(s));
  }
  subscriberList_ = std::move(list);
}

// The snapshot pointer is copied under the lock and handlers run after it is released, so no
// handler runs while mu_ is held and a rebuild during the calls leaves this pass's list unchanged.
void OrinShDict::CallSubscribers(int kind, BSTR key, const Variant* value, BSTR who) {
  SubscriberList list;
  {
    RecursiveMutexLock lk(mu_);
    list = subscriberList_;
  }
  CallSubscribers(list, kind, key, value, who);
}

// kind picks the event: 1 add, 2 change, 3 remove (no value passed), any other value a
// notification carrying who. A null list means nobody has subscribed yet.
void OrinShDict::CallSubscribers(const SubscriberList& list, int kind, BSTR key, const Variant* value, BSTR who,
                                 Var* spare) {
  if (!list) return;
  auto call = [&](const Subscriber& s, bool last) {
    Var v;  // each its own copy: a handler may change what it was given
    if (last && spare) v = std::move(*spare);
    else if (value) v = Var(*value);
    switch (kind) {
      case 1: s.sink->OnAdd(this, key, v); break;
      case 2: s.sink->OnChange(this, key, v); break;
      case 3: s.sink->OnRemove(this, key); break;
      default: s.sink->OnNotify(this, key, v, who); break;
    }
  };
  // Each matching subscriber is called once the next match is known, so that the last one can
  // be given the spare (value may be the spare itself: every copy is taken before it moves).
  const Subscriber* pending = nullptr;
  for (const Subscriber& s : *list) {
    int32_t found = 0;
    // SubscriptionSearch decides per subscriber whether key matches one of its patterns; a failed
    // search counts as no match.
    if (FAILED(s.patterns->SubscriptionSearch(key, 1, &found)) || found == 0) continue;
    if (pending) call(*pending, false);
    pending = &s;
  }
  if (pending) call(*pending, true);
}

// Maps the replica's dispatch events to subscriber calls; any other DISPID, or an unexpected
// argument count, is ignored.
void OrinShDict::OnReplicaEvent(DISPID id, DISPPARAMS* p) {
  // OnAdd / OnChange (Key, Index, Value), OnRemove (Key, Index); arguments arrive last first.
  if ((id == dictevent::OnAdd || id == dictevent::OnChange) && p->cArgs == 3) {
    Var key;
    // With three arguments rgvarg[2] is Key and rgvarg[0] is Value; a key that cannot become a
    // string drops the event.
    if (FAILED(VariantChangeType(&key, &p->rgvarg[2], 0, VT_BSTR))) return;
    CallSubscribers(id == dictevent::OnAdd ? 1 : 2, key.bstrVal, &p->rgvarg[0], nullptr);
  } else if (id == dictevent::OnRemove && p->cArgs == 2) {
    Var key;
    if (FAILED(VariantChangeType(&key, &p->rgvarg[1], 0, VT_BSTR))) return;
    CallSubscribers(3, key.bstrVal, nullptr, nullptr);
  }
}

// The notification is recorded as the latest one before the event is signalled, so a waiter woken
// in WaitForNextNotify reads this key, sender and value. A value that cannot be copied is stored
// as an error variant carrying the failure code.
void OrinShDict::DeliverNotification(BSTR key, const Variant& value, BSTR who) {
  {
    RecursiveMutexLock lk(mu_);
    lastKey_ = Bstr(BstrView(key));
    lastWho_ = Bstr(BstrView(who));
    HRESULT hr = VariantCopy(&lastValue_, &value);
    if (FAILED(hr)) lastValue_ = Var::Error(hr);
  }
  SetEvent(notifyEvent_.get());
  CallSubscribers(4, key, &value, who);
}

// Waits, pumping messages, until the latest notification's key matches Pattern and its sender
// compares equal to FromWhom, then returns copies of both.
HRESULT OrinShDict::WaitForNextNotify(BSTR Pattern, BSTR FromWhom, BSTR* Key, Variant* Value) {
  if (Key) *Key = nullptr;
  if (Value) VariantClear(Value);
  if (!Key || !Value) return E_POINTER;
  if (!isStarted_) return ShDictNotStarted();
  for (;;) {
    PumpingWait(notifyEvent_.get());
    if (!isStarted_) return ShDictNotStarted();
    // Reset before inspecting, so a notification delivered after this point signals the event
    // again and is inspected on the next pass.
    ResetEvent(notifyEvent_.get());
    ComPtr<IOrinDictionary> replica = Replica();
    RecursiveMutexLock lk(mu_);
    VARIANT_BOOL matched = VARIANT_FALSE;
    int16_t cmp = 1;
    HRESULT hr = replica->Match(Pattern, lastKey_.get(), &matched);
    if (FAILED(hr)) return hr;
    hr = replica->KeyCompare(FromWhom, lastWho_.get(), &cmp);
    if (FAILED(hr)) return hr;
    if (matched && cmp == 0) {
      *Key = SysAllocStringLen(lastKey_.get(), lastKey_.length());
      if (!*Key) return E_OUTOFMEMORY;
      hr = VariantCopyInd(Value, &lastValue_);
      if (FAILED(hr)) {
        SysFreeString(*Key);
        *Key = nullptr;
        return hr;
      }
      return S_OK;
    }
    // Stopped after a non-matching notification: S_OK is returned with Key null and Value empty,
    // as set at entry.
    if (!isStarted_) return S_OK;
  }
}

// Tries to take the lock named Key within Timeout milliseconds. Running out of time is not an
// error: S_OK comes back with GotCS false.
HRESULT OrinShDict::EnterCS(BSTR Key, int32_t Timeout, VARIANT_BOOL* GotCS) {
  if (!GotCS) return E_POINTER;
  *GotCS = VARIANT_FALSE;
  if (Empty(Key) || Timeout < 0) return E_INVALIDARG;
  UniqueHandle deadline(CreateWaitableTimer(false));
  // Milliseconds become negative 100-nanosecond units, i.e. a relative due time: Timeout 250 gives
  // -2,500,000.
  if (!deadline || !SetWaitableTimer(deadline.get(), -static_cast<int64_t>(Timeout) * 10'000)) return E_UNEXPECTED;
  if (!isStarted_) return ShDictNotStarted();
  // On the server the lock is taken by adding Key directly; a failed Add is retried every 20 ms
  // until it succeeds or the deadline fires.
  if (isServer_) {
    HANDLE h = deadline.get();
    for (;;) {
      if (SUCCEEDED(Add(Var::Str(u""), Key))) {
        *GotCS = VARIANT_TRUE;
        return S_OK;
      }
      if (PumpingWaitForMultipleObjects(1, &h, 20) == WAIT_OBJECT_0) return S_OK;
    }
  }
  UniqueHandle reply(CreateEvent(false, false));
  Bstr token;
  ComPtr<IOrinDictionary> request;
  HRESULT hr = reply ? S_OK : E_OUTOFMEMORY;
  // A fresh GUID token names this request, so its grant or refusal can be told apart from any
  // other request for the same key.
  if (SUCCEEDED(hr)) hr = local_->get_NewGUID(token.out());
  if (SUCCEEDED(hr)) hr = OneItem(Key, Var::Str(token.view()), false, &request);
  // Timeout 0 waits for nothing: the request is never pending, so its grant, however fast,
  // finds no taker and is given back.
  if (SUCCEEDED(hr) && Timeout != 0) {
    RecursiveMutexLock lk(mu_);
    int32_t index = 0;
    // The token is registered before the request is sent, so a grant that arrives at once already
    // finds it pending.
    hr = pendingLocks_->Add(Var::I4(HandleToLong(reply.get())), Var::Str(token.view()), &index);
  }
  if (FAILED(hr)) return hr;
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = request.detach();
  // A request that cannot be sent withdraws its token and reports S_OK with GotCS false.
  if (FAILED(SendMessage(1, 10, payload, true, 65534, 0))) {
    RecursiveMutexLock lk(mu_);
    pendingLocks_->Remove1(Var::Str(token.view()));
    return S_OK;
  }
  HANDLE handles[2] = {reply.get(), deadline.get()};
  if (Timeout == 0) return S_OK;
  std::unique_lock lk(mu_, std::defer_lock);
  for (;;) {
    // A plain timeout of the wait just loops; only the reply event, the deadline or a failed wait
    // ends it.
    DWORD r = PumpingWaitForMultipleObjects(2, handles, static_cast<DWORD>(Timeout));
    if (r == WAIT_OBJECT_0) {
      lk.lock();
      VARIANT_BOOL pending = VARIANT_FALSE;
      pendingLocks_->Contains1(token.get(), &pending);
      if (pending) {  // a refusal: keep waiting until the deadline
        lk.unlock();
        continue;
      }
      break;
    }
    if (r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED) {
      lk.lock();
      break;
    }
  }
  // Whoever removes the token first decides the outcome: if the grant already removed it, this
  // Remove1 fails and the lock is ours.
  hr = pendingLocks_->Remove1(Var::Str(token.view()));
  lk.unlock();
  if (FAILED(hr)) *GotCS = VARIANT_TRUE;  // a grant took the token out first
  return S_OK;
}

// Sends the server a one-item dictionary mapping Key to Pattern; a server instance or one not
// started refuses with E_FAIL.
HRESULT OrinShDict::MarkDelAtExit(BSTR Pattern, BSTR Key) {
  if (Empty(Pattern) || Empty(Key)) return E_INVALIDARG;
  if (!isStarted_ || isServer_) return E_FAIL;
  ComPtr<IOrinDictionary> mark;
  HRESULT hr = OneItem(Key, Var::Str(BstrView(Pattern)), false, &mark);
  if (FAILED(hr)) return hr;
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = mark.detach();
  hr = SendOrFail(1, 8, payload, 65533);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT OrinShDict::UnmarkDelAtExit(BSTR Key) {
  if (!Key) return E_INVALIDARG;
  if (!isStarted_ || isServer_) return E_FAIL;
  HRESULT hr = SendOrFail(1, 9, Var::Str(BstrView(Key)), 65533);
  return FAILED(hr) ? hr : S_OK;
}

// The user's entry is removed before its marks are acted on, so they run once. With shared set
// each pattern is removed through this dictionary's Remove; otherwise only from the replica.
void OrinShDict::RunExitActions(BSTR user, bool shared) {
  ComPtr<IOrinDictionary> exits;
  {
    RecursiveMutexLock lk(mu_);
    exits = exitActions_;
  }
  if (!exits) return;
  Var entry;
  if (FAILED(exits->get_Item(Var::Str(BstrView(user)), &entry))) return;
  exits->Remove1(Var::Str(BstrView(user)));
  if (entry.vt != VT_DISPATCH || !entry.pdispVal) return;
  ComPtr<IOrinDictionary> marks;
  if (FAILED(entry.pdispVal->QueryInterface(IID_IOrinDictionary, marks.putVoid()))) return;
  int32_t n = 0;
  marks->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var pattern, s;
    if (FAILED(marks->get_Item(Var::I4(i), &pattern)) || FAILED(VariantChangeType(&s, &pattern, 0, VT_BSTR))) continue;
    if (shared) Remove(s.bstrVal);
    else Replica()->Remove(s);
  }
}

void OrinShDict::ReleaseLocksOf(const std::u16string& user) {
  ComPtr<IOrinDictionary> replica = Replica();
  ComPtr<IOrinDictionary> keys;
  if (replica->get_Keys(Bstr(u"*/.mutex").get(), keys.put()) != S_OK || !keys) return;
  int32_t n = 0;
  keys->get_Count(&n);
  Bstr name(user);
  for (int32_t i = 1; i <= n; ++i) {
    Var key, holder, s;
    if (FAILED(keys->get_Item(Var::I4(i), &key)) || key.vt != VT_BSTR) continue;
    if (FAILED(replica->get_Item(key, &holder)) || FAILED(VariantChangeType(&s, &holder, 0, VT_BSTR))) continue;
    int16_t cmp = 1;
    if (SUCCEEDED(replica->KeyCompare(s.bstrVal, name.get(), &cmp)) && cmp == 0) Remove1(key.bstrVal);
  }
}

}  // namespace orin::dict
