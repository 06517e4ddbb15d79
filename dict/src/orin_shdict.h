#pragma once
// OrinShDict: the shared dictionary. Every member holds a full replica and answers reads from
// it; writes travel as messages through the peer component (OrinDirectPlay, created by class
// identifier at every start) and are applied by the receivers.
//
// Locks:
//   lifeMu_ serializes Start, Stop, teardown, the failure handler, the retry and the start that
//     a Snapshot completes, so that a network failure during a Stop cannot tear the same session
//     down twice. It is not held across Host or Connect: a start takes it before and after the
//     network step, and Stop meanwhile closes the component, which cancels the join. Whatever
//     may run inside an event or a callback (a send that finds the connection lost, Users,
//     Notify, the membership events, a Snapshot) takes it only while the component's session is
//     current (LockForSession); a teardown changes the session before it closes the component
//     and waits for the running event, so such a caller gives up instead of waiting for it.
//   mu_ (the object lock) guards the fields marked below and the sink list; it is never held
//     while an event is raised, a subscriber is called or the component is called.
//
// Joining while others write: the server applies its own writes before sending them, so a write
// the joiner is not sent is in its Snapshot; a client applies the replicated writes that reach
// it before its Snapshot on top of the Snapshot, in their order, so none is lost and none is
// undone by the Snapshot. A replica too large for one message travels as numbered parts.
// The three state booleans are atomics read without a lock.
//
// Callbacks from the component, the replica and the retry dispatcher reach this object through
// small relay objects that hold it without a reference and can be cut off (Relay::Detach); a
// relay takes a reference only while the object's count is above zero, so an event that races
// with the last Release is dropped.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include "event_dispatcher.h"
#include "orin/connection.h"
#include "orin/handle.h"
#include "orin/module.h"
#include "orin/orindict.h"
#include "orin/orinpeer.h"
#include "orin/orinshdict.h"
#include "orin/thread_annotations.h"

namespace orin::dict {

class ShDictRelay;
class OrinDictionary;

// Holds a lock that a try-acquire (LockForSession) has taken, until the end of its scope.
class ORIN_SCOPED_CAPABILITY AdoptedLock {
 public:
  explicit AdoptedLock(RecursiveMutex& m) ORIN_REQUIRES(m) : m_(m) {}
  ~AdoptedLock() ORIN_RELEASE() { m_.unlock(); }
  AdoptedLock(const AdoptedLock&) = delete;
  AdoptedLock& operator=(const AdoptedLock&) = delete;

 private:
  RecursiveMutex& m_;
};

// Makes the peer component; tests put a scripted fake here. Empty: the registered class.
using PeerFactory = std::function<HRESULT(IOrinDirectPlay** out)>;
void SetPeerFactory(PeerFactory factory);

class OrinShDict final : public IOrinShDict, public IConnectionPointContainer {
 public:
  OrinShDict();
  HRESULT FinalConstruct();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override;
  // A reference unless the object is already being destroyed.
  bool TryAddRef();
  static const DispatchTable<IOrinShDict>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinShDict, Table())

