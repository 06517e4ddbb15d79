#pragma once
// Helpers shared by the dictionary tests: making dictionaries, reading them back as text, and
// an event sink that records what it receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "orin/connection.h"
#include "orin/orindict.h"
#include "orin/variant.h"

namespace orin::dicttest {

ComPtr<IOrinDictionary> NewDict();

inline Var S(const char* utf8) { return Var::Utf8(utf8); }
inline Bstr B(const char* utf8) { return Bstr::FromUtf8(utf8); }
inline Var I(int32_t v) { return Var::I4(v); }

// Adds value under key (nullptr: keyless); returns the result code.
HRESULT Add(IOrinDictionary* d, const Variant& value, const char* key);
// A keyed dictionary: (key, string value) pairs in order; a null key adds a keyless item.
ComPtr<IOrinDictionary> DictOf(std::initializer_list<std::pair<const char*, const char*>> keyValues);
// Unkeyed list of strings.
ComPtr<IOrinDictionary> ListOf(std::initializer_list<const char*> values);

// A value as text: strings as is, numbers by conversion, "<empty>" and "<null>" for those kinds.
std::string Text(const Variant& v);
std::vector<std::string> Values(IOrinDictionary* d);
// Keys in index order; "<none>" for a keyless item.
std::vector<std::string> KeysOf(IOrinDictionary* d);
std::string Utf8(BSTR s);

// What a test sink recorded, as text, from any thread, with a wait for one entry.
class EventLog {
 public:
  void add(std::string e) {
    std::lock_guard lk(logMu_);
    log_.push_back(std::move(e));
    logCv_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard lk(logMu_);
    return log_;
  }
  void clear() {
    std::lock_guard lk(logMu_);
    log_.clear();
  }
  bool waitFor(const std::string& e, int ms = 5000) {
    std::unique_lock lk(logMu_);
    return logCv_.wait_for(lk, std::chrono::milliseconds(ms),
                           [&] { return std::find(log_.begin(), log_.end(), e) != log_.end(); });
  }

 private:
  std::mutex logMu_;
  std::condition_variable logCv_;
  std::vector<std::string> log_;
};

// Records every event as text: "OnAdd(k,1,v)", "OnChange(k,2,v)", "OnRemove(k,1)",
// "OnNotify(k,v)"; an absent key shows as "<none>".
class EventSink final : public IDispatch, public EventLog {
 public:
  EventSink() = default;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t* count) override { *count = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, Variant* result,
                 EXCEPINFO*, uint32_t*) override;

  // Runs inside Invoke after recording (for sinks that call back).
  std::function<void(DISPID)> onEvent;

 private:
  virtual ~EventSink() = default;
  std::atomic<uint32_t> refs_{1};
};

// Connects a sink; returns the cookie.
uint32_t Connect(IOrinDictionary* d, IUnknown* sink);
void Disconnect(IOrinDictionary* d, uint32_t cookie);
// Subscribes to every key and connects a new recording sink.
ComPtr<EventSink> Watch(IOrinDictionary* d);

}  // namespace orin::dicttest
