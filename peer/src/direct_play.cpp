/*
 * OrinDirectPlay is the automation face of one session Engine at a time. Start builds an Engine
 * from environment settings, copies the kind rules into it and hosts or joins; Close detaches it
 * and keeps its last failure and refusal counts so they can still be asked for afterwards. The
 * Engine calls Received, PlayerLeft and PlayerJoined back, and Received hands messages to sinks
 * from a cached list, stopping when a Close has happened meanwhile. refs_ counts callers and
 * holds_ counts events in flight, and the object is freed only when both let go. Players and
 * Player are small views that read the engine, or a single id, on each call.
 */
#include "direct_play.h"

#include <algorithm>
#include <new>
#include <vector>
#include "frame.h"
#include "payload_codec.h"

namespace orin::peer {
namespace {

// Converts the BSTR's UTF-16 text to UTF-8 for the Engine.
std::string Utf8Of(BSTR s) { return Utf16ToUtf8(BstrView(s)); }

// Holds only a copied id, so it does not follow later changes to the session. IsServer is true
// just for id 1.
class Player final : public IOrinDirectPlayPlayer {
 public:
  Player(uint32_t id) : id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinDirectPlayPlayer>(), Entry<IDispatch, IOrinDirectPlayPlayer>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinDirectPlayPlayer>& Table() {
    using P = IOrinDirectPlayPlayer;
    static const DispatchTable<P> t{DispGet<&P::get_Id>(u"Id", 1), DispGet<&P::get_IsServer>(u"IsServer", 2)};
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IOrinDirectPlayPlayer, Table())

  HRESULT get_Id(int32_t* id) override {
    if (!id) return E_POINTER;
    *id = static_cast<int32_t>(id_);
    return S_OK;
  }
  HRESULT get_IsServer(VARIANT_BOOL* isServer) override {
    if (!isServer) return E_POINTER;
    *isServer = ToVariantBool(id_ == 1);
    return S_OK;
  }

 private:
  virtual ~Player() = default;
  RefCount refs_;
  ModuleRef module_;
  uint32_t id_;
};

// Keeps its parent alive through parent_ and asks engine() again on every call, so answers follow
// whatever session is current. With no session, the count and LocalId read 0.
class Players final : public IOrinDirectPlayPlayers {
 public:
  explicit Players(OrinDirectPlay* parent) : parent_(parent) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinDirectPlayPlayers>(), Entry<IDispatch, IOrinDirectPlayPlayers>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinDirectPlayPlayers>& Table() {
    using P = IOrinDirectPlayPlayers;
    static const DispatchTable<P> t{
        DispGet<&P::get_PlayerCount>(u"PlayerCount", 1),
        DispMethod<&P::CreateLocal>(u"CreateLocal", 2, kRetval),
        DispGet<&P::get_LocalId>(u"LocalId", 3),
        DispMethod<&P::Destroy>(u"Destroy", 4),
        DispGet<&P::get_LocalName>(u"LocalName", 5),
        DispMethod<&P::PlayerAt>(u"PlayerAt", 6, kRetval)};
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IOrinDirectPlayPlayers, Table())

  HRESULT get_PlayerCount(int32_t* count) override {
    if (!count) return E_POINTER;
    auto e = parent_->engine();
    *count = e ? static_cast<int32_t>(e->Players().size()) : 0;
    return S_OK;
  }
  // Does not add anyone to the session: it stores the name and reports the engine's own id. It
  // fails with E_FAIL before a session exists or while OwnId is still 0. The isServer argument is
  // ignored.
  HRESULT CreateLocal(BSTR name, Variant, int32_t* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    auto e = parent_->engine();
    if (!e || e->OwnId() == 0) return E_FAIL;
    std::lock_guard lk(mu_);
    localName_ = Bstr(BstrView(name));
    *id = static_cast<int32_t>(e->OwnId());
    return S_OK;
  }
  HRESULT get_LocalId(int32_t* id) override {
    if (!id) return E_POINTER;
    auto e = parent_->engine();
    *id = e ? static_cast<int32_t>(e->OwnId()) : 0;
    return S_OK;
  }
  // Only clears the stored name; the session's membership does not change.
  HRESULT Destroy(int32_t id) override {
    auto e = parent_->engine();
    if (!e || id == 0 || static_cast<uint32_t>(id) != e->OwnId()) return E_INVALIDARG;
    std::lock_guard lk(mu_);
    localName_ = Bstr();
    return S_OK;
  }
  // Hands out a fresh copy, or null when no name is set or after Destroy.
  HRESULT get_LocalName(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lk(mu_);
    *name = localName_.get() ? SysAllocStringLen(localName_.get(), SysStringLen(localName_.get())) : nullptr;
    return S_OK;
  }
  HRESULT PlayerAt(int32_t index, IOrinDirectPlayPlayer** player) override {
    if (!player) return E_POINTER;
    *player = nullptr;
    auto e = parent_->engine();
    if (!e) return E_FAIL;
    // The ids are copied once, and index 1 maps to ids[0]. For example, with ids {1, 3, 4},
    // PlayerAt(2) makes a Player for id 3 and PlayerAt(4) gets E_INVALIDARG.
    auto ids = e->Players();
    if (index < 1 || static_cast<size_t>(index) > ids.size()) return E_INVALIDARG;
    auto* p = new (std::nothrow) Player(ids[index - 1]);
    if (!p) return E_OUTOFMEMORY;
    *player = p;
    return S_OK;
  }

