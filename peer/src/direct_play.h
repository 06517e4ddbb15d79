#pragma once
// OrinDirectPlay, the component over the TCP engine (peer_engine.h), with its player collection
// and player objects. Events reach the connected sinks on the engine's event thread.
//
// Locking: mu_ guards engine_ and the connection list; it is never held while the engine is
// closed or while a sink is called. Two counts: refs_ are the callers' references, and the
// last Release closes the session (waiting for an event running on another thread); holds_
// keeps the memory while an event is in flight, so an event never revives the session and
// a handler may drop the last reference.
#include <array>
#include <memory>
#include <mutex>
#include "orin/connection.h"
#include "orin/module.h"
#include "orin/orinpeer.h"
#include "peer_engine.h"

namespace orin::peer {

class OrinDirectPlay final : public IOrinDirectPlay,
                             public IConnectionPointContainer,
                             public IOrinDirectPlayRules,
                             public IOrinDirectPlayStatus,
                             public IOrinDirectPlayRecords,
                             public IOrinDirectPlayLimits,
                             public IOrinDirectPlayRefusals,
                             public EngineSink {
 public:
  OrinDirectPlay();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override;
  static const DispatchTable<IOrinDirectPlay>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinDirectPlay, Table())

  HRESULT Host(BSTR session, Variant isHost) override;
  HRESULT Connect(BSTR server, BSTR session) override;
  HRESULT Close() override;
  HRESULT Send(int32_t from, int32_t to, uint8_t kind, Variant payload, Variant guaranteed, int32_t priority,
               int32_t timeout) override;
  HRESULT get_Players(IOrinDirectPlayPlayers** players) override;
  HRESULT SetKindRule(uint8_t kind, uint32_t rule) override;
  HRESULT get_LastFailure(HRESULT* code) override;
  HRESULT SendRecord(int32_t to, uint8_t kind, const uint8_t* record, uint32_t size, bool guaranteed, int32_t priority,
                     int32_t timeout) override;
  HRESULT get_MaxPayload(uint32_t* bytes) override;
  HRESULT get_RefusedKeys(uint32_t* count, BSTR* lastFrom) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // The engine while in a session (null otherwise); for the player collection.
  std::shared_ptr<Engine> engine();

 private:
  ~OrinDirectPlay();
  // EngineSink, on the engine's event thread.
  bool Acquire() override;
  void Unacquire() override;
  void Received(const ReceivedMessage* messages, size_t count) override;
  void PlayerLeft(uint32_t id) override;
  void PlayerJoined(uint32_t id) override;
  HRESULT Start(bool host, const std::string& server, const std::string& session);
  HRESULT SendBytes(int32_t to, uint8_t kind, std::string_view record, bool guaranteed, int32_t priority,
                    int32_t timeout);

  // The connected sinks, each with its record interface if it has one; built again after the
  // connections change.
  struct Delivery {
    ComPtr<IDispatch> sink;
    ComPtr<IOrinDirectPlayRecordSink> records;
  };
  using Deliveries = std::shared_ptr<const std::vector<Delivery>>;
  Deliveries CurrentDeliveries();

  std::atomic<uint32_t> refs_{1};
  std::atomic<uint32_t> holds_{1};  // 1 for all of refs_ together, +1 per event in flight
  ModuleRef module_;
  std::recursive_mutex mu_;
  std::shared_ptr<Engine> engine_;  // GUARDED_BY(mu_)
  ConnectionList connections_;      // GUARDED_BY(mu_) (it takes the lock itself)
  std::array<uint32_t, 256> rules_; // GUARDED_BY(mu_): given to each engine made
  HRESULT lastFailure_ = S_OK;      // GUARDED_BY(mu_): of the engines before engine_
  uint32_t refusedKeys_ = 0;        // GUARDED_BY(mu_): of the last engine before engine_
  std::string refusedFrom_;         // GUARDED_BY(mu_)
  std::atomic<uint64_t> closes_{0};  // Close calls: a delivery under way stops at one
  std::mutex deliveriesMu_;
  Deliveries deliveries_;           // GUARDED_BY(deliveriesMu_)
  uint64_t deliveriesOf_ = ~0ull;   // GUARDED_BY(deliveriesMu_): connections_.changes() they follow
};

HRESULT CreateOrinDirectPlay(REFIID iid, void** out);

}  // namespace orin::peer
