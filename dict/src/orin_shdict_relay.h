#pragma once
// The small objects through which the peer component, the replica and the retry dispatcher
// call OrinShDict back. Each holds the shared dictionary without a reference; Detach cuts it
// off, and a call takes a reference only while the dictionary is alive (TryAddRef).
#include <atomic>
#include <mutex>
#include "event_dispatcher.h"
#include "orin/dispatch.h"
#include "orin/orinpeer.h"
#include "orin/thread_annotations.h"

namespace orin::dict {

class OrinShDict;

class ShDictRelay final : public IDispatch, public IOrinEventDispatcherCallback, public IOrinDirectPlayRecordSink {
 public:
  enum Kind { kPeer, kReplica, kRetry };
  ShDictRelay(Kind kind, OrinShDict* owner, uint64_t session) : kind_(kind), session_(session), owner_(owner) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override;

  HRESULT GetTypeInfoCount(uint32_t* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, Variant* result,
                 EXCEPINFO* excep, uint32_t* argErr) override;

  HRESULT OnHandleEvent(IOrinEventDispatcher* dispatcher, HANDLE handle, intptr_t argument) override;
  HRESULT OnMessageEvent(IOrinEventDispatcher*, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }

  HRESULT ReceivedRecords(const OrinPeerRecord* messages, uint32_t count) override;

  void Detach();

 private:
  ~ShDictRelay() = default;
  OrinShDict* Acquire();

  std::atomic<uint32_t> refs_{1};
  const Kind kind_;
  const uint64_t session_;
  Mutex mu_;
  OrinShDict* owner_ ORIN_GUARDED_BY(mu_);
};

}  // namespace orin::dict
