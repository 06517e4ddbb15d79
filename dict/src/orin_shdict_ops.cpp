// OrinShDict: reads, writes, Notify, properties and the receipt of messages.
#include <cstdio>
#include <cstdlib>
#include "orin/event.h"
#include "orin_shdict.h"

namespace orin::dict {
namespace {

bool Empty(BSTR s) { return !s || SysStringLen(s) == 0; }

HRESULT CopyBstr(BSTR from, BSTR* to) {
  if (!to) return E_POINTER;
  *to = SysAllocStringLen(from, SysStringLen(from));
  return *to ? S_OK : E_OUTOFMEMORY;
}

// Message kinds of a shared dictionary session.
enum Kind : uint8_t {
  kSnapshot = 0, kPut = 1, kRemoveMatching = 2, kRemoveOne = 3, kPutViaServer = 4,
  kRemoveMatchingViaServer = 5, kRemoveOneViaServer = 6, kNotification = 7, kMarkExit = 8,
  kUnmarkExit = 9, kLockRequest = 10, kLockReply = 11,
};

}  // namespace

HRESULT OrinShDict::SendMessage(uint32_t to, uint8_t kind, const Variant& payload, bool guaranteed, int32_t priority,
                                int32_t timeout) {
  ComPtr<IOrinDirectPlay> peer = Peer();
  if (!peer) return E_FAIL;
  return peer->Send(static_cast<int32_t>(ownId_.load()), static_cast<int32_t>(to), kind, payload,
                    Var::Bool(guaranteed), priority, timeout);
}

HRESULT OrinShDict::SendOrFail(uint32_t to, uint8_t kind, const Variant& payload, int32_t priority) {
  HRESULT hr = SendMessage(to, kind, payload, true, priority, 0);
  if (hr == kPeerConnectionLost) {
    std::lock_guard life(lifeMu_);
    FailureHandler(hr);
  }
  return hr;
}

HRESULT OrinShDict::OneItem(BSTR key, const Variant& value, bool add, ComPtr<IOrinDictionary>* out) {
  HRESULT hr = NewDictionary(out);
  if (FAILED(hr)) return hr;
  if (add) {
    int32_t index = 0;
    return (*out)->Add(value, Var::Str(BstrView(key)), &index);
  }
  return (*out)->put_Item(Var::Str(BstrView(key)), value);
}

// ---- reads ----------------------------------------------------------------------------------

HRESULT OrinShDict::get_Item(BSTR Key, Variant* Value) {
  if (!Value) return E_POINTER;
  VariantInit(Value);
  if (Empty(Key)) return E_INVALIDARG;
  return ReplicaAnswer(Replica()->get_Item(Var::Str(BstrView(Key)), Value));
}

HRESULT OrinShDict::Contains(BSTR Pattern, VARIANT_BOOL* Contained) {
  if (!Contained) return E_POINTER;
  *Contained = VARIANT_FALSE;
  if (Empty(Pattern)) return E_INVALIDARG;
  return ReplicaAnswer(Replica()->Contains(Pattern, Contained));
}

HRESULT OrinShDict::Contains1(BSTR Key, VARIANT_BOOL* Contained) {
  if (!Contained) return E_POINTER;
  *Contained = VARIANT_FALSE;
  if (Empty(Key)) return E_INVALIDARG;
  return ReplicaAnswer(Replica()->Contains1(Key, Contained));
}

HRESULT OrinShDict::get_Keys(BSTR Pattern, IOrinDictionary** Keys) {
  if (!Keys) return E_POINTER;
  *Keys = nullptr;
  if (Empty(Pattern)) return E_INVALIDARG;
  return ReplicaAnswer(Replica()->get_Keys(Pattern, Keys));
}

HRESULT OrinShDict::get_SubKeys(BSTR Key, IOrinDictionary** SubKeys) {
  if (!SubKeys) return E_POINTER;
  *SubKeys = nullptr;
  return ReplicaAnswer(Replica()->get_SubKeys(Key, SubKeys));
}

HRESULT OrinShDict::get_Local(IOrinDictionary** Local) {
  if (!Local) return E_POINTER;
  local_->AddRef();
  *Local = local_.get();
  return S_OK;
}

HRESULT OrinShDict::Export(BSTR Pattern, IOrinDictionary** Dictionary) {
  if (!Dictionary) return E_POINTER;
  *Dictionary = nullptr;
  if (Empty(Pattern)) return E_INVALIDARG;
  ComPtr<IOrinDictionary> replica = Replica();
  ComPtr<IOrinDictionary> keys, out;
  HRESULT hr = replica->get_Keys(Pattern, keys.put());
  if (FAILED(hr)) return hr;
  hr = NewDictionary(&out);
  if (FAILED(hr)) return hr;
  int32_t n = 0;
  if (keys) keys->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var key, value;
    hr = keys->get_Item(Var::I4(i), &key);
    if (SUCCEEDED(hr)) hr = replica->get_Item(key, &value);
    int32_t index = 0;
    if (SUCCEEDED(hr)) hr = out->Add(value, key, &index);
    if (FAILED(hr)) return hr;
  }
  *Dictionary = out.detach();
  return isStarted_ ? S_OK : S_FALSE;
}

