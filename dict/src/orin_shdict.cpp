// OrinShDict: construction, lifecycle (start, stop, failure and retry), membership events, and the
// relay objects. Shared operations and message receipt: orin_shdict_ops.cpp; subscriptions,
// notifications, locks and exit actions: orin_shdict_services.cpp.
#include "orin_shdict.h"
#include "shdict_errors.h"

#include <chrono>
#include <new>
#include <thread>
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/pumping_wait.h"
#include "orin/registry.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"
#include "orin_dictionary.h"
#include "orin_shdict_relay.h"

namespace orin::dict {
namespace {

std::mutex gFactoryMu;
// When set, gFactory replaces CoCreateInstance for the peer component. StartWorker copies it under
// gFactoryMu and calls the copy without holding the lock.
PeerFactory gFactory;  // GUARDED_BY(gFactoryMu)

// Maps the thread's last error to an HRESULT, and gives E_FAIL whenever the mapping yields a
// success code, so the caller gets a failure in every case.
HRESULT LastError() {
  HRESULT hr = HResultFromErrno(static_cast<int>(GetLastError()));
  return FAILED(hr) ? hr : E_FAIL;
}

constexpr uint32_t kAllContexts = 0x17;

}  // namespace

void SetPeerFactory(PeerFactory factory) {
  std::lock_guard lk(gFactoryMu);
  // Only later calls to StartWorker use the new factory; a component that was already created
  // stays in use.
  gFactory = std::move(factory);
}

// ---- relay ----------------------------------------------------------------------------------

HRESULT ShDictRelay::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The interfaces a relay answers depend on its kind: a peer relay takes the component's events
  // and record batches, a replica relay takes the replica dictionary's events, and a retry relay
  // takes the dispatcher's handle callbacks.
  if (iid == IID_IUnknown || iid == IID_IDispatch || (kind_ == kPeer && iid == IID__IOrinDirectPlayEvents) ||
      (kind_ == kReplica && iid == IID__IOrinDictionaryEvents)) {
    *out = static_cast<IDispatch*>(this);
  } else if (kind_ == kRetry && iid == IOrinEventDispatcherCallback::kIID) {
    *out = static_cast<IOrinEventDispatcherCallback*>(this);
  } else if (kind_ == kPeer && iid == IID_IOrinDirectPlayRecordSink) {
    *out = static_cast<IOrinDirectPlayRecordSink*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// The relay holds no reference on its owner; Acquire takes one for each call. A relay can
// therefore outlive the OrinShDict that made it.
uint32_t ShDictRelay::Release() {
  uint32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

void ShDictRelay::Detach() {
  // Called from teardown and from the owner's destructor. From then on, Acquire returns null and
  // every callback does nothing.
  MutexLock lk(mu_);
  owner_ = nullptr;
}

OrinShDict* ShDictRelay::Acquire() {
  MutexLock lk(mu_);
  // A reference is taken only while the owner's count is still above zero, so an owner whose
  // destruction has begun is never called. The caller releases the reference.
  if (owner_ && owner_->TryAddRef()) return owner_;
  return nullptr;
}

HRESULT ShDictRelay::Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, Variant*, EXCEPINFO*, uint32_t*) {
  OrinShDict* o = Acquire();
  // Events that arrive after detaching, or during destruction, are dropped with S_OK. Only peer
  // events pass a result back to the component.
  if (!o) return S_OK;
  HRESULT hr = S_OK;
  if (kind_ == kPeer) hr = o->OnPeerEvent(session_, id, params);
  else if (kind_ == kReplica) o->OnReplicaEvent(id, params);
  o->Release();
  return hr;
}

HRESULT ShDictRelay::ReceivedRecords(const OrinPeerRecord* messages, uint32_t count) {
  OrinShDict* o = kind_ == kPeer ? Acquire() : nullptr;
  if (!o) return S_OK;
  o->OnPeerRecords(session_, messages, count);
  o->Release();
  return S_OK;
}

HRESULT ShDictRelay::OnHandleEvent(IOrinEventDispatcher*, HANDLE, intptr_t) {
  OrinShDict* o = Acquire();
  if (!o) return S_OK;
  // The retry timer fired; OnRetry decides whether a new start is still wanted.
  o->OnRetry();
  o->Release();
  return S_OK;
}

// ---- construction ---------------------------------------------------------------------------

OrinShDict::OrinShDict() : events_(IID__IOrinShDictEvents, mu_.native()) {}

HRESULT OrinShDict::FinalConstruct() {
  ComPtr<OrinDictionary> d;
  HRESULT hr = OrinDictionary::Create(&d);
  if (FAILED(hr)) return hr;
  {
    RecursiveMutexLock lk(mu_);
    replica_ = ComPtr<IOrinDictionary>(d.get());
  }
  ComPtr<IOrinDictionary> subs;
  hr = d->get_Subscriptions(subs.put());
  if (FAILED(hr)) return hr;
  int32_t index = 0;
  // Subscribing "*" in the replica's own subscription list lets events for any key through its
  // filter.
  hr = subs->Add(Var::Str(u"*"), Var::Missing(), &index);
  if (FAILED(hr)) return hr;
  for (ComPtr<IOrinDictionary>* t : {&local_, &subscriptions_, &subscribers_, &pendingLocks_}) {
    hr = NewDictionary(t);
    if (FAILED(hr)) return hr;
  }
  retryTimer_.reset(CreateWaitableTimer(false));
  startStopEvent_.reset(CreateEvent(true, true));
  notifyEvent_.reset(CreateEvent(true, false));
  // If any of the three handles failed, the thread's last error is reported.
  if (!retryTimer_ || !startStopEvent_ || !notifyEvent_) return LastError();
  // The replica and retry relays carry session 0. Only the peer relay, made anew on each start,
  // carries a real session.
  replicaRelay_ = ComPtr<ShDictRelay>::Attach(new (std::nothrow) ShDictRelay(ShDictRelay::kReplica, this, 0));
  retryRelay_ = ComPtr<ShDictRelay>::Attach(new (std::nothrow) ShDictRelay(ShDictRelay::kRetry, this, 0));
  if (!replicaRelay_ || !retryRelay_) return E_OUTOFMEMORY;
  return S_OK;
}

OrinShDict::~OrinShDict() {
  {
    // lifeMu_ is held so that no start, stop or retry runs alongside the final teardown. The
    // relays are detached afterwards, so late events and timer callbacks find no owner.
    RecursiveMutexLock life(lifeMu_);
    Teardown(true);
  }
  if (replicaRelay_) replicaRelay_->Detach();
  if (retryRelay_) retryRelay_->Detach();
  events_.Clear();
}

uint32_t OrinShDict::Release() {
  uint32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

bool OrinShDict::TryAddRef() {
  // Relays use this to add a reference only while the count is nonzero. The compare-exchange
  // retries when another thread changes the count between the load and the exchange.
  uint32_t n = refs_.load();
  while (n != 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

HRESULT OrinShDict::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IOrinShDict>(), Entry<IDispatch, IOrinShDict>(),
                             Entry<IConnectionPointContainer>());
}

const DispatchTable<IOrinShDict>& OrinShDict::Table() {
  using S = IOrinShDict;
  // Dispatch ids 0 to 28 for the script names. Optional entries give defaults by argument
  // position: Notify's Priority defaults to 1, Timeout to 0 and Guaranteed to true, and Keys and
  // Export default Pattern to "*".
  static const DispatchTable<S> t{
      DispGet<&S::get_Item>(u"Item", 0).Named({u"Key"}),
      DispPut<&S::put_Item>(u"Item", 0),
      DispMethod<&S::Add>(u"Add", 1).Named({u"Value", u"Key"}),
      DispMethod<&S::Remove>(u"Remove", 2).Named({u"Pattern"}),
      DispMethod<&S::Remove1>(u"Remove1", 3).Named({u"Key"}),
      DispMethod<&S::Contains>(u"Contains", 4, kRetval).Named({u"Pattern"}),
      DispMethod<&S::Contains1>(u"Contains1", 5, kRetval).Named({u"Key"}),
      DispMethod<&S::Notify>(u"Notify", 6, false,
                             {Optional(2, Var::I4(1)), Optional(3, Var::I4(0)), Optional(4, Var::Bool(true)), Optional(5)})
          .Named({u"Key", u"Value", u"Priority", u"Timeout", u"Guaranteed", u"Users"}),
      DispGet<&S::get_Users>(u"Users", 7),
      DispGet<&S::get_Me>(u"Me", 8),
      DispGet<&S::get_Keys>(u"Keys", 9, {Optional(0, Var::Str(u"*"))}).Named({u"Pattern"}),
      DispGet<&S::get_SubKeys>(u"SubKeys", 10).Named({u"Key"}),
      DispGet<&S::get_Local>(u"Local", 11),
      DispGet<&S::get_ServerName>(u"ServerName", 12),
      DispGet<&S::get_DictionaryName>(u"DictionaryName", 13),
      DispGet<&S::get_IsStarted>(u"IsStarted", 14),
      DispGet<&S::get_IsStarting>(u"IsStarting", 15),
      DispGet<&S::get_IsServer>(u"IsServer", 16),
      DispGet<&S::get_Subscriptions>(u"Subscriptions", 17).Named({u"Subscriber"}),
      DispPut<&S::put_Subscriptions>(u"Subscriptions", 17),
      DispGet<&S::get_SerializeWrites>(u"SerializeWrites", 18),
      DispPut<&S::put_SerializeWrites>(u"SerializeWrites", 18),
      DispGet<&S::get_SerializeReads>(u"SerializeReads", 19),
      DispPut<&S::put_SerializeReads>(u"SerializeReads", 19),
      DispMethod<&S::Import>(u"Import", 20).Named({u"Dictionary"}),
      DispMethod<&S::Export>(u"Export", 21, kRetval, {Optional(0, Var::Str(u"*"))}).Named({u"Pattern"}),
      DispMethod<&S::Start>(u"Start", 22, false, {Optional(1)}).Named({u"DictionaryName", u"ServerName"}),
      DispMethod<&S::Stop>(u"Stop", 23),
      DispMethod<&S::MarkDelAtExit>(u"MarkDelAtExit", 24).Named({u"Pattern", u"Key"}),
      DispMethod<&S::UnmarkDelAtExit>(u"UnmarkDelAtExit", 25).Named({u"Key"}),
      DispMethod<&S::WaitForStartOrStop>(u"WaitForStartOrStop", 26),
      DispMethod<&S::WaitForNextNotify>(u"WaitForNextNotify", 27).Named({u"Pattern", u"FromWhom", u"Key", u"Value"}),
      DispMethod<&S::EnterCS>(u"EnterCS", 28, kRetval, {Optional(1, Var::I4(0))}).Named({u"Key", u"Timeout"})};
  return t;
}

HRESULT OrinShDict::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the shared dictionary's own event interface is offered. Each call makes a new connection
  // point over the single events_ list.
  if (iid != IID__IOrinShDictEvents) return CONNECT_E_NOCONNECTION;
  return CreateConnectionPoint(this, &events_, out);
}

HRESULT OrinShDict::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = CreateConnectionPoint(this, &events_, point.put());
  if (FAILED(hr)) return hr;
  return CreateConnectionPointEnum({point.get()}, out);
}

void OrinShDict::Raise(DISPID id, std::initializer_list<Variant> args) { events_.Fire(id, args); }

// ---- small helpers --------------------------------------------------------------------------

ComPtr<IOrinDictionary> OrinShDict::Replica() {
  RecursiveMutexLock lk(mu_);
  // A counted copy is returned, so callers use the dictionary without holding mu_.
  return replica_;
}

ComPtr<IOrinDirectPlay> OrinShDict::Peer(uint64_t* session) {
  RecursiveMutexLock lk(mu_);
  if (session) *session = peerSession_;
  return peer_;
}

std::u16string OrinShDict::UserName(uint32_t id) {
  // Player 1 is the host and has an empty name. Other players are "P" followed by the id, so 7
  // becomes "P7".
  if (id == 1) return {};
  std::string s = "P" + std::to_string(id);
  return std::u16string(s.begin(), s.end());
}

HRESULT OrinShDict::NewDictionary(ComPtr<IOrinDictionary>* out) {
  ComPtr<OrinDictionary> d;
  HRESULT hr = OrinDictionary::Create(&d);
  if (FAILED(hr)) return hr;
  *out = ComPtr<IOrinDictionary>(d.get());
  return S_OK;
}

// ---- lifecycle ------------------------------------------------------------------------------

bool OrinShDict::LockForSession(uint64_t session) {
  using namespace std::chrono_literals;
  // Polls with try_lock every millisecond instead of blocking, and gives up once session_ no
  // longer matches. A callback for a session that the lock holder is ending therefore leaves
  // instead of waiting for that holder. The session is checked again after locking, because a
  // teardown may have advanced it in between.
  for (;;) {
    if (session_.load() != session) return false;
    if (lifeMu_.try_lock()) {
      if (session_.load() == session) return true;
      lifeMu_.unlock();
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
}

void OrinShDict::FailFromEvent(uint64_t session, HRESULT code) {
  // Used on event paths: the session fails only if it is still current. The lock that
  // LockForSession took is adopted and released on return.
  if (!LockForSession(session)) return;
  AdoptedLock life(lifeMu_);
  FailureHandler(code);
}

HRESULT OrinShDict::Start(BSTR DictionaryName, Variant ServerName) {
  // lifeMu_ is locked by hand, not by scope, because StartWorker releases it during the network
  // step, and every path out of StartWorker leaves it unlocked.
  lifeMu_.lock();
  StopLocked();
  // A missing server name makes this instance the host. Otherwise the name is converted to a
  // string and this instance joins that server.
  if (IsMissing(ServerName)) {
    isServer_ = true;
  } else {
    Var s;
    HRESULT hr = VariantChangeType(&s, &ServerName, 0, VT_BSTR);
    if (FAILED(hr)) {
      lifeMu_.unlock();
      return hr;
    }
    RecursiveMutexLock lk(mu_);
    serverName_ = Bstr(BstrView(s.bstrVal));
    isServer_ = false;
  }
  {
    RecursiveMutexLock lk(mu_);
    dictionaryName_ = Bstr(BstrView(DictionaryName));
  }
  return StartWorker();
}

// Who may send each message kind, and to whom; the host drops the rest with their sender.
// Replicated writes go to everyone or nowhere, so replicas never differ by address. None of
// them is AtOnce: relayed from the event thread, the puts of several reads leave in one write
// per member, which at tens of members costs the host less than a write per read.
void OrinShDict::SetMessageRules(IOrinDirectPlay* peer) {
  ComPtr<IOrinDirectPlayRules> rules;
  if (FAILED(peer->QueryInterface(IID_IOrinDirectPlayRules, rules.putVoid())) || !rules) return;
  using namespace peerrule;
  // All 256 kinds get a rule, so each kind outside 0 to 11 is set to 0 and allowed to nobody.
  for (uint32_t kind = 0; kind < 256; ++kind) {
    uint32_t rule = 0;  // kinds we do not speak: nobody
    switch (kind) {
      case 0: case 11: rule = FromHost | ToOne; break;                          // Snapshot, LockReply
      case 1: case 2: case 3: rule = FromHost | FromMember | ToAll; break;      // replicated writes
      case 4: case 5: case 6: rule = FromHost | FromMember | ToHost; break;     // writes via the server
      case 7: rule = Any; break;                                                // Notification
      case 8: case 9: case 10: rule = FromMember | ToHost; break;               // marks, lock requests
      default: break;
    }
    rules->SetKindRule(static_cast<uint8_t>(kind), rule);
  }
}

HRESULT OrinShDict::StartWorker() {
  // REQUIRES lifeMu_ held; it is released on every path. Each call starts a new session number,
  // and events or network results that belong to an older one are ignored. The snapshot assembly
  // state and early_ are cleared for the new session.
  ResetEvent(startStopEvent_.get());
  isStarting_ = true;
  const uint64_t session = ++session_;
  snapshotBytes_.clear();
  snapshotParts_ = snapshotNext_ = 0;
  early_.clear();

  ComPtr<IOrinDirectPlay> peer;
  HRESULT hr;
  {
    PeerFactory factory;
    {
      std::lock_guard lk(gFactoryMu);
      factory = gFactory;
    }
    hr = factory ? factory(peer.put())
                 : CoCreateInstance(CLSID_OrinDirectPlay, nullptr, kAllContexts, IID_IOrinDirectPlay, peer.putVoid());
  }
  if (FAILED(hr) || !peer) {
    hr = FAILED(hr) ? hr : E_FAIL;
    FailureHandler(hr);
    lifeMu_.unlock();
    return hr;
  }
  ComPtr<IOrinDirectPlayRecords> records;
  // Record batches and the payload limit are optional in the component. Without them, records
  // stays absent and maxPayload_ is 0.
  if (FAILED(peer->QueryInterface(IID_IOrinDirectPlayRecords, records.putVoid()))) records.reset();
  {
    ComPtr<IOrinDirectPlayLimits> limits;
    uint32_t most = 0;
    if (FAILED(peer->QueryInterface(IID_IOrinDirectPlayLimits, limits.putVoid())) || !limits ||
        FAILED(limits->get_MaxPayload(&most)))
      most = 0;
    maxPayload_ = most;
  }
  {
    RecursiveMutexLock lk(mu_);
    peer_ = peer;
    peerRecords_ = records;
    peerSession_ = session;
  }
  // Connect to the component's events.
  auto relay = ComPtr<ShDictRelay>::Attach(new (std::nothrow) ShDictRelay(ShDictRelay::kPeer, this, session));
  hr = relay ? S_OK : E_OUTOFMEMORY;
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  if (SUCCEEDED(hr)) hr = peer.As(&cpc);
  if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(IID__IOrinDirectPlayEvents, cp.put());
  if (SUCCEEDED(hr)) hr = cp->Advise(static_cast<IDispatch*>(relay.get()), &peerCookie_);
  // When advising fails, the attempt is dropped without FailureHandler, so there is no failure
  // event and no retry. Both events are set so that waiters wake.
  if (FAILED(hr)) {
    {
      RecursiveMutexLock lk(mu_);
      peer_.reset();
      peerRecords_.reset();
    }
    isStarting_ = false;
    SetEvent(startStopEvent_.get());
    SetEvent(notifyEvent_.get());
    lifeMu_.unlock();
    return hr;
  }
  peerRelay_ = relay;
  Bstr name;
  {
    RecursiveMutexLock lk(mu_);
    name = dictionaryName_;
  }

  // Only the host keeps the replica's events connected, collects exit actions, resets the granted
  // locks and sets the message rules.
  if (isServer_) {
    hr = ConnectReplica();
    ComPtr<IOrinDictionary> exits;
    if (SUCCEEDED(hr)) hr = NewDictionary(&exits);
    if (FAILED(hr)) {
      FailureHandler(hr);
      lifeMu_.unlock();
      return hr;
    }
    {
      RecursiveMutexLock lk(mu_);
      exitActions_ = exits;
      grantedLocks_.clear();
    }
    SetMessageRules(peer.get());
  }
  ResetEvent(notifyEvent_.get());
  Bstr server;
  {
    RecursiveMutexLock lk(mu_);
    server = serverName_;
  }
  // Everything the network step needs is copied while lifeMu_ is still held, because another Start
  // may change these fields once it is released.
  const bool asServer = isServer_;

  // The network step runs without the lifecycle lock: a Stop meanwhile closes the component,
  // which ends a join under way, and this attempt then finds its session gone. Events of the
  // new session (a joiner, a Snapshot) may arrive during it.
  lifeMu_.unlock();
  ComPtr<IOrinDirectPlayPlayers> players;
  Bstr guid;
  int32_t id = 0;
  if (asServer) {
    hr = peer->Host(name.get(), Var::Bool(true));
    if (SUCCEEDED(hr)) hr = peer->get_Players(players.put());
    if (SUCCEEDED(hr)) hr = players->CreateLocal(Bstr(u"Server").get(), Var::Bool(true), &id);
  } else {
    hr = peer->Connect(server.get(), name.get());
    // Any success code from Connect other than S_OK counts as a failure.
    if (SUCCEEDED(hr) && hr != S_OK) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = peer->get_Players(players.put());
    // A joining member names its local player with a fresh GUID; the host names its player
    // "Server".
    if (SUCCEEDED(hr)) hr = local_->get_NewGUID(guid.out());
    if (SUCCEEDED(hr)) hr = players->CreateLocal(guid.get(), Var::Bool(false), &id);
  }
  // If the session has moved on, the thread that stopped or restarted it owns the cleanup, so this
  // attempt returns quietly.
  if (!LockForSession(session)) return S_OK;  // stopped or restarted meanwhile
  AdoptedLock relocked(lifeMu_);
  if (FAILED(hr)) {
    FailureHandler(hr);
    return S_OK;
  }
  ownId_ = static_cast<uint32_t>(id);
  if (asServer) BecomeStarted();
  return S_OK;  // a client is Starting until the Snapshot arrives
}

void OrinShDict::BecomeStarted() {
  // Wakes WaitForStartOrStop and drops any retry schedule before telling the sinks.
  isStarted_ = true;
  isStarting_ = false;
  SetEvent(startStopEvent_.get());
  if (retryDispatcher_) CancelRetry();
  Raise(shdictevent::OnStart, {});
}

void OrinShDict::CancelRetry() {
  // Resetting the interval and the count makes FailureHandler raise OnNetworkFailure again on the
  // next failure, instead of rearming the timer silently.
  if (retryDispatcher_) std::exchange(retryDispatcher_, nullptr)->StopDispatching(true);
  retryInterval_ = 0;
  retryCount_ = 0;
  CancelWaitableTimer(retryTimer_.get());
}

HRESULT OrinShDict::Teardown(bool cancelRetry) {
  // REQUIRES lifeMu_ held. Returns S_FALSE when nothing was starting or started. Advancing
  // session_ first makes handlers waiting in LockForSession give up instead of acting on the
  // closing session.
  if (cancelRetry) CancelRetry();
  if (!isStarting_ && !isStarted_) return S_FALSE;
  ++session_;  // events of the closing component stop here
  ComPtr<IOrinDirectPlay> peer = Peer();
  if (peerRelay_) {
    peerRelay_->Detach();
    if (peer) {
      ComPtr<IConnectionPointContainer> cpc;
      ComPtr<IConnectionPoint> cp;
      if (SUCCEEDED(peer.As(&cpc)) && SUCCEEDED(cpc->FindConnectionPoint(IID__IOrinDirectPlayEvents, cp.put())))
        cp->Unadvise(peerCookie_);
    }
    peerRelay_.reset();
  }
  // The own player is destroyed before Close, while the component is still open.
  if (ownId_ != 0 && peer) {
    ComPtr<IOrinDirectPlayPlayers> players;
    if (SUCCEEDED(peer->get_Players(players.put()))) players->Destroy(static_cast<int32_t>(ownId_.load()));
  }
  ownId_ = 0;
  if (peer) {
    peer->Close();
    RecursiveMutexLock lk(mu_);
    peer_.reset();
    peerRecords_.reset();
  }
  isStarted_ = false;
  isStarting_ = false;
  DisconnectReplica();
  // On the host, every pattern still listed in exitActions_ (keyed by user, each value a
  // dictionary of patterns) is removed from the replica. exitActions_ is moved out under mu_, so
  // the loop runs without holding it.
  if (isServer_) {
    ComPtr<IOrinDictionary> exits;
    {
      RecursiveMutexLock lk(mu_);
      exits = std::move(exitActions_);
    }
    if (exits) {
      int32_t n = 0;
      exits->get_Count(&n);
      for (int32_t i = 1; i <= n; ++i) {
        Bstr user;
        if (exits->get_KeyAtIndex(i, user.out()) == S_OK) {
          Var marks;
          if (SUCCEEDED(exits->get_Item(Var::Str(user.view()), &marks)) && marks.vt == VT_DISPATCH && marks.pdispVal) {
            ComPtr<IOrinDictionary> m;
            if (SUCCEEDED(marks.pdispVal->QueryInterface(IID_IOrinDictionary, m.putVoid()))) {
              int32_t k = 0;
              m->get_Count(&k);
              ComPtr<IOrinDictionary> replica = Replica();
              for (int32_t j = 1; j <= k; ++j) {
                Var pattern, s;
                if (FAILED(m->get_Item(Var::I4(j), &pattern))) continue;
                if (FAILED(VariantChangeType(&s, &pattern, 0, VT_BSTR))) continue;
                replica->Remove(s);
              }
            }
          }
        }
      }
    }
  }
  // The events are set last, so waiters wake to the stopped state.
  SetEvent(startStopEvent_.get());
  SetEvent(notifyEvent_.get());
  return S_OK;
}

// The component's own account where it has one (what ended the session behind a lost
// connection or PlayerLeft(1)), else the code's; asked before teardown lets the component go.
std::u16string OrinShDict::FailureDescription(HRESULT code) {
  HRESULT why = code;
  if (ComPtr<IOrinDirectPlay> peer = Peer()) {
    ComPtr<IOrinDirectPlayStatus> status;
    HRESULT last = S_OK;
    if (SUCCEEDED(peer->QueryInterface(IID_IOrinDirectPlayStatus, status.putVoid())) &&
        SUCCEEDED(status->get_LastFailure(&last)) && FAILED(last))
      why = last;
  }
  // The shared dictionary's own text is preferred; the component's text is used for codes it does
  // not know.
  std::u16string text = ShDictFailureText(why);
  if (text.empty()) text = PeerFailureText(why);
  // A host says how many connections it refused for the key, and whence the last came.
  ComPtr<IOrinDirectPlayRefusals> refusals;
  uint32_t refused = 0;
  Bstr from;
  if (ComPtr<IOrinDirectPlay> peer = Peer(); peer && isServer_ &&
      SUCCEEDED(peer->QueryInterface(IID_IOrinDirectPlayRefusals, refusals.putVoid())) && refusals &&
      SUCCEEDED(refusals->get_RefusedKeys(&refused, from.out())) && refused > 0) {
    // With 3 refusals, for example, this adds " 3 connections were refused for the key, the last
    // from " followed by what the component gave in from, and a final period.
    const std::string note = " " + std::to_string(refused) + " connection" + (refused == 1 ? " was" : "s were") +
                             " refused for the key, the last from " + from.utf8() + ".";
    text += Utf8ToUtf16(note);
  }
  return text;
}

void OrinShDict::FailureHandler(HRESULT code) {
  // REQUIRES lifeMu_ held. The description is built before Teardown lets the component go. While a
  // retry schedule runs with attempts left, the timer is rearmed silently. Otherwise the sinks get
  // OnNetworkFailure with retryInterval_ and retryCount_ passed by reference, so a sink may set
  // them to ask for retries.
  const std::u16string description = FailureDescription(code);
  Teardown(false);
  if (retryDispatcher_ && retryCount_ != 0) {
    ArmRetry();
    return;
  }
  Raise(shdictevent::OnNetworkFailure, {Var::I4(code), Var::Str(description), Var::Ref(VT_I2, &retryInterval_),
                                        Var::Ref(VT_I2, &retryCount_)});
  // With an interval of 5 and a count of 3, up to three new starts follow, 5 seconds apart. After
  // the third fails, the sinks are asked again, and OnStop(false) follows unless they set a new
  // count.
  if (retryInterval_ > 0 && retryCount_ > 0) {
    // Any earlier dispatcher is stopped first, so only one dispatcher watches the timer.
    if (retryDispatcher_) std::exchange(retryDispatcher_, nullptr)->StopDispatching(true);
    EventDispatcher* d = nullptr;
    HRESULT hr = EventDispatcher::Create(retryRelay_.get(), &d);
    if (SUCCEEDED(hr)) hr = d->StartDispatching();
    if (SUCCEEDED(hr)) hr = d->RegisterHandle(retryTimer_.get(), 0);
    // Without a running dispatcher no retry could fire, so the request is dropped and the stop is
    // reported.
    if (FAILED(hr)) {
      if (d) d->StopDispatching(true);
      retryInterval_ = retryCount_ = 0;
      Raise(shdictevent::OnStop, {Var::Bool(false)});
      return;
    }
    retryDispatcher_ = d;
    ArmRetry();
    return;
  }
  Raise(shdictevent::OnStop, {Var::Bool(false)});
}

void OrinShDict::ArmRetry() {
  // A negative due time is relative and counted in 100 ns units: an interval of 5 seconds becomes
  // -50,000,000.
  SetWaitableTimer(retryTimer_.get(), -static_cast<int64_t>(retryInterval_) * 10'000'000);
}

void OrinShDict::OnRetry() {
  // lifeMu_ is taken by hand because StartWorker releases it. A stop, a cancellation or a start
  // made since the timer fired takes precedence over the retry.
  lifeMu_.lock();
  if (!retryDispatcher_ || isStarting_ || isStarted_) {  // cancelled meanwhile
    lifeMu_.unlock();
    return;
  }
  --retryCount_;
  StartWorker();
}

HRESULT OrinShDict::Stop() {
  RecursiveMutexLock life(lifeMu_);
  StopLocked();
  return S_OK;
}

void OrinShDict::StopLocked() {
  // OnStop(true) is raised only when something was starting or started; Teardown(true) also
  // cancels any retries.
  bool was = isStarting_ || isStarted_;
  Teardown(true);
  if (was) Raise(shdictevent::OnStop, {Var::Bool(true)});
}

HRESULT OrinShDict::WaitForStartOrStop() {
  HANDLE h = startStopEvent_.get();
  // Waits up to 60 seconds while pumping messages. On a time-out or a failed wait it stops the
  // dictionary and returns S_FALSE.
  DWORD r = PumpingWaitForMultipleObjects(1, &h, 60'000);
  if (r == WAIT_OBJECT_0) return S_OK;
  Stop();
  return S_FALSE;
}

HRESULT OrinShDict::ConnectReplica() {
  // Any earlier link is dropped first. replicaLinked_ records which dictionary to unadvise later.
  DisconnectReplica();
  ComPtr<IOrinDictionary> replica = Replica();
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  HRESULT hr = replica.As(&cpc);
  if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(IID__IOrinDictionaryEvents, cp.put());
  if (SUCCEEDED(hr)) hr = cp->Advise(static_cast<IDispatch*>(replicaRelay_.get()), &replicaCookie_);
  if (SUCCEEDED(hr)) replicaLinked_ = replica;
  return hr;
}

void OrinShDict::DisconnectReplica() {
  if (!replicaLinked_) return;
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  if (SUCCEEDED(replicaLinked_.As(&cpc)) && SUCCEEDED(cpc->FindConnectionPoint(IID__IOrinDictionaryEvents, cp.put())))
    cp->Unadvise(replicaCookie_);
  replicaLinked_.reset();
}

// ---- events of the component ------------------------------------------------------------------

HRESULT OrinShDict::OnPeerEvent(uint64_t session, DISPID id, DISPPARAMS* p) {
  // An argument that cannot be converted reads as 0.
  auto i4 = [](const Variant& v) {
    Var c;
    return SUCCEEDED(VariantChangeType(&c, &v, 0, VT_I4)) ? c.lVal : 0;
  };
  // DISPPARAMS holds arguments in reverse order, so rgvarg[3] is the first argument and rgvarg[0]
  // the last. The third argument is cut to a byte.
  if (id == peerevent::Received && p->cArgs == 4)
    return Receive(session, static_cast<uint32_t>(i4(p->rgvarg[3])), static_cast<uint32_t>(i4(p->rgvarg[2])),
                   static_cast<uint8_t>(i4(p->rgvarg[1])), p->rgvarg[0]);
  if (id == peerevent::PlayerLeft && p->cArgs == 1) return OnPlayerLeft(session, static_cast<uint32_t>(i4(p->rgvarg[0])));
  if (id == peerevent::PlayerJoined && p->cArgs == 1) {
    HRESULT hr = OnPlayerJoined(static_cast<uint32_t>(i4(p->rgvarg[0])));
    // Only a lost connection while serving the joiner fails the session; other errors are returned
    // to the component.
    if (hr == kPeerConnectionLost) FailFromEvent(session, hr);
    return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT OrinShDict::OnPlayerJoined(uint32_t id) {
  // A server that has hosted but not yet finished starting serves the joiner all the same: it
  // would otherwise wait for a Snapshot that never comes.
  if (!isStarted_ && !(isServer_ && isStarting_)) return E_FAIL;
  if (isServer_) {
    // The host sends the joiner a snapshot first. If that fails, the failure is returned and no
    // OnUserEnter is raised.
    HRESULT hr = SendSnapshot(id);
    if (FAILED(hr)) return hr;
  }
  Raise(shdictevent::OnUserEnter, {Var::Str(UserName(id))});
  return S_OK;
}

HRESULT OrinShDict::OnPlayerLeft(uint64_t session, uint32_t id) {
  if (id == 1 && (isStarted_ || isStarting_)) {  // the server is gone, also for a client still joining
    FailFromEvent(session, E_UNEXPECTED);
    return S_OK;
  }
  if (!isStarted_) return ShDictNotStarted();
  std::u16string user = UserName(id);
  // The host runs the leaver's exit actions, frees the locks that user held and forgets the user's
  // grants; a member only reports that the user left.
  if (isServer_) {
    RunExitActions(Bstr(user).get(), true);
    ReleaseLocksOf(user);
    RecursiveMutexLock lk(mu_);
    grantedLocks_.erase(id);
  }
  Raise(shdictevent::OnUserLeave, {Var::Str(user)});
  return S_OK;
}

HRESULT CreateOrinShDict(REFIID iid, void** out) { return CreateInstanceOf<OrinShDict>(iid, out); }

}  // namespace orin::dict
