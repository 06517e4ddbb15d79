#include "event_dispatcher.h"

#include <array>
#include <new>
#include <vector>
#include "orin/debug_output.h"
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/message_beep.h"
#include "orin/mutex.h"
#include "orin/pumping_wait.h"
#include "orin/system_time.h"
#include "orin/thread.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"

namespace orin::dict {
namespace {

// The calling thread's last platform error as a failure code (E_FAIL when there is none).
HRESULT LastErrorResult() {
  HRESULT hr = HResultFromErrno(static_cast<int>(GetLastError()));
  return FAILED(hr) ? hr : E_FAIL;
}

constexpr int64_t kStuckAfter = 3'000'000;  // 300 ms in 100 ns units
constexpr int32_t kWatchdogPeriodMs = 300;

enum RequestOp : WPARAM { kRegister = 0, kUnregister = 1, kUpdate = 2 };

struct RegistrationRequest {
  UniqueHandle done{CreateEvent(true, false)};
  HANDLE handle = nullptr;
  intptr_t argument = 0;
  HRESULT result = E_FAIL;
};

struct QueuedEvent {
  int64_t time = 0;
  int kind = 0;  // 0 handle event, 1 message event
  HANDLE handle = nullptr;
  intptr_t argument = 0;
  UINT message = 0;
  WPARAM first = 0;
  LPARAM second = 0;
};

}  // namespace

// Shared by the dispatcher object and its threads; the last of them frees it.
struct EventDispatcher::State {
  IOrinEventDispatcherCallback* owner = nullptr;
  IOrinEventDispatcher* facade = nullptr;  // passed to the owner; may be gone when a late call runs

  UniqueHandle lock;      // the dispatcher lock (a mutex); guards every field below
  UniqueHandle ready;     // auto-reset: a new thread is up
  UniqueHandle quit;      // manual-reset: threads end
  UniqueHandle queueEv;   // auto-reset: queued events may remain
  UniqueHandle watchdog;  // synchronization timer

  HANDLE thread = nullptr;  // GUARDED_BY(lock): the dispatcher thread while it runs
  DWORD threadId = 0;       // GUARDED_BY(lock)
  DWORD worker = 0;         // GUARDED_BY(lock): current worker thread id
  DWORD retired = 0;        // GUARDED_BY(lock)

  std::vector<HANDLE> waitSet;  // GUARDED_BY(lock): quit, watchdog, then the table's handles
  std::array<std::pair<HANDLE, intptr_t>, kDispatcherTableSize> table{};  // GUARDED_BY(lock)
  std::array<QueuedEvent, kDispatcherRingSize> ring{};                     // GUARDED_BY(lock)
  int write = 0, read = 0;                                                 // GUARDED_BY(lock)

  void Lock() { WaitForSingleObject(lock.get(), INFINITE); }
  void Unlock() { ReleaseMutex(lock.get()); }

  // REQUIRES lock.
  void RebuildWaitSet() {
    waitSet.assign({quit.get(), watchdog.get()});
    for (const auto& e : table)
      if (e.first) waitSet.push_back(e.first);
  }
  bool Empty() const { return write == read; }

  // REQUIRES lock. A worker whose oldest queued event waits for more than 300 ms is stuck.
  void WatchdogCheck() {
    if (Empty() || worker == 0) return;
    if (ring[read].time + kStuckAfter >= GetSystemTimeAsFileTime()) return;
    OutputDebugStringF("Deadlock in multi-threaded COM object at address %p detected.\n", static_cast<void*>(owner));
    PostThreadMessage(worker, WM_QUIT, 0, 0);
    retired = worker;
    worker = 0;
  }

  // REQUIRES lock.
  void Enqueue(QueuedEvent e, const std::shared_ptr<State>& self) {
    WatchdogCheck();
    int next = (write + 1) % kDispatcherRingSize;
    if (next != read) {  // a full ring drops the newest event; nothing queues that many
      e.time = GetSystemTimeAsFileTime();
      ring[write] = e;
      write = next;
      SetEvent(queueEv.get());
    }
    if (worker == 0) MakeWorker(self);
  }

  // REQUIRES lock. Takes the oldest event and keeps the queue event up while more remain.
  bool TakeOldest(QueuedEvent* e) {
    if (Empty()) return false;
    *e = ring[read];
    read = (read + 1) % kDispatcherRingSize;
    if (!Empty()) SetEvent(queueEv.get());
    return true;
  }

  // REQUIRES lock. True when a call may start: the dispatcher is not stopping. Takes the
  // reference on the owner that brackets the call.
  bool MayCall(IOrinEventDispatcher** dispatcher) {
    if (WaitForSingleObject(quit.get(), 0) == WAIT_OBJECT_0) return false;
    owner->AddRef();
    *dispatcher = facade;
    return true;
  }

  // Runs without the lock.
  void Call(const QueuedEvent& e, IOrinEventDispatcher* dispatcher) {
    if (e.kind == 0) owner->OnHandleEvent(dispatcher, e.handle, e.argument);
    else owner->OnMessageEvent(dispatcher, e.message, e.first, e.second);
    owner->Release();
  }