HRESULT OrinShDict::get_SerializeReads(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = VARIANT_FALSE;
  return S_OK;
}

HRESULT OrinShDict::put_SerializeReads(VARIANT_BOOL v) { return v ? E_NOTIMPL : S_OK; }

HRESULT OrinShDict::get_SerializeWrites(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = ToVariantBool(Serialized());
  return S_OK;
}

HRESULT OrinShDict::put_SerializeWrites(VARIANT_BOOL v) {
  if (v) {
    ++serializeWrites_;
  } else {
    int32_t n = serializeWrites_.load();
    while (n > 0 && !serializeWrites_.compare_exchange_weak(n, n - 1)) {
    }
  }
  return S_OK;
}

HRESULT OrinShDict::get_IsStarted(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = ToVariantBool(isStarted_);
  return S_OK;
}
HRESULT OrinShDict::get_IsStarting(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = ToVariantBool(isStarting_);
  return S_OK;
}
HRESULT OrinShDict::get_IsServer(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = ToVariantBool(isServer_);
  return S_OK;
}

HRESULT OrinShDict::get_ServerName(BSTR* Name) {
  if (!Name) return E_POINTER;
  std::lock_guard lk(mu_);
  return CopyBstr(serverName_.get(), Name);
}

HRESULT OrinShDict::get_DictionaryName(BSTR* Name) {
  if (!Name) return E_POINTER;
  std::lock_guard lk(mu_);
  return CopyBstr(dictionaryName_.get(), Name);
}

HRESULT OrinShDict::get_Me(BSTR* Me) {
  if (!Me) return E_POINTER;
  *Me = nullptr;
  std::lock_guard lk(mu_);
  uint32_t id = ownId_;
  if (id == 0) return E_FAIL;
  std::u16string name = UserName(id);
  *Me = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
  return *Me ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrinShDict::get_Users(IOrinDictionary** Users) {
  if (!Users) return E_POINTER;
  *Users = nullptr;
  if (!isStarted_) return E_FAIL;
  ComPtr<IOrinDirectPlay> peer = Peer();
  if (!peer) return E_FAIL;
  ComPtr<IOrinDirectPlayPlayers> players;
  HRESULT hr = peer->get_Players(players.put());
  if (FAILED(hr)) {
    if (hr == kPeerConnectionLost) {
      std::lock_guard life(lifeMu_);
      FailureHandler(hr);
    }
    return hr;
  }
  int32_t n = 0;
  hr = players->get_PlayerCount(&n);
  if (FAILED(hr)) return hr;
  ComPtr<IOrinDictionary> out;
  hr = NewDictionary(&out);
  if (FAILED(hr)) return hr;
  int32_t listed = 0;
  for (int32_t i = 1; i <= n; ++i) {
    ComPtr<IOrinDirectPlayPlayer> player;
    int32_t id = 0;
    if (FAILED(players->PlayerAt(i, player.put())) || FAILED(player->get_Id(&id))) continue;
    if (id <= 1) continue;
    int32_t index = 0;
    if (FAILED(out->Add(Var::Str(UserName(static_cast<uint32_t>(id))), Var::Missing(), &index))) break;
    ++listed;
  }
  *Users = out.detach();
  return listed ? S_OK : S_FALSE;
}

// ---- writes ---------------------------------------------------------------------------------

HRESULT OrinShDict::put_Item(BSTR Key, Variant Value) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  ComPtr<IOrinDictionary> msg;
  HRESULT hr = OneItem(Key, Value, false, &msg);
  if (FAILED(hr)) return hr;
  const bool serialized = Serialized();
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = msg.detach();
  hr = SendOrFail(serialized ? 1 : 0, serialized ? kPutViaServer : kPut, payload);
  if (FAILED(hr)) return hr;
  if (serialized) return S_OK;
  return Replica()->put_Item(Var::Str(BstrView(Key)), Value);
}

