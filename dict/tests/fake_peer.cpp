/*
 * Simulates a network session in-process. FakeNet::Create makes FakePeer objects, which join
 * through Host as member 1 or through Connect with the next id. They are kept in members_ without
 * a reference. Send records each message in sent_, encodes the payload, and posts one job per
 * receiver. FakeNet's thread runs the jobs in order, decoding the payload and firing Received
 * through the receiver's ConnectionList. Joining and leaving post PlayerJoined and PlayerLeft the
 * same way. Shared state lives under net_->mu_, Post must be called with it held, and Drain waits
 * until no job is queued or running.
 */
#include "fake_peer.h"

#include <new>
#include "orin/connection.h"
#include "orin/variant_stream.h"

namespace orin::dicttest {

// One member of a fake session. The net holds it without a reference while it is in the
// session; Close and destruction take it out.
class FakePeer final : public IOrinDirectPlay, public IOrinDirectPlayPlayers, public IConnectionPointContainer {
 public:
  // events_ uses the peer's own recursive mutex, not net_->mu_. Loop releases net_->mu_ before a
  // job fires.
  explicit FakePeer(FakeNet* net) : net_(net), events_(IID__IOrinDirectPlayEvents, mu_) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinDirectPlay>(), Entry<IDispatch, IOrinDirectPlay>(),
                               Entry<IOrinDirectPlayPlayers>(), Entry<IConnectionPointContainer>());
  }
  uint32_t AddRef() override { return ++refs_; }
  // When the count reaches zero the destructor runs Leave under the net lock, so members_ never
  // keeps a deleted peer.
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }

  // Host fails with the injected failHost_ if one is set, and with E_FAIL if member 1 exists.
  // Otherwise it stores the session name, resets nextId_ to 2 and becomes member 1. afterHost runs
  // after the lock is released.
  HRESULT Host(BSTR session, Variant) override {
    {
      std::lock_guard lk(net_->mu_);
      if (FAILED(net_->failHost_)) return net_->failHost_;
      if (net_->members_.count(1)) return E_FAIL;
      net_->session_ = Utf16ToUtf8(BstrView(session));
      net_->nextId_ = 2;
      id_ = 1;
      net_->members_[1] = this;
    }
    if (net_->afterHost) net_->afterHost();
    return S_OK;
  }
  // Connect needs a host and a matching session name. The joiner takes nextId_, and unless
  // muteJoins_ is set every other member gets PlayerJoined. For example, with only the host
  // present, the joiner becomes 2 and the host hears PlayerJoined(2).
  HRESULT Connect(BSTR, BSTR session) override {
    std::lock_guard lk(net_->mu_);
    if (net_->failConnect_ != S_OK) return net_->failConnect_;
    auto host = net_->members_.find(1);
    if (host == net_->members_.end() || net_->session_ != Utf16ToUtf8(BstrView(session))) return MakeHResult(0x88770150);
    id_ = net_->nextId_++;
    net_->members_[id_] = this;
    if (!net_->muteJoins_) {
      for (auto& m : net_->members_)
        if (m.first != id_) PostEvent(m.second, peerevent::PlayerJoined, {Var::I4(static_cast<int32_t>(id_))});
    }
    return S_OK;
  }
  HRESULT Close() override {
    std::lock_guard lk(net_->mu_);
    Leave();
    return S_OK;
  }
  HRESULT Send(int32_t from, int32_t to, uint8_t kind, Variant payload, Variant guaranteed, int32_t priority,
               int32_t timeout) override {
    std::lock_guard lk(net_->mu_);
    // The membership check comes before failSend_, so a closed peer reports connection lost even
    // while send failure is injected.
    if (id_ == 0 || !net_->members_.count(id_)) return kPeerConnectionLost;
    if (net_->failSend_ != S_OK) return net_->failSend_;
    net_->sent_.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to), kind, priority, timeout,
                           guaranteed.vt == VT_BOOL && guaranteed.boolVal != 0});
    // By value: encoded here, decoded for each receiver.
    std::vector<uint8_t> bytes;
    Var v;
    // VariantCopyInd dereferences a by-reference payload, so the encoded value is the referent.
    VariantCopyInd(&v, &payload);
    HRESULT hr = VariantStreamEncode(&v, &bytes);
    if (FAILED(hr)) return hr;
    for (auto& m : net_->members_) {
      // to == 0 sends to every member except the sender. Any other id reaches only that member,
      // and an unknown id reaches nobody, yet Send still returns S_OK.
      bool addressed = to == 0 ? m.first != id_ : m.first == static_cast<uint32_t>(to);
      if (!addressed) continue;
      FakePeer* target = m.second;
      // The reference is taken under the lock and released by the job, so the target lives until
      // its event has fired.
      target->AddRef();
      uint32_t sender = id_;
      net_->Post([target, sender, to, kind, bytes] {
        Var value;
        size_t used = 0;
        // A payload that fails to decode still arrives, as VT_ERROR carrying E_FAIL.
        if (FAILED(VariantStreamDecode(bytes.data(), bytes.size(), &value, &used))) value = Var::Error(E_FAIL);
        target->events_.Fire(peerevent::Received, {Var::I4(static_cast<int32_t>(sender)), Var::I4(to), Var::UI1(kind), value});
        target->Release();
      });
    }
    return S_OK;
  }
  HRESULT get_Players(IOrinDirectPlayPlayers** out) override {
    AddRef();
    *out = this;
    return S_OK;
  }

  HRESULT get_PlayerCount(int32_t* n) override {
    std::lock_guard lk(net_->mu_);
    *n = id_ && net_->members_.count(id_) ? static_cast<int32_t>(net_->members_.size()) : 0;
    return S_OK;
  }
  HRESULT CreateLocal(BSTR, Variant, int32_t* id) override {
    *id = static_cast<int32_t>(id_);
    return id_ ? S_OK : E_FAIL;
  }
  HRESULT get_LocalId(int32_t* id) override { *id = static_cast<int32_t>(id_); return S_OK; }
  HRESULT Destroy(int32_t) override { return S_OK; }
  HRESULT get_LocalName(BSTR* name) override { *name = nullptr; return S_OK; }
  HRESULT PlayerAt(int32_t index, IOrinDirectPlayPlayer** out) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (iid != IID__IOrinDirectPlayEvents) return CONNECT_E_NOCONNECTION;
    return CreateConnectionPoint(this, &events_, out);
  }

  // REQUIRES net_->mu_.
  void Leave() {
    // The entry is erased only if it still maps to this peer. When the host leaves, each remaining
    // member hears PlayerLeft(1) and the map is cleared, so those peers keep their id_ but are no
    // longer members. Send then reports connection lost for them.
    if (id_ == 0) return;
    auto it = net_->members_.find(id_);
    if (it != net_->members_.end() && it->second == this) {
      net_->members_.erase(it);
      const uint32_t gone = id_;
      if (gone == 1) {
        for (auto& m : net_->members_) PostEvent(m.second, peerevent::PlayerLeft, {Var::I4(1)});
        net_->members_.clear();
      } else {
        for (auto& m : net_->members_) PostEvent(m.second, peerevent::PlayerLeft, {Var::I4(static_cast<int32_t>(gone))});
      }
    }
    id_ = 0;
  }
  // REQUIRES net_->mu_.
  void PostEvent(FakePeer* target, DISPID id, std::vector<Var> args) {
    target->AddRef();
    net_->Post([target, id, args] {
      // Only single-argument events are fired. PlayerJoined and PlayerLeft each carry one id.
      if (args.size() == 1) target->events_.Fire(id, {args[0]});
      target->Release();
    });
  }

 private:
  ~FakePeer() {
    std::lock_guard lk(net_->mu_);
    Leave();
  }
  std::atomic<uint32_t> refs_{1};
  FakeNet* net_;
  std::recursive_mutex mu_;
  ConnectionList events_;
  uint32_t id_ = 0;  // GUARDED_BY(net_->mu_)
};