 private:
  virtual ~Players() = default;
  RefCount refs_;
  ModuleRef module_;
  ComPtr<OrinDirectPlay> parent_;
  std::mutex mu_;
  Bstr localName_;  // GUARDED_BY(mu_)
};

}  // namespace

// Every kind starts with the Any rule, so any sender may reach any address until SetKindRule
// narrows that kind.
OrinDirectPlay::OrinDirectPlay() : connections_(IID__IOrinDirectPlayEvents, mu_) { rules_.fill(peerrule::Any); }

OrinDirectPlay::~OrinDirectPlay() {
  // Release has normally taken engine_ already through Close; this covers an engine still present
  // at destruction.
  if (engine_) engine_->Close();
  connections_.Clear();
}

// The callers' last Release ends the session at once: Close waits for an event running on
// another thread, so once Release has returned no event reaches a sink and no keep-alive goes
// out. An event in flight holds only the memory (holds_), never the session; when the last
// Release comes from inside a handler, the object is freed as that event returns.
uint32_t OrinDirectPlay::Release() {
  // n is the count after this release.
  uint32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) {
    Close();
    // The callers give up their hold here. If an event still holds the object through Acquire,
    // that event's Unacquire frees it instead.
    if (holds_.fetch_sub(1) == 1) delete this;
  }
  return n;
}

// Refuses once the callers' count has reached 0, so an event arriving after the last Release
// cannot keep the object alive.
bool OrinDirectPlay::Acquire() {
  if (refs_.load() == 0) return false;
  holds_.fetch_add(1);
  return true;
}

void OrinDirectPlay::Unacquire() {
  if (holds_.fetch_sub(1) == 1) delete this;
}

HRESULT OrinDirectPlay::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IOrinDirectPlay>(), Entry<IDispatch, IOrinDirectPlay>(),
                             Entry<IConnectionPointContainer>(), Entry<IOrinDirectPlayRules>(),
                             Entry<IOrinDirectPlayStatus>(), Entry<IOrinDirectPlayRecords>(),
                             Entry<IOrinDirectPlayLimits>(), Entry<IOrinDirectPlayRefusals>());
}

HRESULT OrinDirectPlay::SetKindRule(uint8_t kind, uint32_t rule) {
  // Any bit outside the five addressing bits and AtOnce is refused.
  if (rule & ~(peerrule::Any | peerrule::AtOnce)) return E_INVALIDARG;
  // Under mu_, this cannot interleave with Start copying rules_, so a new engine gets either the
  // old rule or the new one. A running engine is updated as well.
  std::lock_guard lk(mu_);
  rules_[kind] = rule;
  if (engine_) engine_->SetKindRule(kind, rule);
  return S_OK;
}

const DispatchTable<IOrinDirectPlay>& OrinDirectPlay::Table() {
  using P = IOrinDirectPlay;
  // Dispatch defaults: Host's isHost is true, and Send's guaranteed is true, priority 65534 and
  // timeout 0 (parameter indexes 4 to 6 of Send).
  static const DispatchTable<P> t{
      DispMethod<&P::Host>(u"Host", 1, false, {Optional(1, Var::Bool(true))}),
      DispMethod<&P::Connect>(u"Connect", 2),
      DispMethod<&P::Close>(u"Close", 3),
      DispMethod<&P::Send>(u"Send", 4, false,
                           {Optional(4, Var::Bool(true)), Optional(5, Var::I4(65534)), Optional(6, Var::I4(0))}),
      DispGet<&P::get_Players>(u"Players", 5)};
  return t;
}

std::shared_ptr<Engine> OrinDirectPlay::engine() {
  std::lock_guard lk(mu_);
  return engine_;
}