HRESULT OrinShDict::Add(Variant Value, BSTR Key) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  const bool serialized = Serialized();
  if (!serialized || isServer_) {
    int32_t index = 0;
    HRESULT hr = Replica()->Add(Value, Var::Str(BstrView(Key)), &index);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IOrinDictionary> msg;
  HRESULT hr = OneItem(Key, Value, true, &msg);
  if (FAILED(hr)) return hr;
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = msg.detach();
  hr = SendOrFail(serialized ? 1 : 0, serialized ? kPutViaServer : kPut, payload);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT OrinShDict::Remove(BSTR Pattern) {
  if (Empty(Pattern)) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  const bool serialized = Serialized();
  HRESULT hr = SendOrFail(serialized ? 1 : 0, serialized ? kRemoveMatchingViaServer : kRemoveMatching,
                          Var::Str(BstrView(Pattern)));
  if (FAILED(hr)) return hr;
  if (serialized) return S_OK;
  hr = Replica()->Remove(Var::Str(BstrView(Pattern)));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT OrinShDict::Remove1(BSTR Key) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  const bool serialized = Serialized();
  HRESULT hr = SendOrFail(serialized ? 1 : 0, serialized ? kRemoveOneViaServer : kRemoveOne, Var::Str(BstrView(Key)));
  if (FAILED(hr)) return hr;
  if (!serialized) Replica()->Remove1(Var::Str(BstrView(Key)));
  return S_OK;
}

HRESULT OrinShDict::Import(IOrinDictionary* Dictionary) {
  if (!Dictionary) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  int32_t n = 0;
  HRESULT hr = Dictionary->get_Count(&n);
  if (FAILED(hr)) return hr;
  int32_t imported = 0;
  for (int32_t i = 1; i <= n; ++i) {
    Bstr key;
    hr = Dictionary->get_KeyAtIndex(i, key.out());
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) continue;
    Var value;
    hr = Dictionary->get_Item(Var::I4(i), &value);
    if (FAILED(hr)) return hr;
    hr = put_Item(key.get(), value);
    if (FAILED(hr)) return hr;
    ++imported;
  }
  return imported ? S_OK : S_FALSE;
}

HRESULT OrinShDict::Notify(BSTR Key, Variant Value, int32_t Priority, int32_t Timeout, VARIANT_BOOL Guaranteed,
                           Variant Users) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return E_FAIL;
  if (Priority < 1 || Priority > 100) return E_INVALIDARG;
  ComPtr<IOrinDictionary> msg;
  HRESULT hr = OneItem(Key, Value, true, &msg);
  if (FAILED(hr)) return hr;
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = msg.detach();
  const int32_t priority = 65535 - Priority;
  int sent = 0;
  auto send = [&](uint32_t to) { return SendMessage(to, kNotification, payload, Guaranteed != 0, priority, Timeout); };
  if (Users.vt == VT_ERROR || IsMissing(Users)) {
    hr = send(0);
    if (FAILED(hr)) {
      if (hr == kPeerConnectionLost) {
        std::lock_guard life(lifeMu_);
        FailureHandler(hr);
      }
      return hr;
    }
    ++sent;
  } else {
    Var obj;
    hr = VariantChangeType(&obj, &Users, 0, VT_DISPATCH);
    if (FAILED(hr)) return hr;
    if (!obj.pdispVal) return E_INVALIDARG;
    ComPtr<IOrinDictionary> users;
    hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, users.putVoid());
    if (FAILED(hr)) return hr;
    int32_t n = 0;
    users->get_Count(&n);
    for (int32_t i = 1; i <= n; ++i) {
      Var entry, s;
      if (FAILED(users->get_Item(Var::I4(i), &entry)) || FAILED(VariantChangeType(&s, &entry, 0, VT_BSTR))) continue;
      std::string name = Utf16ToUtf8(BstrView(s.bstrVal));
      if (name.size() < 2 || name[0] != 'P' || name[1] < '0' || name[1] > '9') continue;
      unsigned id = 0;
      if (std::sscanf(name.c_str(), "P%u", &id) != 1) continue;
      hr = send(id);
      if (hr == kPeerConnectionLost) {
        std::lock_guard life(lifeMu_);
        FailureHandler(hr);
        return hr;
      }
      if (SUCCEEDED(hr)) ++sent;
    }
  }
  Bstr me(UserName(ownId_));
  DeliverNotification(Key, Value, me.get());
  return sent ? S_OK : S_FALSE;
}