  HRESULT get_Item(BSTR Key, Variant* Value) override;
  HRESULT put_Item(BSTR Key, Variant Value) override;
  HRESULT Add(Variant Value, BSTR Key) override;
  HRESULT Remove(BSTR Pattern) override;
  HRESULT Remove1(BSTR Key) override;
  HRESULT Contains(BSTR Pattern, VARIANT_BOOL* Contained) override;
  HRESULT Contains1(BSTR Key, VARIANT_BOOL* Contained) override;
  HRESULT Notify(BSTR Key, Variant Value, int32_t Priority, int32_t Timeout, VARIANT_BOOL Guaranteed,
                 Variant Users) override;
  HRESULT get_Users(IOrinDictionary** Users) override;
  HRESULT get_Me(BSTR* Me) override;
  HRESULT get_Keys(BSTR Pattern, IOrinDictionary** Keys) override;
  HRESULT get_SubKeys(BSTR Key, IOrinDictionary** SubKeys) override;
  HRESULT get_Local(IOrinDictionary** Local) override;
  HRESULT get_ServerName(BSTR* Name) override;
  HRESULT get_DictionaryName(BSTR* Name) override;
  HRESULT get_IsStarted(VARIANT_BOOL* v) override;
  HRESULT get_IsStarting(VARIANT_BOOL* v) override;
  HRESULT get_IsServer(VARIANT_BOOL* v) override;
  HRESULT get_Subscriptions(Variant Subscriber, IOrinDictionary** Patterns) override;
  HRESULT put_Subscriptions(Variant Subscriber, IOrinDictionary* Patterns) override;
  HRESULT get_SerializeWrites(VARIANT_BOOL* v) override;
  HRESULT put_SerializeWrites(VARIANT_BOOL v) override;
  HRESULT get_SerializeReads(VARIANT_BOOL* v) override;
  HRESULT put_SerializeReads(VARIANT_BOOL v) override;
  HRESULT Import(IOrinDictionary* Dictionary) override;
  HRESULT Export(BSTR Pattern, IOrinDictionary** Dictionary) override;
  HRESULT Start(BSTR DictionaryName, Variant ServerName) override;
  HRESULT Stop() override;
  HRESULT MarkDelAtExit(BSTR Pattern, BSTR Key) override;
  HRESULT UnmarkDelAtExit(BSTR Key) override;
  HRESULT WaitForStartOrStop() override;
  HRESULT WaitForNextNotify(BSTR Pattern, BSTR FromWhom, BSTR* Key, Variant* Value) override;
  HRESULT EnterCS(BSTR Key, int32_t Timeout, VARIANT_BOOL* GotCS) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // ---- called by the relays ----
  HRESULT OnPeerEvent(uint64_t session, DISPID id, DISPPARAMS* params);
  // Messages whose payloads come as value records (a component offering records), in order;
  // the rest are left once the session has ended.
  void OnPeerRecords(uint64_t session, const OrinPeerRecord* messages, uint32_t count);
  void OnReplicaEvent(DISPID id, DISPPARAMS* params);
  void OnRetry();

 private:
  ~OrinShDict();

  // A subscriber and its patterns, as calls to subscribers use them.
  struct Subscriber {
    ComPtr<IOrinDictionary> patterns;  // the live list its owner edits
    ComPtr<IOrinShDictSubscriber> sink;
  };
  using SubscriberList = std::shared_ptr<const std::vector<Subscriber>>;

  ComPtr<IOrinDictionary> Replica();
  // A read answered by the replica: its failure as it is, else S_FALSE while not started.
  HRESULT ReplicaAnswer(HRESULT hr) const { return FAILED(hr) ? hr : (isStarted_ ? S_OK : S_FALSE); }
  ComPtr<IOrinDirectPlay> Peer(uint64_t* session = nullptr);
  static std::u16string UserName(uint32_t id);
  // session: the component session the message went to (for the connection-lost rule).
  HRESULT SendMessage(uint32_t to, uint8_t kind, const Variant& payload, bool guaranteed, int32_t priority,
                      int32_t timeout, uint64_t* session = nullptr);
  // Sends and, when the connection is lost, runs the failure handler before returning the code.
  HRESULT SendOrFail(uint32_t to, uint8_t kind, const Variant& payload, int32_t priority = 65534);
  HRESULT NewDictionary(ComPtr<IOrinDictionary>* out);
  HRESULT OneItem(BSTR key, const Variant& value, bool add, ComPtr<IOrinDictionary>* out);
  // The payload record of the item key = value: ShDictCannotShare for a value that cannot
  // travel, kShDictTooLarge beyond the largest message of the session.
  HRESULT ItemRecord(BSTR key, const Variant& value, std::vector<uint8_t>* out);
  // Sends the one-item payload key = value (its record when the component takes records), and
  // runs the failure handler when the connection is lost.
  HRESULT SendItem(uint32_t to, uint8_t kind, BSTR key, const Variant& value, const std::vector<uint8_t>& record);
  bool Serialized() const { return serializeWrites_.load() > 0; }

