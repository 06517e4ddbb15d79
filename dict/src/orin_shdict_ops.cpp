// OrinShDict: reads, writes, Notify, properties and the receipt of messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "orin/safearray.h"
#include "orin/variant_stream.h"
#include "orin/event.h"
#include "orin_dictionary.h"
#include "orin_shdict.h"
#include "shdict_errors.h"
#include "shdict_item_record.h"

namespace orin::dict {
namespace {

// Implements a shared dictionary member's reads, writes, Notify, properties and message receipt on
// top of a local replica and a peer session. Reads are answered from the replica alone. A write is
// checked by encoding its record, then either sent as a plain kind to every member (0) and applied
// locally, or, when writes are serialized, sent as a ViaServer kind to the server (1), which
// applies it and sends it on as the plain kind. Incoming traffic goes through OnPeerRecords, with
// a fast path for puts, or through Receive and OnReceived, which check Allowed before dispatching
// to the Snapshot, write, exit-mark and lock handlers. Shared fields are read under mu_ and then
// used outside it.
bool Empty(BSTR s) { return !s || SysStringLen(s) == 0; }

// Copies by length, so the characters of from are taken as SysStringLen counts them rather than up
// to the first null.
HRESULT CopyBstr(BSTR from, BSTR* to) {
  if (!to) return E_POINTER;
  *to = SysAllocStringLen(from, SysStringLen(from));
  return *to ? S_OK : E_OUTOFMEMORY;
}

// Message kinds of a shared dictionary session.
enum Kind : uint8_t {
  // Each ViaServer kind is its plain kind plus 3, so kPutViaServer - 3 == kPut; OnReceived relies
  // on this to turn a forwarded write back into the one it sends on.
  kSnapshot = 0, kPut = 1, kRemoveMatching = 2, kRemoveOne = 3, kPutViaServer = 4,
  kRemoveMatchingViaServer = 5, kRemoveOneViaServer = 6, kNotification = 7, kMarkExit = 8,
  kUnmarkExit = 9, kLockRequest = 10, kLockReply = 11,
};

// The kind of the value that keeps v from travelling: the element of an array of variants that
// cannot, else v's own.
uint16_t UnsharedKind(const Variant& v) {
  // Only an array of variants is looked into: each element is encoded on its own, and the first
  // that fails is searched again, so a nested array reports the innermost kind that stops it;
  // otherwise v's own vt, flags included, is returned.
  if ((v.vt & VT_ARRAY) && (v.vt & VT_TYPEMASK) == VT_VARIANT && v.parray && v.parray->pvData) {
    const uint64_t n = SafeArrayElementCount(v.parray);
    const auto* e = static_cast<const Variant*>(v.parray->pvData);
    std::vector<uint8_t> scratch;
    for (uint64_t i = 0; i < n; ++i) {
      // Cleared so each element is encoded alone; the buffer's room is reused from one element to
      // the next.
      scratch.clear();
      if (FAILED(VariantStreamEncode(&e[i], &scratch))) return UnsharedKind(e[i]);
    }
  }
  return v.vt;
}

// A thread's buffer for the record of a write, kept from one put to the next; a write made from
// inside another (a subscriber that writes) gets one of its own.
class RecordBuffer {
 public:
  // The first buffer on a thread binds to the thread's spare_ and marks it busy; one made while
  // that is busy binds to its own member instead, and outer_ records which case happened, so only
  // the outer one frees spare_ again.
  RecordBuffer() : bytes_(busy_ ? own_ : spare_), outer_(!busy_) { busy_ = true; }
  ~RecordBuffer() {
    if (!outer_) return;
    busy_ = false;
    // The destructor of a nested buffer leaves spare_ and busy_ alone; the outer one keeps
    // spare_'s room unless it grew past 64 KiB, so a 1 MiB value's buffer is let go at the end of
    // its put.
    if (spare_.capacity() > 65536) std::vector<uint8_t>().swap(spare_);  // a large value's room is not kept
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  std::vector<uint8_t>* get() { return &bytes_; }

 private:
  static thread_local std::vector<uint8_t> spare_;
  static thread_local bool busy_;
  std::vector<uint8_t> own_;
  std::vector<uint8_t>& bytes_;
  const bool outer_;
};
thread_local std::vector<uint8_t> RecordBuffer::spare_;
thread_local bool RecordBuffer::busy_ = false;

}  // namespace

// Encodes key and value into out, turning the encoder's no-form results into a cannot-share error
// naming the offending kind. A maxPayload_ of 0 means no bound; with a bound of 1000, a 1200-byte
// record gives kShDictTooLarge and nothing is sent.
HRESULT OrinShDict::ItemRecord(BSTR key, const Variant& value, std::vector<uint8_t>* out) {
  HRESULT hr = EncodeItemRecord(BstrView(key), value, out);
  // No form in the stream encoding (a kind it does not carry, an object it cannot save).
  if (hr == E_NOTIMPL || hr == E_UNEXPECTED) return ShDictCannotShare(UnsharedKind(value));
  if (FAILED(hr)) return hr;
  const uint32_t most = maxPayload_.load();
  if (most != 0 && out->size() > most) return kShDictTooLarge;
  return S_OK;
}

// Peer fills session with the session the peer belongs to, so a caller can fail exactly that
// session if the send reports a lost connection; without a peer nothing is sent and E_FAIL is
// returned.
HRESULT OrinShDict::SendMessage(uint32_t to, uint8_t kind, const Variant& payload, bool guaranteed, int32_t priority,
                                int32_t timeout, uint64_t* session) {
  ComPtr<IOrinDirectPlay> peer = Peer(session);
  if (!peer) return E_FAIL;
  return peer->Send(static_cast<int32_t>(ownId_.load()), static_cast<int32_t>(to), kind, payload,
                    Var::Bool(guaranteed), priority, timeout);
}

// A guaranteed send with no timeout; a lost connection also fails the session the send was made
// on.
HRESULT OrinShDict::SendOrFail(uint32_t to, uint8_t kind, const Variant& payload, int32_t priority) {
  uint64_t session = 0;
  HRESULT hr = SendMessage(to, kind, payload, true, priority, 0, &session);
  if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
  return hr;
}

// Builds a dictionary holding the single pair; ReadOneItem on the receiving side reads both value
// and key at index 1. add chooses Add over put_Item, so an Add form fails on a key already present
// in the new dictionary.
HRESULT OrinShDict::OneItem(BSTR key, const Variant& value, bool add, ComPtr<IOrinDictionary>* out) {
  HRESULT hr = NewDictionary(out);
  if (FAILED(hr)) return hr;
  if (add) {
    int32_t index = 0;
    return (*out)->Add(value, Var::Str(BstrView(key)), &index);
  }
  return (*out)->put_Item(Var::Str(BstrView(key)), value);
}

// Peer, record sender and session are taken together under mu_ and used after it is released. When
// the peer can send raw records, the prebuilt record bytes go out as they are and OnPeerRecords
// reads them with ReadItemRecord; otherwise the item travels as a one-item dictionary.
HRESULT OrinShDict::SendItem(uint32_t to, uint8_t kind, BSTR key, const Variant& value,
                             const std::vector<uint8_t>& record) {
  ComPtr<IOrinDirectPlay> peer;
  ComPtr<IOrinDirectPlayRecords> records;
  uint64_t session = 0;
  {
    RecursiveMutexLock lk(mu_);
    peer = peer_;
    records = peerRecords_;
    session = peerSession_;
  }
  if (!peer) return E_FAIL;
  HRESULT hr;
  if (records) {
    hr = records->SendRecord(static_cast<int32_t>(to), kind, record.data(), static_cast<uint32_t>(record.size()), true,
                             65534, 0);
  } else {
    ComPtr<IOrinDictionary> msg;
    hr = OneItem(key, value, false, &msg);
    if (FAILED(hr)) return hr;
    Var payload = Var::AttachDispatch(msg.detach());
    hr = peer->Send(static_cast<int32_t>(ownId_.load()), static_cast<int32_t>(to), kind, payload, Var::Bool(true),
                    65534, 0);
  }
  // The session is the one captured with the peer, so a lost connection fails that session even if
  // the member has moved on since.
  if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
  return hr;
}

// ---- reads ----------------------------------------------------------------------------------

HRESULT OrinShDict::get_Item(BSTR Key, Variant* Value) {
  // Value is initialized before the key is checked, so the caller's variant is defined on every
  // path, including E_INVALIDARG.
  if (!Value) return E_POINTER;
  VariantInit(Value);
  if (Empty(Key)) return E_INVALIDARG;
  return ReplicaAnswer(Replica()->get_Item(Var::Str(BstrView(Key)), Value));
}

// Reads only consult the local replica; no message is sent, so a member sees writes as they have
// reached it.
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

// Unlike the other reads, an empty Key is not refused here but passed on to the replica.
HRESULT OrinShDict::get_SubKeys(BSTR Key, IOrinDictionary** SubKeys) {
  if (!SubKeys) return E_POINTER;
  *SubKeys = nullptr;
  return ReplicaAnswer(Replica()->get_SubKeys(Key, SubKeys));
}

HRESULT OrinShDict::get_Local(IOrinDictionary** Local) {
  if (!Local) return E_POINTER;
  // The caller receives its own reference to local_; local_ must be set, since it is dereferenced
  // without a check.
  local_->AddRef();
  *Local = local_.get();
  return S_OK;
}

// Copies each replica entry whose key matches Pattern into a new dictionary; a failure part way
// through returns without output. S_FALSE tells the caller the member is not started, so the copy
// reflects only what the replica holds so far.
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
  // A null keys dictionary leaves n at 0, giving an empty result rather than an error.
  if (keys) keys->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var key, value;
    // keys lists the matching keys by 1-based index; each key is then looked up in the replica for
    // its value.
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

// Serialized reads are not offered: asking for them gives E_NOTIMPL, while turning them off is
// accepted and changes nothing.
HRESULT OrinShDict::put_SerializeReads(VARIANT_BOOL v) { return v ? E_NOTIMPL : S_OK; }

HRESULT OrinShDict::get_SerializeWrites(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = ToVariantBool(Serialized());
  return S_OK;
}

// A count rather than a flag, so nested true/false pairs balance: two trues and one false leave it
// at 1.
HRESULT OrinShDict::put_SerializeWrites(VARIANT_BOOL v) {
  if (v) {
    ++serializeWrites_;
  } else {
    int32_t n = serializeWrites_.load();
    // Decrements only while above zero; on a failed exchange n is reloaded with the current count
    // and retried, so a false with the count at 0 leaves it there.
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
  RecursiveMutexLock lk(mu_);
  return CopyBstr(serverName_.get(), Name);
}

HRESULT OrinShDict::get_DictionaryName(BSTR* Name) {
  if (!Name) return E_POINTER;
  RecursiveMutexLock lk(mu_);
  return CopyBstr(dictionaryName_.get(), Name);
}

HRESULT OrinShDict::get_Me(BSTR* Me) {
  if (!Me) return E_POINTER;
  *Me = nullptr;
  RecursiveMutexLock lk(mu_);
  uint32_t id = ownId_;
  // An ownId_ of 0 means the member has no id yet, so there is no name to give.
  if (id == 0) return E_FAIL;
  std::u16string name = UserName(id);
  *Me = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
  return *Me ? S_OK : E_OUTOFMEMORY;
}

// Lists the session's players by user name, with Missing values; ids 0 and 1 are skipped. A failed
// Add stops the listing but still returns what was gathered, and S_FALSE means nobody was listed.
HRESULT OrinShDict::get_Users(IOrinDictionary** Users) {
  if (!Users) return E_POINTER;
  *Users = nullptr;
  if (!isStarted_) return ShDictNotStarted();
  uint64_t session = 0;
  ComPtr<IOrinDirectPlay> peer = Peer(&session);
  if (!peer) return E_FAIL;
  ComPtr<IOrinDirectPlayPlayers> players;
  HRESULT hr = peer->get_Players(players.put());
  if (FAILED(hr)) {
    if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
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
    // A player that cannot be read or has no id is skipped rather than failing the whole listing.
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
  if (!isStarted_) return ShDictNotStarted();
  // Encoded before any copy changes: what cannot travel is refused here, on every member.
  RecordBuffer record;
  if (HRESULT hr = ItemRecord(Key, Value, record.get()); FAILED(hr)) return hr;
  // When serialized, the write goes to the server (1) as a ViaServer kind and is not applied here;
  // the server applies it and sends it on as kPut to 0.
  const bool serialized = Serialized();
  // The server applies before it sends: a member that joins in between gets the write in its
  // Snapshot, since the send does not reach it.
  const bool applyFirst = !serialized && isServer_;
  HRESULT applied = S_OK;
  // The value is copied because Value is still needed afterwards for the send.
  if (applyFirst) applied = ApplyPut(Key, Var(Value), true);
  HRESULT hr = SendItem(serialized ? 1 : 0, serialized ? kPutViaServer : kPut, Key, Value, *record.get());
  if (FAILED(hr)) return hr;
  if (serialized) return S_OK;
  // A non-server member sends first and applies afterwards, so a failed send returns before the
  // replica changes.
  return applyFirst ? applied : ApplyPut(Key, Var(Value), true);
}

HRESULT OrinShDict::Add(Variant Value, BSTR Key) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return ShDictNotStarted();
  {
    RecordBuffer record;  // as in put_Item
    // The record is built only to check that the value can travel and fits; it is discarded at the
    // end of this scope.
    if (HRESULT hr = ItemRecord(Key, Value, record.get()); FAILED(hr)) return hr;
  }
  const bool serialized = Serialized();
  // The replica's Add runs before anything is sent, so a key already present fails here and no
  // message goes out; a serialized non-server member sends without that local check.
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
  // The item travels as a put of the kind put_Item uses, so receivers apply it as a put; success
  // codes of the send are reported as S_OK.
  hr = SendOrFail(serialized ? 1 : 0, serialized ? kPutViaServer : kPut, payload);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT OrinShDict::Remove(BSTR Pattern) {
  if (Empty(Pattern)) return E_INVALIDARG;
  if (!isStarted_) return ShDictNotStarted();
  const bool serialized = Serialized();
  const bool applyFirst = !serialized && isServer_;  // as in put_Item
  // Removal by pattern: on the server, applied before sending as in put_Item; the replica's result
  // is kept and returned if the send succeeds.
  HRESULT applied = applyFirst ? Replica()->Remove(Var::Str(BstrView(Pattern))) : S_OK;
  HRESULT hr = SendOrFail(serialized ? 1 : 0, serialized ? kRemoveMatchingViaServer : kRemoveMatching,
                          Var::Str(BstrView(Pattern)));
  if (FAILED(hr)) return hr;
  if (serialized) return S_OK;
  // A serialized member does not remove locally; otherwise the removal follows a successful send,
  // and its failure is what is returned.
  if (!applyFirst) applied = Replica()->Remove(Var::Str(BstrView(Pattern)));
  return FAILED(applied) ? applied : S_OK;
}

HRESULT OrinShDict::Remove1(BSTR Key) {
  if (Empty(Key)) return E_INVALIDARG;
  if (!isStarted_) return ShDictNotStarted();
  const bool serialized = Serialized();
  const bool applyFirst = !serialized && isServer_;  // as in put_Item
  // The replica's result is not checked, so removing a key that is absent still returns S_OK once
  // sent.
  if (applyFirst) Replica()->Remove1(Var::Str(BstrView(Key)));
  HRESULT hr = SendOrFail(serialized ? 1 : 0, serialized ? kRemoveOneViaServer : kRemoveOne, Var::Str(BstrView(Key)));
  if (FAILED(hr)) return hr;
  if (!serialized && !applyFirst) Replica()->Remove1(Var::Str(BstrView(Key)));
  return S_OK;
}

// Shares each keyed entry of Dictionary through put_Item, one message per entry. It stops at the
// first failure, with the entries before it already sent and applied; S_FALSE means no entry was
// imported.
HRESULT OrinShDict::Import(IOrinDictionary* Dictionary) {
  if (!Dictionary) return E_INVALIDARG;
  if (!isStarted_) return ShDictNotStarted();
  int32_t n = 0;
  HRESULT hr = Dictionary->get_Count(&n);
  if (FAILED(hr)) return hr;
  int32_t imported = 0;
  for (int32_t i = 1; i <= n; ++i) {
    Bstr key;
    hr = Dictionary->get_KeyAtIndex(i, key.out());
    if (FAILED(hr)) return hr;
    // S_FALSE from get_KeyAtIndex marks an entry without a key, which is skipped.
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
  if (!isStarted_) return ShDictNotStarted();
  if (Priority < 1 || Priority > 100) return E_INVALIDARG;
  ComPtr<IOrinDictionary> msg;
  HRESULT hr = OneItem(Key, Value, true, &msg);
  if (FAILED(hr)) return hr;
  Var payload;
  payload.vt = VT_DISPATCH;
  payload.pdispVal = msg.detach();
  // Maps the 1..100 priority onto the peer's scale: Priority 1 gives 65534 (the priority writes
  // use) and Priority 100 gives 65435.
  const int32_t priority = 65535 - Priority;
  int sent = 0;
  uint64_t session = 0;
  auto send = [&](uint32_t to) {
    return SendMessage(to, kNotification, payload, Guaranteed != 0, priority, Timeout, &session);
  };
  // With Users left out the notification goes to 0 in a single send; otherwise Users must be a
  // dictionary of names, each sent to on its own.
  if (Users.vt == VT_ERROR || IsMissing(Users)) {
    hr = send(0);
    if (FAILED(hr)) {
      if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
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
      // Only names of the form P followed by a digit are used, so sscanf always has a number to
      // read: "P12" gives id 12, while "Px" or "" are skipped.
      if (name.size() < 2 || name[0] != 'P' || name[1] < '0' || name[1] > '9') continue;
      unsigned id = 0;
      if (std::sscanf(name.c_str(), "P%u", &id) != 1) continue;
      hr = send(id);
      // A lost connection ends the whole send; other failures only leave that user uncounted and
      // go on with the next.
      if (hr == kPeerConnectionLost) {
        FailFromEvent(session, hr);
        return hr;
      }
      if (SUCCEEDED(hr)) ++sent;
    }
  }
  Bstr me(UserName(ownId_));
  // The sender's own subscribers get the notification too, under its own name, even when no send
  // succeeded.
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

// Replica and subscribers are taken together under mu_ and used after it is released; with tell
// false the subscriber list stays empty, so no events fire.
HRESULT OrinShDict::ApplyPut(BSTR key, Var value, bool tell) {
  ComPtr<IOrinDictionary> replica;
  SubscriberList subscribers;
  {
    RecursiveMutexLock lk(mu_);
    replica = replica_;
    if (tell) subscribers = subscriberList_;
  }
  return ApplyPut(replica.get(), dynamic_cast<OrinDictionary*>(replica.get()), subscribers, key, std::move(value));
}

// own is the replica as this module's own dictionary type, or null when it is of another type.
HRESULT OrinShDict::ApplyPut(IOrinDictionary* replica, OrinDictionary* own, const SubscriberList& subscribers,
                             BSTR key, Var value) {
  // A replica of another make (one a Snapshot brought from elsewhere) reports through its events.
  if (!own) return replica->put_Item(Var::Str(BstrView(key)), value);
  // Only a member somebody listens to pays for a copy of the value and the pattern search.
  const bool listen = subscribers && !subscribers->empty();
  // The copy is made before PutTaking takes value; a failed copy hands subscribers an error
  // variant rather than skipping them.
  Var told;
  if (listen) {
    HRESULT hr = VariantCopy(&told, &value);
    if (FAILED(hr)) told = Var::Error(hr);
  }
  bool added = false, heard = false;
  // heard is only asked for when someone listens; a null pointer tells PutTaking to skip the
  // search for matching subscribers.
  HRESULT hr = own->PutTaking(key, &value, &added, listen ? &heard : nullptr);
  if (FAILED(hr)) return hr;
  value = Var();  // the value it replaced, let go outside the replica's lock
  // The event code is 1 for a key that was added and 2 for one that was replaced.
  if (heard) CallSubscribers(subscribers, added ? 1 : 2, key, &told, nullptr, &told);
  return S_OK;
}

// Applies a received or queued write of kind kPut, kRemoveMatching or kRemoveOne. A put is read as
// a one-item dictionary; a removal's payload is taken as a string, and an empty string changes
// nothing.
HRESULT OrinShDict::ApplyWrite(uint8_t kind, const Variant& payload, bool tell) {
  if (kind == kPut) {
    Bstr key;
    Var value;
    HRESULT hr = ReadOneItem(payload, &key, &value);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    // An empty key still goes to the replica's put_Item so the result is the replica's own refusal
    // rather than a new one.
    if (Empty(key.get())) return Replica()->put_Item(Var::Str(key.view()), value);  // refused as it always was
    return ApplyPut(key.get(), std::move(value), tell);
  }
  Var s;
  HRESULT hr = VariantChangeType(&s, &payload, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  if (Empty(s.bstrVal)) return S_OK;
  if (kind == kRemoveMatching) return Replica()->Remove(s);
  // Every other kind is treated as removing one key, and its result is not reported.
  Replica()->Remove1(s);
  return S_OK;
}

namespace {

// Who may send a kind and to whom, as the host enforces it (SetMessageRules); checked here too,
// so a component that does not enforce rules cannot make this member act on a forged message.
bool Allowed(uint8_t kind, uint32_t from, uint32_t to, bool server) {
  // A Snapshot or lock reply is accepted only from the server (1) and only by a non-server; plain
  // writes only when addressed to 0; ViaServer writes, exit marks and lock requests only by the
  // server and addressed to 1. A kPut addressed to 5 is refused.
  switch (kind) {
    case kSnapshot: case kLockReply: return from == 1 && !server;
    case kPut: case kRemoveMatching: case kRemoveOne: return to == 0;
    case kPutViaServer: case kRemoveMatchingViaServer: case kRemoveOneViaServer:
    case kMarkExit: case kUnmarkExit: case kLockRequest: return server && to == 1;
    case kNotification: return true;
    default: return false;
  }
}

// Snapshot parts: a byte array, 8 bytes of header (part number from 1, number of parts; u32
// little-endian) and then that part of the replica's value record. A part is at most 1 MiB, and
// less when the session's messages are smaller: the record of the byte array (its kind, one
// dimension's count and lower bound) and the header must fit beside it.
constexpr size_t kSnapshotPartBytes = 1u << 20;
constexpr size_t kPartRecordBytes = 2 + 4 + 8 + 8;

// p[3] is widened before the shift, so a top byte of 0x80 or more does not shift into an int's
// sign bit.
uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Most exit marks one member may leave, and most locks the server holds for one member.
constexpr int32_t kMaxMarksPerMember = 1000;
constexpr size_t kMaxLocksPerMember = 1000;

}  // namespace

// On any failure but a lost connection, the joiner is sent an error Snapshot, which OnReceived
// turns into a failed join carrying that reason; after a lost connection nothing more is sent.
HRESULT OrinShDict::SendSnapshot(uint32_t id) {
  HRESULT hr = SendSnapshotParts(id);
  if (SUCCEEDED(hr) || hr == kPeerConnectionLost) return hr;
  // The joiner would wait for it for good: it is told instead, and its join fails.
  SendMessage(id, kSnapshot, Var::Error(kShDictSnapshotFailed), true, 65535, 0);
  return hr;
}

// The replica is encoded in full to learn its size. If it fits in one part, the replica itself is
// sent; otherwise the encoding is cut into numbered byte-array parts that TakeSnapshotPart
// rebuilds.
HRESULT OrinShDict::SendSnapshotParts(uint32_t id) {
  ComPtr<IOrinDictionary> replica = Replica();
  Var whole;
  whole.vt = VT_DISPATCH;
  whole.pdispVal = replica.detach();
  std::vector<uint8_t> bytes;
  HRESULT hr = VariantStreamEncode(&whole, &bytes);
  if (FAILED(hr)) return hr;
  size_t partBytes = kSnapshotPartBytes;
  if (const uint32_t most = maxPayload_.load(); most != 0) {
    // A bound too small to hold a part's framing refuses the Snapshot; a bound of 100022 gives
    // 100000-byte parts.
    if (most <= kPartRecordBytes) return kShDictTooLarge;
    partBytes = std::min(partBytes, most - kPartRecordBytes);
  }
  if (bytes.size() <= partBytes) return SendMessage(id, kSnapshot, whole, true, 65535, 0);
  // Rounds up: 2.5 MiB at 1 MiB per part gives 3 parts, the last holding 0.5 MiB.
  const size_t parts = (bytes.size() + partBytes - 1) / partBytes;
  if (parts > 0xFFFFFFFFu) return kShDictTooLarge;
  for (size_t i = 0; i < parts; ++i) {
    const size_t at = i * partBytes, n = std::min(partBytes, bytes.size() - at);
    SafeArray* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(8 + n));
    if (!a) return E_OUTOFMEMORY;
    Var part = Var::AttachArray(a, VT_UI1);
    auto* p = static_cast<uint8_t*>(a->pvData);
    const uint32_t head[2] = {static_cast<uint32_t>(i + 1), static_cast<uint32_t>(parts)};
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b) p[k * 4 + b] = static_cast<uint8_t>(head[k] >> (8 * b));
    std::memcpy(p + 8, bytes.data() + at, n);
    hr = SendMessage(id, kSnapshot, part, true, 65535, 0);
    // Parts go out in order and the first failure stops the rest, since the receiver accepts only
    // consecutive parts.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Rebuilds a split Snapshot in snapshotBytes_, with snapshotParts_ as the announced count and
// snapshotNext_ as the part expected next. Part 1 always starts over; anything out of order, a
// zero count or a changed count discards what was gathered.
HRESULT OrinShDict::TakeSnapshotPart(uint64_t session, const Variant& payload) {
  if (payload.vt != (VT_ARRAY | VT_UI1) || !payload.parray) return E_INVALIDARG;
  const uint64_t size = SafeArrayElementCount(payload.parray);
  const auto* p = static_cast<const uint8_t*>(payload.parray->pvData);
  if (size < 8) return E_INVALIDARG;
  const uint32_t part = ReadU32(p), parts = ReadU32(p + 4);
  if (part == 1) {
    snapshotBytes_.clear();
    snapshotParts_ = parts;
    snapshotNext_ = 1;
  }
  if (parts == 0 || part != snapshotNext_ || parts != snapshotParts_) {
    snapshotParts_ = snapshotNext_ = 0;
    snapshotBytes_.clear();
    return E_INVALIDARG;
  }
  snapshotBytes_.insert(snapshotBytes_.end(), p + 8, p + size);
  // With 3 parts, taking part 3 moves snapshotNext_ to 4, which is past the count, so the whole is
  // decoded.
  if (++snapshotNext_ <= parts) return S_OK;
  Var whole;
  size_t used = 0;
  HRESULT hr = VariantStreamDecode(snapshotBytes_.data(), snapshotBytes_.size(), &whole, &used);
  // The gathered bytes are released, not just cleared, whether or not decoding succeeded.
  std::vector<uint8_t>().swap(snapshotBytes_);
  snapshotParts_ = snapshotNext_ = 0;
  if (FAILED(hr)) return hr;
  return TakeSnapshot(session, whole);
}

// Installs a received replica as this member's own, applies the writes queued before it, connects
// to the replica and marks the member started.
HRESULT OrinShDict::TakeSnapshot(uint64_t session, const Variant& payload) {
  Var obj;
  HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
  if (FAILED(hr)) return hr;
  if (!obj.pdispVal) return E_INVALIDARG;
  ComPtr<IOrinDictionary> replica;
  hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, replica.putVoid());
  if (FAILED(hr)) return hr;
  // When LockForSession refuses, the Snapshot is ignored without error.
  if (!LockForSession(session)) return S_OK;
  AdoptedLock life(lifeMu_);
  // A member already started takes no second Snapshot.
  if (isStarted_) return E_INVALIDARG;
  {
    RecursiveMutexLock lk(mu_);
    replica_ = replica;
  }
  // The writes that reached this member before its Snapshot go on top of it, in their order.
  for (auto& [kind, early] : early_) ApplyWrite(kind, early, false);
  early_.clear();
  hr = ConnectReplica();
  if (FAILED(hr)) return hr;
  BecomeStarted();
  return S_OK;
}

// Server side: merges a member's exit marks into its own dictionary in exitActions_, keyed by user
// name, creating that dictionary on first use.
HRESULT OrinShDict::OnMarkExit(uint32_t from, const Variant& payload) {
  Var obj;
  HRESULT hr = VariantChangeType(&obj, &payload, 0, VT_DISPATCH);
  if (FAILED(hr) || !obj.pdispVal) return FAILED(hr) ? hr : E_INVALIDARG;
  ComPtr<IOrinDictionary> marks;
  hr = obj.pdispVal->QueryInterface(IID_IOrinDictionary, marks.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IOrinDictionary> exits;
  {
    RecursiveMutexLock lk(mu_);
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
    // The extra reference is the one v gives to exitActions_, while mine keeps its own.
    mine->AddRef();
    hr = exits->put_Item(user, v);
    if (FAILED(hr)) return hr;
  }
  int32_t have = 0, adding = 0;
  mine->get_Count(&have);
  marks->get_Count(&adding);
  // Counts are added without regard to overlap, so 990 held plus 20 arriving is refused even if
  // some are already held.
  if (have + adding > kMaxMarksPerMember) return E_OUTOFMEMORY;
  return mine->Union(marks.get());
}

// Server side: the request pairs a lock key (index 1) with the requester's token. The lock is
// granted when the shared Add of key with the requester's name as value succeeds, so a key already
// present means the lock is taken; the reply maps the token to the key, or to an empty string on
// refusal.
HRESULT OrinShDict::OnLockRequest(uint32_t from, const Variant& payload) {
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
  const std::u16string user = UserName(from);
  // A member at its bound first loses the locks it no longer holds; if it still holds as many,
  // it is refused.
  bool full = false;
  {
    RecursiveMutexLock lk(mu_);
    auto& held = grantedLocks_[from];
    if (held.size() >= kMaxLocksPerMember) {
      ComPtr<IOrinDictionary> replica = replica_;
      // Keeps only the keys whose replica value is still this user's name; keys now gone or held
      // by someone else are forgotten.
      for (auto it = held.begin(); it != held.end();) {
        Var holder, s;
        bool still = SUCCEEDED(replica->get_Item(Var::Str(*it), &holder)) &&
                     SUCCEEDED(VariantChangeType(&s, &holder, 0, VT_BSTR)) && BstrView(s.bstrVal) == user;
        it = still ? std::next(it) : held.erase(it);
      }
      full = held.size() >= kMaxLocksPerMember;
    }
  }
  HRESULT added = full ? E_OUTOFMEMORY : Add(Var::Str(user), key.get());
  if (SUCCEEDED(added)) {
    RecursiveMutexLock lk(mu_);
    grantedLocks_[from].insert(std::u16string(key.view()));
  }
  reply->put_Item(tokenText, SUCCEEDED(added) ? Var::Str(key.view()) : Var::Str(u""));
  Var p;
  p.vt = VT_DISPATCH;
  p.pdispVal = reply.detach();
  // The reply is sent whatever Add returned, so the requester always hears back.
  SendMessage(from, kLockReply, p, true, 65534, 0);
  return added;
}

// Any lost connection reported while handling a message fails the session it arrived on.
HRESULT OrinShDict::Receive(uint64_t session, uint32_t from, uint32_t to, uint8_t kind, const Variant& payload) {
  HRESULT hr = OnReceived(session, from, to, kind, payload);
  if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
  return hr;
}

void OrinShDict::OnPeerRecords(uint64_t session, const OrinPeerRecord* messages, uint32_t count) {
  // The replicated puts of a started member, the bulk of the traffic, go straight into the
  // replica, fetched once for a run of them; everything else is decoded and taken as the
  // Received event would bring it (and may change the replica, so it is fetched again after).
  ComPtr<IOrinDictionary> replica;
  OrinDictionary* own = nullptr;
  SubscriberList subscribers;
  Bstr key;  // kept from one put to the next: a key written again is not made again
  // The loop stops as soon as the member's session changes, so records of a session left behind
  // are not applied.
  for (uint32_t i = 0; i < count && session_.load() == session; ++i) {
    const OrinPeerRecord& m = messages[i];
    const auto from = static_cast<uint32_t>(m.from), to = static_cast<uint32_t>(m.to);
    // Only a member that is started, or the server, takes puts on the fast path; one still waiting
    // for its Snapshot sends them the general way, where they are queued.
    if (m.kind == kPut && Allowed(m.kind, from, to, isServer_) && (isStarted_ || isServer_)) {
      const uint8_t* keyText = nullptr;
      uint32_t keyUnits = 0;
      Var value;
      HRESULT hr = ReadItemRecord(m.record, m.size, &keyText, &keyUnits, &value);
      if (FAILED(hr)) continue;  // unreadable: nothing to apply, as when decoded the general way
      // A success other than S_OK falls through to the general decoding below.
      if (hr == S_OK) {
        if (!SameKey(key, keyText, keyUnits)) {
          // The key is UTF-16, hence two bytes per unit.
          key = Bstr::Attach(SysAllocStringByteLen(keyText, 2 * keyUnits));
          if (!key.get()) continue;
        }
        if (!replica) {
          RecursiveMutexLock lk(mu_);
          replica = replica_;
          subscribers = subscriberList_;
          own = dynamic_cast<OrinDictionary*>(replica.get());
        }
        ApplyPut(replica.get(), own, subscribers, key.get(), std::move(value));
        continue;
      }
    }
    // Any other message may replace the replica (a Snapshot does), so the cached one is dropped
    // and fetched again by the next put.
    replica.reset();
    Var payload;
    size_t used = 0;
    HRESULT hr = VariantStreamDecode(m.record, m.size, &payload, &used);
    if (SUCCEEDED(hr) && used != m.size) hr = E_INVALIDARG;  // one record and nothing after it
    // A payload that cannot be decoded, or has bytes left over, is delivered as an error variant;
    // for a Snapshot, OnReceived then fails the join with that error.
    if (FAILED(hr)) payload = Var::Error(hr);
    Receive(session, from, to, m.kind, payload);
  }
}

HRESULT OrinShDict::OnReceived(uint64_t session, uint32_t from, uint32_t to, uint8_t kind, const Variant& payload) {
  // Kinds beyond the known range are ignored without error, while a known kind that breaks Allowed
  // is refused.
  if (kind > kLockReply) return S_OK;
  if (!Allowed(kind, from, to, isServer_)) return E_INVALIDARG;
  switch (kind) {
    case kSnapshot: {
      if (isStarted_) return E_INVALIDARG;
      if (payload.vt == VT_ERROR) {  // the host could not send one: the join fails with its reason
        // An error payload that does not carry a failure code still fails the join, with
        // kShDictSnapshotFailed.
        FailFromEvent(session, FAILED(payload.scode) ? payload.scode : kShDictSnapshotFailed);
        return S_OK;
      }
      // A byte array is one part of a split Snapshot; anything else is taken as the whole replica.
      HRESULT hr = payload.vt == (VT_ARRAY | VT_UI1) ? TakeSnapshotPart(session, payload) : TakeSnapshot(session, payload);
      // A Snapshot that cannot be taken leaves the member without a replica: it is told at once.
      if (FAILED(hr)) FailFromEvent(session, hr);
      return hr;
    }
    case kPut: case kRemoveMatching: case kRemoveOne:
      if (!isStarted_ && !isServer_) {  // before the Snapshot: kept for after it
        // Only a member that is starting queues early writes; one neither started nor starting
        // drops them.
        if (isStarting_) early_.emplace_back(kind, Var(payload));
        return S_OK;
      }
      return ApplyWrite(kind, payload);
    case kPutViaServer: case kRemoveMatchingViaServer: case kRemoveOneViaServer: {
      // The server applies the forwarded write as its plain kind and sends it on to 0 only if that
      // succeeded.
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
    case kMarkExit:
      return OnMarkExit(from, payload);
    // Removes the marks named by the string payload from the sender's marks; a sender with none
    // yet gets S_OK.
    case kUnmarkExit: {
      Var s;
      HRESULT hr = VariantChangeType(&s, &payload, 0, VT_BSTR);
      if (FAILED(hr)) return hr;
      ComPtr<IOrinDictionary> exits;
      {
        RecursiveMutexLock lk(mu_);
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
    case kLockRequest:
      return OnLockRequest(from, payload);
    // Requester side: pendingLocks_ maps a token to the event a waiter holds, stored as an I4. A
    // grant removes the entry; a refusal (an empty key) leaves it. Either way the event is set.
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
        RecursiveMutexLock lk(mu_);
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