HRESULT OrinDirectPlay::Start(bool host, const std::string& server, const std::string& session) {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lk(mu_);
    // engine_ is set before Host or Connect runs outside the lock. A second Start therefore fails
    // at once, and engine() callers can already see the engine while it is still joining.
    if (engine_) return E_FAIL;  // one session per object; Close first
    e = Engine::Create(EngineSettings::FromEnvironment(), this);
    for (size_t k = 0; k < rules_.size(); ++k) e->SetKindRule(static_cast<uint8_t>(k), rules_[k]);
    engine_ = e;
  }
  HRESULT hr = host ? e->Host(session) : e->Connect(server, session);
  if (hr != S_OK) {
    {
      std::lock_guard lk(mu_);
      // A Close during the join may already have taken the engine, so it is cleared only if it is
      // still this one. A success code other than S_OK is also treated as a failure and becomes
      // E_FAIL.
      if (engine_ == e) engine_.reset();
      lastFailure_ = FAILED(hr) ? hr : E_FAIL;
    }
    // Closed outside mu_, since Close may wait for the engine's threads.
    e->Close();
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT OrinDirectPlay::Host(BSTR session, Variant) { return Start(true, {}, Utf8Of(session)); }

HRESULT OrinDirectPlay::Connect(BSTR server, BSTR session) { return Start(false, Utf8Of(server), Utf8Of(session)); }

HRESULT OrinDirectPlay::Close() {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lk(mu_);
    // The failure and refusal figures are read before the engine closes, so get_LastFailure and
    // get_RefusedKeys still answer afterwards.
    e = std::move(engine_);
    if (e) {
      lastFailure_ = e->LastFailure();  // why the session ended, still asked for after Close
      refusedKeys_ = e->RefusedKeys(&refusedFrom_);
    }
  }
  // Bumped before e->Close, so a Received already running sees it and stops before its next sink.
  ++closes_;
  if (e) e->Close();
  std::lock_guard lk(deliveriesMu_);
  deliveries_.reset();  // no event comes now: the sinks need not be held
  // The impossible change count forces CurrentDeliveries to rebuild the sink list in the next
  // session.
  deliveriesOf_ = ~0ull;
  return S_OK;
}

// The from argument is ignored.
HRESULT OrinDirectPlay::Send(int32_t, int32_t to, uint8_t kind, Variant payload, Variant guaranteed, int32_t priority,
                             int32_t timeout) {
  // Spares encoding when there is no session; SendBytes checks again, because a Close may come in
  // between.
  if (!engine()) return kPeerConnectionLost;
  std::string bytes;
  HRESULT hr = EncodePayload(payload, &bytes);
  if (FAILED(hr)) return hr;
  Var g;
  bool reliable = true;
  // A missing or unconvertible guaranteed leaves delivery reliable; for example, I4 0 converts to
  // false.
  if (!IsMissing(guaranteed) && SUCCEEDED(VariantChangeType(&g, &guaranteed, 0, VT_BOOL))) reliable = g.boolVal != 0;
  return SendBytes(to, kind, bytes, reliable, priority, timeout);
}

HRESULT OrinDirectPlay::SendRecord(int32_t to, uint8_t kind, const uint8_t* record, uint32_t size, bool guaranteed,
                                   int32_t priority, int32_t timeout) {
  if (!record || size == 0) return E_INVALIDARG;
  return SendBytes(to, kind, {reinterpret_cast<const char*>(record), size}, guaranteed, priority, timeout);
}

HRESULT OrinDirectPlay::SendBytes(int32_t to, uint8_t kind, std::string_view record, bool guaranteed,
                                  int32_t priority, int32_t timeout) {
  auto e = engine();
  if (!e) return kPeerConnectionLost;
  // Priority is clamped to 0..65535 (-5 becomes 0, 70000 becomes 65535), and a negative timeout
  // becomes 0.
  uint16_t prio = static_cast<uint16_t>(std::clamp<int32_t>(priority, 0, 65535));
  return e->Send(static_cast<uint32_t>(to), kind, record, guaranteed, prio,
                 static_cast<uint32_t>(std::max<int32_t>(timeout, 0)));
}

HRESULT OrinDirectPlay::get_LastFailure(HRESULT* code) {
  if (!code) return E_POINTER;
  std::lock_guard lk(mu_);
  *code = engine_ ? engine_->LastFailure() : lastFailure_;
  return S_OK;
}

HRESULT OrinDirectPlay::get_MaxPayload(uint32_t* bytes) {
  if (!bytes) return E_POINTER;
  auto e = engine();
  // Without a session the cap is read from the environment, the same way the next Start will read
  // it.
  const uint32_t frame = e ? e->Settings().maxFrame : EngineSettings::FromEnvironment().maxFrame;
  *bytes = frame > kMessageFixedBytes + 1 ? static_cast<uint32_t>(frame - kMessageFixedBytes - 1) : 0;
  return S_OK;
}

HRESULT OrinDirectPlay::get_RefusedKeys(uint32_t* count, BSTR* lastFrom) {
  if (!count || !lastFrom) return E_POINTER;
  std::string from;
  {
    std::lock_guard lk(mu_);
    if (engine_) {
      *count = engine_->RefusedKeys(&from);
    } else {
      *count = refusedKeys_;
      from = refusedFrom_;
    }
  }
  *lastFrom = Bstr(Utf8ToUtf16(from)).detach();
  return S_OK;
}