  void MakeWorker(const std::shared_ptr<State>& self);
  static DWORD WorkerLoop(std::shared_ptr<State> self);
  static DWORD DispatcherLoop(std::shared_ptr<State> self);
  // On the dispatcher thread: carries out one registration request. REQUIRES lock.
  void Carry(WPARAM op, RegistrationRequest* r);
  // On the dispatcher thread: one message taken from its queue. False when it ends the thread.
  bool HandleMessage(const MSG& msg, const std::shared_ptr<State>& self);
};

void EventDispatcher::State::MakeWorker(const std::shared_ptr<State>& self) {
  DWORD id = 0;
  HANDLE h = CreateThread([self] { return WorkerLoop(self); }, &id);
  if (!h) {
    MessageBeep();
    return;  // the queue stays for the next attempt
  }
  CloseHandle(h);
  // The new worker may take the first event while this thread holds the lock for it.
  WaitForSingleObject(ready.get(), INFINITE);
  worker = id;
  OutputDebugStringF("Multi-threaded COM object at address %p spawned new event dispatching thread id 0x%x.\n",
                     static_cast<void*>(owner), id);
}

DWORD EventDispatcher::State::WorkerLoop(std::shared_ptr<State> s) {
  CreateMessageQueue();
  QueuedEvent e;
  IOrinEventDispatcher* dispatcher = nullptr;
  bool call = false;
  // The spawning thread holds the lock until it has seen the ready event.
  if (WaitForSingleObject(s->queueEv.get(), 0) == WAIT_OBJECT_0 && s->TakeOldest(&e)) call = s->MayCall(&dispatcher);
  SetEvent(s->ready.get());
  if (call) s->Call(e, dispatcher);

  const DWORD self = GetCurrentThreadId();
  bool quitting = false;
  while (!quitting) {
    HANDLE handles[2] = {s->quit.get(), s->queueEv.get()};
    DWORD r = MsgWaitForMultipleObjects(2, handles, false, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (r == WAIT_OBJECT_0 + 1) {
      s->Lock();
      // A retired worker leaves the queue to its successor.
      if (s->worker != self) {
        SetEvent(s->queueEv.get());
        s->Unlock();
        break;
      }
      call = s->TakeOldest(&e) && s->MayCall(&dispatcher);
      s->Unlock();
      if (call) s->Call(e, dispatcher);
      continue;
    }
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) { quitting = true; break; }
      if (msg.hwnd) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
  }
  return 0;
}

void EventDispatcher::State::Carry(WPARAM op, RegistrationRequest* r) {
  auto find = [&](HANDLE h) -> std::pair<HANDLE, intptr_t>* {
    for (auto& e : table)
      if (e.first == h) return &e;
    return nullptr;
  };
  if (op == kRegister) {
    auto* slot = find(nullptr);
    if (!slot) {
      r->result = E_FAIL;
    } else {
      *slot = {r->handle, r->argument};
      RebuildWaitSet();
      r->result = S_OK;
    }
  } else {
    auto* slot = find(r->handle);
    if (!slot) {
      r->result = E_INVALIDARG;
    } else if (op == kUpdate) {
      slot->second = r->argument;
      r->result = S_OK;
    } else {
      *slot = {nullptr, 0};
      RebuildWaitSet();
      r->result = S_OK;
    }
  }
}

bool EventDispatcher::State::HandleMessage(const MSG& msg, const std::shared_ptr<State>& self) {
  if (msg.message == WM_QUIT) return false;
  if (msg.hwnd) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return true;
  }
  Lock();
  if (msg.message == kDispatcherRequestMessage) {
    auto* r = reinterpret_cast<RegistrationRequest*>(msg.lParam);
    Carry(msg.wParam, r);
    SetEvent(r->done.get());
  } else {
    QueuedEvent e;
    e.kind = 1;
    e.message = msg.message;
    e.first = msg.wParam;
    e.second = msg.lParam;
    Enqueue(e, self);
  }
  Unlock();
  return true;
}

DWORD EventDispatcher::State::DispatcherLoop(std::shared_ptr<State> s) {
  CreateMessageQueue();
  SetEvent(s->ready.get());
  SetWaitableTimer(s->watchdog.get(), 0, kWatchdogPeriodMs);  // due now, then every 300 ms

  std::vector<HANDLE> handles;
  for (;;) {
    s->Lock();
    handles = s->waitSet;
    s->Unlock();
    DWORD n = static_cast<DWORD>(handles.size());
    DWORD r = MsgWaitForMultipleObjects(n, handles.data(), false, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (r == WAIT_OBJECT_0 + 1) {
      s->Lock();
      s->WatchdogCheck();
      if (s->worker == 0) s->MakeWorker(s);
      s->Unlock();
    } else if (r < WAIT_OBJECT_0 + n) {
      HANDLE h = handles[r - WAIT_OBJECT_0];
      s->Lock();
      for (const auto& entry : s->table) {
        if (entry.first != h) continue;
        QueuedEvent e;
        e.kind = 0;
        e.handle = h;
        e.argument = entry.second;
        s->Enqueue(e, s);
        break;
      }
      s->Unlock();
    } else if (r == WAIT_OBJECT_0 + n) {
      MSG msg;
      if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
      if (!s->HandleMessage(msg, s)) break;
    } else {
      break;
    }
  }
  CancelWaitableTimer(s->watchdog.get());
  // Requests posted before the end still get their answer, so no caller waits for ever.
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    s->HandleMessage(msg, s);
  }
  return 0;
}