// ---- receipt --------------------------------------------------------------------------------

HRESULT OrinShDict::ReadOneItem(const Variant& payload, Bstr* key, Var* value) {
  Var obj;
  HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
  if (FAILED(hr)) return hr;
  if (!obj.pdispVal) return S_FALSE;
  ComPtr<IOrinDictionary> d;
  hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, d.putVoid());
  if (FAILED(hr)) return hr;
  hr = d->get_Item(Var::I4(1), value);
  if (FAILED(hr)) return hr;
  return d->get_KeyAtIndex(1, key->out());
}

HRESULT OrinShDict::ApplyWrite(uint8_t kind, const Variant& payload) {
  if (kind == kPut) {
    Bstr key;
    Var value;
    HRESULT hr = ReadOneItem(payload, &key, &value);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    return Replica()->put_Item(Var::Str(key.view()), value);
  }
  Var s;
  HRESULT hr = VariantChangeType(&s, &payload, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  if (Empty(s.bstrVal)) return S_OK;
  if (kind == kRemoveMatching) return Replica()->Remove(s);
  Replica()->Remove1(s);
  return S_OK;
}

HRESULT OrinShDict::OnReceived(uint64_t session, uint32_t from, uint8_t kind, const Variant& payload) {
  if (kind > kLockReply) return S_OK;
  switch (kind) {
    case kPutViaServer: case kRemoveMatchingViaServer: case kRemoveOneViaServer:
    case kMarkExit: case kUnmarkExit: case kLockRequest:
      if (!isServer_) return E_INVALIDARG;
      break;
    default:
      break;
  }
  switch (kind) {
    case kSnapshot: {
      if (from != 1 || isStarted_ || isServer_) return E_INVALIDARG;
      Var obj;
      HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
      if (FAILED(hr)) return hr;
      if (!obj.pdispVal) return E_INVALIDARG;
      ComPtr<IOrinDictionary> replica;
      hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, replica.putVoid());
      if (FAILED(hr)) return hr;
      std::unique_lock life(lifeMu_, std::defer_lock);
      if (!LockForSession(life, session)) return S_OK;
      if (isStarted_) return E_INVALIDARG;
      {
        std::lock_guard lk(mu_);
        replica_ = replica;
      }
      hr = ConnectReplica();
      if (FAILED(hr)) return hr;
      BecomeStarted();
      return S_OK;
    }
    case kPut: case kRemoveMatching: case kRemoveOne:
      return ApplyWrite(kind, payload);
    case kPutViaServer: case kRemoveMatchingViaServer: case kRemoveOneViaServer: {
      HRESULT hr = ApplyWrite(kind - 3, payload);
      if (FAILED(hr)) return hr;
      return SendMessage(0, kind - 3, payload, true, 65534, 0);
    }
    case kNotification: {
      Bstr key;
      Var value;
      HRESULT hr = ReadOneItem(payload, &key, &value);
      if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
      DeliverNotification(key.get(), value, Bstr(UserName(from)).get());
      return S_OK;
    }
    case kMarkExit: {
      Var obj;
      HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
      if (FAILED(hr) || !obj.pdispVal) return FAILED(hr) ? hr : E_INVALIDARG;
      ComPtr<IOrinDictionary> marks;
      hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, marks.putVoid());
      if (FAILED(hr)) return hr;
      ComPtr<IOrinDictionary> exits;
      {
        std::lock_guard lk(mu_);
        exits = exitActions_;
      }
      if (!exits) return E_FAIL;
      Var user = Var::Str(UserName(from));
      Var entry;
      ComPtr<IOrinDictionary> mine;
      if (SUCCEEDED(exits->get_Item(user, &entry)) && entry.vt == VT_DISPATCH && entry.pdispVal) {
        entry.pdispVal->QueryInterface(IID_IOrinDictionary, mine.putVoid());
      }
      if (!mine) {
        hr = NewDictionary(&mine);
        if (FAILED(hr)) return hr;
        Var v;
        v.vt = VT_DISPATCH;
        v.pdispVal = mine.get();
        mine->AddRef();
        hr = exits->put_Item(user, v);
        if (FAILED(hr)) return hr;
      }
      return mine->Union(marks.get());
    }
    case kUnmarkExit: {
      Var s;
      HRESULT hr = VariantChangeType(&s, &payload, 0, VT_BSTR);
      if (FAILED(hr)) return hr;
      ComPtr<IOrinDictionary> exits;
      {
        std::lock_guard lk(mu_);
        exits = exitActions_;
      }
      if (!exits) return E_FAIL;
      Var entry;
      if (FAILED(exits->get_Item(Var::Str(UserName(from)), &entry)) || entry.vt != VT_DISPATCH || !entry.pdispVal)
        return S_OK;
      ComPtr<IOrinDictionary> mine;
      hr = entry.pdispVal->QueryInterface(IID_IOrinDictionary, mine.putVoid());
      if (FAILED(hr)) return hr;
      return mine->Remove(s);
    }
    case kLockRequest: {
      Var obj;
      HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
      if (FAILED(hr) || !obj.pdispVal) return FAILED(hr) ? hr : E_INVALIDARG;
      ComPtr<IOrinDictionary> req;
      hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, req.putVoid());
      if (FAILED(hr)) return hr;
      Bstr key;
      Var token;
      hr = req->get_KeyAtIndex(1, key.out());
      if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
      hr = req->get_Item(Var::I4(1), &token);
      if (FAILED(hr)) return hr;
      Var tokenText;
      hr = VariantChangeType(&tokenText, &token, 0, VT_BSTR);
      if (FAILED(hr)) return hr;
      ComPtr<IOrinDictionary> reply;
      hr = NewDictionary(&reply);
      if (FAILED(hr)) return hr;
      HRESULT added = Add(Var::Str(UserName(from)), key.get());
      reply->put_Item(tokenText, SUCCEEDED(added) ? Var::Str(key.view()) : Var::Str(u""));
      Var p;
      p.vt = VT_DISPATCH;
      p.pdispVal = reply.detach();
      SendMessage(from, kLockReply, p, true, 65534, 0);
      return added;
    }
    case kLockReply: {
      Bstr token;
      Var granted;
      HRESULT hr = ReadOneItem(payload, &token, &granted);
      if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
      Var grantedText;
      hr = VariantChangeType(&grantedText, &granted, 0, VT_BSTR);
      if (FAILED(hr)) return hr;
      bool giveBack = false;
      {
        std::lock_guard lk(mu_);
        VARIANT_BOOL found = VARIANT_FALSE;
        pendingLocks_->Contains1(token.get(), &found);
        if (found) {
          Var ev, h;
          pendingLocks_->get_Item(Var::Str(token.view()), &ev);
          if (SUCCEEDED(VariantChangeType(&h, &ev, 0, VT_I4))) {
            if (!Empty(grantedText.bstrVal)) pendingLocks_->Remove1(Var::Str(token.view()));
            SetEvent(LongToHandle(h.lVal));
          }
        } else {
          giveBack = true;
        }
      }
      // The requester stopped waiting: the late grant goes back to everybody.
      if (giveBack) Remove1(grantedText.bstrVal);
      return S_OK;
    }
    default:
      return S_OK;
  }
}

}  // namespace orin::dict