  // Lifecycle. StartWorker is entered holding lifeMu_ and always returns without it: it lets it
  // go for the network step and takes it back only while its session is still current.
  HRESULT StartWorker() ORIN_RELEASE(lifeMu_);
  void StopLocked() ORIN_REQUIRES(lifeMu_);
  void SetMessageRules(IOrinDirectPlay* peer);
  HRESULT Teardown(bool cancelRetry) ORIN_REQUIRES(lifeMu_);
  void FailureHandler(HRESULT code) ORIN_REQUIRES(lifeMu_);
  std::u16string FailureDescription(HRESULT code);
  void BecomeStarted() ORIN_REQUIRES(lifeMu_);
  void CancelRetry() ORIN_REQUIRES(lifeMu_);
  void ArmRetry() ORIN_REQUIRES(lifeMu_);
  // Takes lifeMu_ for work on behalf of component session `session`; false (lock not held)
  // once that session has ended. The caller lets it go through an AdoptedLock.
  bool LockForSession(uint64_t session) ORIN_TRY_ACQUIRE(true, lifeMu_);
  // The failure handler from a context that may be the component's event thread.
  void FailFromEvent(uint64_t session, HRESULT code);

  HRESULT ConnectReplica() ORIN_REQUIRES(lifeMu_);
  void DisconnectReplica() ORIN_REQUIRES(lifeMu_);
  void RunExitActions(BSTR user, bool shared);
  void ReleaseLocksOf(const std::u16string& user);
  HRESULT OnReceived(uint64_t session, uint32_t from, uint32_t to, uint8_t kind, const Variant& payload);
  HRESULT OnPlayerJoined(uint32_t id);
  // Sends the replica to a joiner, in parts when it is larger than a message may carry; one that
  // cannot be sent is replaced by an error the joiner fails its join with.
  HRESULT SendSnapshot(uint32_t id);
  HRESULT SendSnapshotParts(uint32_t id);
  // A Snapshot (whole or its last part) for the session: installs it as the replica.
  HRESULT TakeSnapshot(uint64_t session, const Variant& payload);
  HRESULT TakeSnapshotPart(uint64_t session, const Variant& payload);
  HRESULT OnLockRequest(uint32_t from, const Variant& payload);
  HRESULT OnMarkExit(uint32_t from, const Variant& payload);
  HRESULT OnPlayerLeft(uint64_t session, uint32_t id);
  HRESULT ReadOneItem(const Variant& payload, Bstr* key, Var* value);
  // tell: subscribers hear of the change (not for the writes put under a Snapshot).
  HRESULT ApplyWrite(uint8_t kind, const Variant& payload, bool tell = true);
  // Puts key = value into the replica, taking the value over, and tells the subscribers.
  HRESULT ApplyPut(BSTR key, Var value, bool tell);
  // The same into a replica of this library (own; else through replica's interface) and for
  // subscribers the caller has fetched, for a run of puts.
  HRESULT ApplyPut(IOrinDictionary* replica, OrinDictionary* own, const SubscriberList& subscribers, BSTR key,
                   Var value);
  // A received message with its payload as a Variant, and what a lost connection then needs.
  HRESULT Receive(uint64_t session, uint32_t from, uint32_t to, uint8_t kind, const Variant& payload);
  void DeliverNotification(BSTR key, const Variant& value, BSTR who);
  // Calls every subscriber whose patterns match key; kind 1..4 = OnAdd, OnChange, OnRemove,
  // OnNotify.
  void CallSubscribers(int kind, BSTR key, const Variant* value, BSTR who);
  // spare: a copy of *value the caller made for them, handed to the last one called.
  void CallSubscribers(const SubscriberList& list, int kind, BSTR key, const Variant* value, BSTR who,
                       Var* spare = nullptr);
  // subscribers_ and subscriptions_ as one list, in their order; made again when they change.
  void RebuildSubscriberList() ORIN_REQUIRES(mu_);
  void Raise(DISPID id, std::initializer_list<Variant> args);