HRESULT EventDispatcher::Create(IOrinEventDispatcherCallback* owner, EventDispatcher** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!owner) return E_INVALIDARG;
  auto s = std::make_shared<State>();
  s->owner = owner;
  s->lock.reset(CreateMutex(false));
  s->ready.reset(CreateEvent(false, false));
  s->quit.reset(CreateEvent(true, false));
  s->queueEv.reset(CreateEvent(false, false));
  s->watchdog.reset(CreateWaitableTimer(false));
  if (!s->lock || !s->ready || !s->quit || !s->queueEv || !s->watchdog) return LastErrorResult();
  s->RebuildWaitSet();
  auto* d = new (std::nothrow) EventDispatcher(s);
  if (!d) return E_OUTOFMEMORY;
  s->facade = d;
  *out = d;
  return S_OK;
}

HRESULT EventDispatcher::StartDispatching() {
  State& s = *state_;
  s.Lock();
  if (s.thread) {
    s.Unlock();
    return S_OK;
  }
  s.worker = 0;
  s.retired = 0;
  // A previous stop left the quit event set; workers of that run end on their own (they are
  // no longer the current worker).
  ResetEvent(s.quit.get());
  DWORD id = 0;
  auto self = state_;
  HANDLE h = CreateThread([self] { return State::DispatcherLoop(self); }, &id);
  if (!h) {
    HRESULT hr = LastErrorResult();
    s.Unlock();
    return hr;
  }
  s.thread = h;
  s.threadId = id;
  HANDLE ready = s.ready.get();
  PumpingWaitForMultipleObjects(1, &ready, INFINITE, PUMP_END_ON_QUIT);
  s.Unlock();
  return S_OK;
}

HRESULT EventDispatcher::StopDispatching(bool destroy) {
  State& s = *state_;
  HANDLE lock = s.lock.get();
  PumpingWaitForMultipleObjects(1, &lock, INFINITE);
  HANDLE thread = nullptr;
  if (s.thread) {
    SetEvent(s.quit.get());  // stays set: each worker ends once its current call returns
    thread = std::exchange(s.thread, nullptr);
    s.threadId = 0;
    s.worker = 0;
  }
  s.Unlock();
  if (thread) {
    PumpingWaitForMultipleObjects(1, &thread, INFINITE);
    CloseHandle(thread);
    s.Lock();
    s.table.fill({nullptr, 0});
    s.RebuildWaitSet();
    s.write = s.read = 0;
    s.Unlock();
  }
  if (destroy) {
    s.Lock();
    s.facade = nullptr;
    s.Unlock();
    delete this;
  }
  return S_OK;
}

HRESULT EventDispatcher::SetPriority(int priority) {
  State& s = *state_;
  s.Lock();
  HRESULT hr = S_OK;
  if (!s.thread) hr = E_FAIL;
  else if (!SetThreadPriority(s.thread, priority)) hr = LastErrorResult();
  s.Unlock();
  return hr;
}

HRESULT EventDispatcher::Request(WPARAM op, HANDLE handle, intptr_t argument) {
  if (!handle) return E_INVALIDARG;
  State& s = *state_;
  if (!s.lock) return E_FAIL;
  RegistrationRequest r;
  if (!r.done) return E_OUTOFMEMORY;
  r.handle = handle;
  r.argument = argument;
  s.Lock();
  if (!s.thread) {
    s.Unlock();
    return E_FAIL;
  }
  if (!PostThreadMessage(s.threadId, kDispatcherRequestMessage, op, reinterpret_cast<LPARAM>(&r))) {
    HRESULT hr = LastErrorResult();
    s.Unlock();
    return hr;
  }
  s.Unlock();
  HANDLE done = r.done.get();
  PumpingWaitForMultipleObjects(1, &done, INFINITE);
  return r.result;
}

HRESULT EventDispatcher::RegisterHandle(HANDLE handle, intptr_t argument) { return Request(kRegister, handle, argument); }
HRESULT EventDispatcher::UpdateHandle(HANDLE handle, intptr_t argument) { return Request(kUpdate, handle, argument); }
HRESULT EventDispatcher::UnregisterHandle(HANDLE handle) { return Request(kUnregister, handle, 0); }

HRESULT EventDispatcher::PostEvent(UINT message, WPARAM first, LPARAM second) {
  if (message == 1) return E_INVALIDARG;
  State& s = *state_;
  s.Lock();
  HRESULT hr = S_OK;
  if (!s.thread) hr = E_FAIL;
  else if (!PostThreadMessage(s.threadId, message, first, second)) hr = LastErrorResult();
  s.Unlock();
  return hr;
}

}  // namespace orin::dict