HRESULT OrinDirectPlay::get_Players(IOrinDirectPlayPlayers** players) {
  if (!players) return E_POINTER;
  // Each call makes a new view.
  auto* p = new (std::nothrow) Players(this);
  if (!p) return E_OUTOFMEMORY;
  *players = p;
  return S_OK;
}

HRESULT OrinDirectPlay::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the event interface has a connection point.
  if (iid != IID__IOrinDirectPlayEvents) return CONNECT_E_NOCONNECTION;
  return CreateConnectionPoint(this, &connections_, out);
}

HRESULT OrinDirectPlay::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = CreateConnectionPoint(this, &connections_, point.put());
  if (FAILED(hr)) return hr;
  return CreateConnectionPointEnum({point.get()}, out);
}

OrinDirectPlay::Deliveries OrinDirectPlay::CurrentDeliveries() {
  // The change count is read before taking the lock. The list is rebuilt when the count differs or
  // after Close has dropped it.
  const uint64_t changes = connections_.changes();
  std::lock_guard lk(deliveriesMu_);
  if (changes != deliveriesOf_ || !deliveries_) {
    auto list = std::make_shared<std::vector<Delivery>>();
    for (CONNECTDATA& c : connections_.Snapshot()) {
      Delivery d;
      // Adopts the reference held in the snapshot entry.
      d.sink = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(c.pUnk));
      // The result is ignored: a sink without the record interface keeps records null and gets
      // dispatch events.
      c.pUnk->QueryInterface(IID_IOrinDirectPlayRecordSink, d.records.putVoid());
      list->push_back(std::move(d));
    }
    deliveries_ = std::move(list);
    deliveriesOf_ = changes;
  }
  // The shared pointer keeps this list alive for the caller even if Close resets deliveries_.
  return deliveries_;
}

void OrinDirectPlay::Received(const ReceivedMessage* messages, size_t count) {
  // A sink that reads records gets the bytes of all of them in one call; the others get a
  // Received event each, with the payload decoded once per message and fresh copies for each
  // sink, since a handler may change what it was given. A Close meanwhile ends the delivery.
  const uint64_t closes = closes_.load();
  // closes is read before the sinks, so a Close after this point is always noticed.
  Deliveries sinks = CurrentDeliveries();
  std::vector<OrinPeerRecord> records;
  std::vector<Var> values;
  for (const Delivery& d : *sinks) {
    if (closes_.load() != closes) return;
    if (d.records) {
      // The records are built once, on the first record sink, and shared by every record sink.
      if (records.empty())
        for (size_t i = 0; i < count; ++i)
          records.push_back({static_cast<int32_t>(messages[i].from), static_cast<int32_t>(messages[i].to),
                             messages[i].kind, reinterpret_cast<const uint8_t*>(messages[i].payload.data()),
                             static_cast<uint32_t>(messages[i].payload.size())});
      // The record pointers point into messages and are valid only during this call.
      d.records->ReceivedRecords(records.data(), static_cast<uint32_t>(count));
      continue;
    }
    if (values.empty()) {
      values.resize(count);
      for (size_t i = 0; i < count; ++i) {
        HRESULT hr = DecodePayload(messages[i].payload, &values[i]);
        if (FAILED(hr)) values[i] = Var::Error(hr);  // the receiver sees that something came, and why it is unreadable
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (closes_.load() != closes) return;
      const ReceivedMessage& m = messages[i];
      // Dispatch arguments go in reverse order, so From is last and the payload first; each sink
      // gets its own copies.
      Var args[4] = {values[i], Var::UI1(m.kind), Var::I4(static_cast<int32_t>(m.to)),
                     Var::I4(static_cast<int32_t>(m.from))};
      DISPPARAMS dp{args, nullptr, 4, 0};
      Var result;
      uint32_t argErr = 0;
      // The result is ignored, so a failing handler does not stop delivery to the others.
      d.sink->Invoke(peerevent::Received, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                     &argErr);
    }
  }
}

void OrinDirectPlay::PlayerLeft(uint32_t id) {
  // PlayerLeft and PlayerJoined go out through the connection list's Fire, bypassing the cached
  // deliveries.
  connections_.Fire(peerevent::PlayerLeft, {Var::I4(static_cast<int32_t>(id))});
}

void OrinDirectPlay::PlayerJoined(uint32_t id) {
  connections_.Fire(peerevent::PlayerJoined, {Var::I4(static_cast<int32_t>(id))});
}

HRESULT CreateOrinDirectPlay(REFIID iid, void** out) { return CreateInstanceOf<OrinDirectPlay>(iid, out); }

}  // namespace orin::peer
