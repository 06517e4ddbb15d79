/*
 * Records what a shared dictionary tells its listeners as plain strings, so tests can compare
 * whole sequences. ShEvents takes the event interface through IDispatch::Invoke and can write
 * retry settings back into a network-failure event. Subscriber takes the subscriber callbacks as
 * typed methods. Both keep their text in the EventLog base and count references without deleting
 * themselves, so each must outlive every dictionary it is handed to. Optional hooks run before
 * recording, on whichever thread raised the call.
 */
#pragma once
// Test sinks of the shared dictionary: its events and a subscriber, each recorded as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "dict_test_util.h"
#include "orin/orinshdict.h"

namespace orin::dicttest {

// Records the _IOrinShDictEvents as "OnStart", "OnStop(-1)", "OnUserEnter(P2)",
// "OnNetworkFailure(code,count)"; a handler may grant retries.
class ShEvents final : public IDispatch, public EventLog {
 public:
  // Hands out the IDispatch base for IUnknown, IDispatch and the events interface, with an AddRef
  // for the caller's reference.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__IOrinShDictEvents) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts only; the object is never deleted here, because it lives inside its owner.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // IDispatch passes arguments in reverse order, so rgvarg[0] is the last parameter of each event.
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, Variant*, EXCEPINFO*, uint32_t*) override {
    if (onEvent) onEvent(id);
    std::string e;
    switch (id) {
      case shdictevent::OnUserEnter: e = "OnUserEnter(" + Text(p->rgvarg[0]) + ")"; break;
      case shdictevent::OnUserLeave: e = "OnUserLeave(" + Text(p->rgvarg[0]) + ")"; break;
      case shdictevent::OnStart: e = "OnStart"; break;
      // boolVal prints as -1 for VARIANT_TRUE and 0 for VARIANT_FALSE.
      case shdictevent::OnStop: e = "OnStop(" + std::to_string(p->rgvarg[0].boolVal) + ")"; break;
      case shdictevent::OnNetworkFailure: {
        // Interval and count arrive by reference; writing through these pointers is how a handler
        // asks for retries. The logged count is the one received, before any grant.
        int16_t* interval = p->rgvarg[1].piVal;
        int16_t* count = p->rgvarg[0].piVal;
        char code[16];
        // The code is printed as eight hex digits, so E_FAIL logs as 80004005.
        std::snprintf(code, sizeof code, "%08X", static_cast<uint32_t>(p->rgvarg[3].lVal));
        e = std::string("OnNetworkFailure(") + code + "," + std::to_string(*count) + ")";
        std::lock_guard lk(grantMu_);
        // Each grant is spent by one failure event; after that, failures are only recorded.
        if (grantsLeft_ > 0) {
          --grantsLeft_;
          *interval = grantInterval_;
          *count = grantCount_;
        }
        break;
      }
      default: e = "?";
    }
    add(std::move(e));
    return S_OK;
  }
  // Times is how many failure events will get this interval and count written back.
  void grant(int times, int16_t interval, int16_t count) {
    std::lock_guard lk(grantMu_);
    grantsLeft_ = times;
    grantInterval_ = interval;
    grantCount_ = count;
  }
  // Runs first in every event, on the thread that raised it.
  std::function<void(DISPID)> onEvent;

 private:
  std::atomic<uint32_t> refs_{1};
  std::mutex grantMu_;
  int grantsLeft_ = 0;
  int16_t grantInterval_ = 0, grantCount_ = 0;
};

// Records subscriber calls as "Add k v", "Change k v", "Remove k", "Notify k v who".
class Subscriber final : public IOrinShDictSubscriber, public EventLog {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // IDispatch is answered with the IOrinShDictSubscriber base.
    return QueryInterfaceTable(this, iid, out, Entry<IOrinShDictSubscriber>(), Entry<IDispatch, IOrinShDictSubscriber>());
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // Only the typed methods below record; a call through Invoke is refused.
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT OnAdd(IOrinShDict* d, BSTR k, Variant v) override {
    if (onAdd) onAdd(d, Utf8(k));
    return rec("Add " + Utf8(k) + " " + Text(v));
  }
  HRESULT OnChange(IOrinShDict*, BSTR k, Variant v) override { return rec("Change " + Utf8(k) + " " + Text(v)); }
  HRESULT OnRemove(IOrinShDict*, BSTR k) override { return rec("Remove " + Utf8(k)); }
  HRESULT OnNotify(IOrinShDict*, BSTR k, Variant v, BSTR who) override {
    return rec("Notify " + Utf8(k) + " " + Text(v) + " " + Utf8(who));
  }
  std::vector<std::string> calls() { return events(); }
  // Runs inside OnAdd, on the thread that changed the replica.
  std::function<void(IOrinShDict*, const std::string&)> onAdd;
  // The variant takes over one reference, so this AddRef balances its later release.
  Var asVariant() {
    AddRef();
    return Var::AttachUnknown(static_cast<IUnknown*>(static_cast<IOrinShDictSubscriber*>(this)));
  }

 private:
  HRESULT rec(std::string s) {
    add(std::move(s));
    return S_OK;
  }
  std::atomic<uint32_t> refs_{1};
};

}  // namespace orin::dicttest