  std::atomic<uint32_t> refs_{1};
  ModuleRef module_;
  RecursiveMutex mu_;      // the object lock
  RecursiveMutex lifeMu_;  // the lifecycle lock

  std::atomic<bool> isStarting_{false}, isStarted_{false}, isServer_{false};
  std::atomic<uint32_t> ownId_{0};
  std::atomic<int32_t> serializeWrites_{0};
  std::atomic<uint64_t> session_{0};  // changes at every teardown and start attempt
  // The largest payload record a message of the component may carry (0: it does not say).
  std::atomic<uint32_t> maxPayload_{0};
  uint64_t peerSession_ ORIN_GUARDED_BY(mu_) = 0;  // the session peer_ belongs to

  Bstr dictionaryName_ ORIN_GUARDED_BY(mu_);
  Bstr serverName_ ORIN_GUARDED_BY(mu_);
  ComPtr<IOrinDirectPlay> peer_ ORIN_GUARDED_BY(mu_);
  ComPtr<IOrinDirectPlayRecords> peerRecords_ ORIN_GUARDED_BY(mu_);  // peer_'s, if it takes records
  uint32_t peerCookie_ ORIN_GUARDED_BY(lifeMu_) = 0;
  ComPtr<IOrinDictionary> replica_ ORIN_GUARDED_BY(mu_);  // replaced by a Snapshot
  ComPtr<IOrinDictionary> replicaLinked_ ORIN_GUARDED_BY(lifeMu_);  // the replica whose events we hear
  uint32_t replicaCookie_ ORIN_GUARDED_BY(lifeMu_) = 0;
  ComPtr<IOrinDictionary> local_, subscriptions_, subscribers_, pendingLocks_;  // fixed after construction
  SubscriberList subscriberList_ ORIN_GUARDED_BY(mu_);
  ComPtr<IOrinDictionary> exitActions_ ORIN_GUARDED_BY(mu_);  // server only, while started
  int16_t retryInterval_ ORIN_GUARDED_BY(lifeMu_) = 0;
  int16_t retryCount_ ORIN_GUARDED_BY(lifeMu_) = 0;
  EventDispatcher* retryDispatcher_ ORIN_GUARDED_BY(lifeMu_) = nullptr;
  UniqueHandle retryTimer_, startStopEvent_, notifyEvent_;
  Bstr lastKey_ ORIN_GUARDED_BY(mu_), lastWho_ ORIN_GUARDED_BY(mu_);  // the last-notification slot
  Var lastValue_ ORIN_GUARDED_BY(mu_);
  // A client before its Snapshot (touched on the component's event thread only, and reset by
  // each start attempt before the component exists): the parts received so far, and the
  // replicated writes that came first.
  std::vector<uint8_t> snapshotBytes_;
  uint32_t snapshotParts_ = 0, snapshotNext_ = 0;
  std::vector<std::pair<uint8_t, Var>> early_;
  // Server: lock keys granted to each member, to bound what one member may hold.
  std::map<uint32_t, std::set<std::u16string>> grantedLocks_ ORIN_GUARDED_BY(mu_);

  ComPtr<ShDictRelay> peerRelay_ ORIN_GUARDED_BY(lifeMu_);  // of the current component
  ComPtr<ShDictRelay> replicaRelay_;      // fixed after construction
  ComPtr<ShDictRelay> retryRelay_;        // fixed after construction
  ConnectionList events_;                 // takes mu_ itself
};

HRESULT CreateOrinShDict(REFIID iid, void** out);

}  // namespace orin::dict