namespace {
class FakePlayer final : public IOrinDirectPlayPlayer {
 public:
  explicit FakePlayer(uint32_t id) : id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinDirectPlayPlayer>(), Entry<IDispatch, IOrinDirectPlayPlayer>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT get_Id(int32_t* id) override { *id = static_cast<int32_t>(id_); return S_OK; }
  HRESULT get_IsServer(VARIANT_BOOL* s) override { *s = ToVariantBool(id_ == 1); return S_OK; }

 private:
  virtual ~FakePlayer() = default;
  RefCount refs_;
  uint32_t id_;
};
}  // namespace

// index is 1-based over members_ in the container's iteration order, and it fails outside 1 to
// size.
HRESULT FakePeer::PlayerAt(int32_t index, IOrinDirectPlayPlayer** out) {
  std::lock_guard lk(net_->mu_);
  if (index < 1 || static_cast<size_t>(index) > net_->members_.size()) return E_INVALIDARG;
  auto it = net_->members_.begin();
  std::advance(it, index - 1);
  *out = new FakePlayer(it->first);
  return S_OK;
}

// The worker thread starts at construction and runs Loop until the destructor.
FakeNet::FakeNet() : thread_([this] { Loop(); }) {}

// stop_ is set under the lock. Loop exits only once the queue is empty, so pending jobs still run
// before the join.
FakeNet::~FakeNet() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  thread_.join();
}

// created_ counts every peer made.
HRESULT FakeNet::Create(IOrinDirectPlay** out) {
  {
    std::lock_guard lk(mu_);
    ++created_;
  }
  *out = new FakePeer(this);
  return S_OK;
}

// Removes a member as if it had closed, posting PlayerLeft. Killing id 1 ends the session for
// everyone.
void FakeNet::Kill(uint32_t id) {
  std::lock_guard lk(mu_);
  auto it = members_.find(id);
  if (it != members_.end()) it->second->Leave();
}

// The caller holds mu_. Loop takes jobs from the same queue under that lock.
void FakeNet::Post(std::function<void()> job) {
  jobs_.push_back(std::move(job));
  cv_.notify_all();
}

void FakeNet::Loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    // Jobs run one at a time in posting order. The lock is released while one runs, so the job can
    // call into peers that take mu_, and busy_ tells Drain that a job is in progress.
    cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty() && stop_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lk.unlock();
    job();
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void FakeNet::Drain() {
  std::unique_lock lk(mu_);
  // A job that posts further jobs keeps Drain waiting until those have run too.
  cv_.wait(lk, [&] { return jobs_.empty() && !busy_; });
}

std::vector<SentMessage> FakeNet::sent() {
  std::lock_guard lk(mu_);
  return sent_;
}

}  // namespace orin::dicttest
