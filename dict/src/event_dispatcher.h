#pragma once
// EventDispatcher: calls a free-threaded owner back when a registered handle becomes signalled
// or a message is posted to it, so that callers of the owner need not run a loop.
//
// One dispatcher thread watches the handles and its message queue and queues events in a ring;
// one current worker thread takes them in order and calls the owner. A watchdog (every 300 ms)
// retires a worker whose queued events stopped moving and puts a fresh one in place, writing
// two diagnostic texts:
//   "Deadlock in multi-threaded COM object at address %p detected.\n"
//   "Multi-threaded COM object at address %p spawned new event dispatching thread id 0x%x.\n"
//
// Lifetime: the threads share the dispatcher's inner state, not the dispatcher object, so
// StopDispatching(true) may be called from inside a callback on the dispatcher's own worker:
// the object goes at once, the worker finishes its callback and ends on its own.
//
// Owner lifetime: the dispatcher holds the owner without a reference; a reference is taken
// around every call. The owner must stop the dispatcher before it dies. Once StopDispatching has
// returned no new call is started.
#include <cstdint>
#include <memory>
#include "orin/handle.h"
#include "orin/ids.h"
#include "orin/message_queue.h"
#include "orin/unknown.h"

namespace orin::dict {

struct IOrinEventDispatcher;

// The owner's two entries.
struct IOrinEventDispatcherCallback : IUnknown {
  static constexpr const IID& kIID = IID_IOrinEventDispatcherCallback;
  virtual HRESULT OnHandleEvent(IOrinEventDispatcher* dispatcher, HANDLE handle, intptr_t argument) = 0;
  virtual HRESULT OnMessageEvent(IOrinEventDispatcher* dispatcher, UINT message, WPARAM first, LPARAM second) = 0;

 protected:
  ~IOrinEventDispatcherCallback() = default;
};

struct IOrinEventDispatcher {
  virtual HRESULT StartDispatching() = 0;
  // destroy: the object is freed after the dispatcher thread has ended.
  virtual HRESULT StopDispatching(bool destroy) = 0;
  virtual HRESULT SetPriority(int priority) = 0;
  virtual HRESULT RegisterHandle(HANDLE handle, intptr_t argument) = 0;
  virtual HRESULT UpdateHandle(HANDLE handle, intptr_t argument) = 0;
  virtual HRESULT UnregisterHandle(HANDLE handle) = 0;
  virtual HRESULT PostEvent(UINT message, WPARAM first, LPARAM second) = 0;

 protected:
  ~IOrinEventDispatcher() = default;
};

// The thread message that carries a registration request to the dispatcher thread.
inline constexpr UINT kDispatcherRequestMessage = 49151;  // 0xBFFF
// Registration-table entries; with the quit event and the watchdog they fill a wait of 63.
inline constexpr int kDispatcherTableSize = 61;
// Ring entries; one stays free, so at most 63 events can be pending.
inline constexpr int kDispatcherRingSize = 64;

class EventDispatcher final : public IOrinEventDispatcher {
 public:
  // A new dispatcher for owner (not referenced), not dispatching yet. Freed by
  // StopDispatching(true).
  static HRESULT Create(IOrinEventDispatcherCallback* owner, EventDispatcher** out);

  HRESULT StartDispatching() override;
  HRESULT StopDispatching(bool destroy) override;
  HRESULT SetPriority(int priority) override;
  HRESULT RegisterHandle(HANDLE handle, intptr_t argument) override;
  HRESULT UpdateHandle(HANDLE handle, intptr_t argument) override;
  HRESULT UnregisterHandle(HANDLE handle) override;
  HRESULT PostEvent(UINT message, WPARAM first, LPARAM second) override;

  struct State;

 private:
  explicit EventDispatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~EventDispatcher() = default;
  HRESULT Request(WPARAM op, HANDLE handle, intptr_t argument);

  std::shared_ptr<State> state_;
};

}  // namespace orin::dict
