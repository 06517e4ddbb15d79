/*
 * Tests EventDispatcher, which watches registered handles and posted messages on a dispatching
 * thread and calls an owner back on worker threads. Owner records each callback with its thread id
 * and can run a hook inside the handle callback. DebugOutputCapture collects the dispatcher's
 * spawn and deadlock texts, and SpawnedIds reads worker thread ids from those texts. ThreadCount
 * lets tests check that the threads end. The required order of calls is Create, then
 * StartDispatching before RegisterHandle, PostEvent or SetPriority, then StopDispatching.
 */
#include "event_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "orin/debug_output.h"
#include "orin/event.h"
#include "orin/thread.h"
#include "orin/waitable_timer.h"

namespace orin::dict {
namespace {

using namespace std::chrono_literals;

// kind 0 is OnHandleEvent, with handle and argument. kind 1 is OnMessageEvent, with message, first
// and second. thread is the id of the thread that ran the callback.
struct Call {
  int kind;  // 0 handle, 1 message
  HANDLE handle;
  intptr_t argument;
  UINT message;
  WPARAM first;
  LPARAM second;
  DWORD thread;
};

// An owner that records its calls; a hook may run inside the handle event. It lives on the test's
// stack, so it waits for the reference of a call that is still finishing before it goes.
class Owner final : public IOrinEventDispatcherCallback {
 public:
  // Polls up to 2000 times at 1 ms intervals, about 2 s, until refs_ returns to its starting value
  // of 1. This way a call that is still finishing can release its reference before the stack
  // object goes.
  ~Owner() {
    for (int i = 0; i < 2000 && refs_ != 1; ++i) std::this_thread::sleep_for(1ms);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinEventDispatcherCallback>());
  }
  uint32_t AddRef() override { return ++refs_; }
  // Release never deletes. The count only shows whether the dispatcher still holds references,
  // which refs() exposes to the tests.
  uint32_t Release() override { return --refs_; }  // lives on the test's stack

  // The hook is copied under mu_ and run without the lock, so a blocking hook does not hold up
  // setHook or record. The call is recorded only after the hook returns, so a blocked handle is
  // listed after calls that finish sooner.
  HRESULT OnHandleEvent(IOrinEventDispatcher* d, HANDLE h, intptr_t arg) override {
    std::function<void(IOrinEventDispatcher*, HANDLE)> hook;
    {
      std::lock_guard lk(mu_);
      hook = hook_;
    }
    if (hook) hook(d, h);
    record({0, h, arg, 0, 0, 0, GetCurrentThreadId()});
    return S_OK;
  }
  HRESULT OnMessageEvent(IOrinEventDispatcher*, UINT m, WPARAM a, LPARAM b) override {
    record({1, nullptr, 0, m, a, b, GetCurrentThreadId()});
    // The result is not checked by the tests. Only the recorded fields matter.
    return E_NOTIMPL;
  }

  void setHook(std::function<void(IOrinEventDispatcher*, HANDLE)> hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }
  // Waits until at least n calls were recorded; false after 5 s.
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    // The predicate is rechecked on every wakeup, and the wait returns false if fewer than n calls
    // arrive within 5 s.
    return cv_.wait_for(lk, 5s, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  uint32_t refs() const { return refs_; }

 private:
  void record(Call c) {
    std::lock_guard lk(mu_);
    calls_.push_back(c);
    cv_.notify_all();
  }
  // Starts at 1 for the test's own hold, so 1 means no outstanding dispatcher references.
  std::atomic<uint32_t> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::function<void(IOrinEventDispatcher*, HANDLE)> hook_;
};

// Counts the entries of /proc/self/task, skipping names that begin with '.', which gives the
// process's thread count. Returns 0 if the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The baseline for ThreadCount: taken after a thread has come and gone, because the first thread
// a process starts brings ThreadSanitizer's helper thread along, which then stays.
int BaselineThreadCount() {
  std::thread([] {}).join();
  return ThreadCount();
}

// Thread ids named by the spawn texts, in order.
std::vector<DWORD> SpawnedIds(const DebugOutputCapture& cap) {
  std::vector<DWORD> ids;
  for (const auto& t : cap.texts()) {
    auto at = t.find("spawned new event dispatching thread id 0x");
    if (at == std::string::npos) continue;
    // The search prefix is 42 characters long up to and including "0x", so the substring starts at
    // the hex digits. stoul in base 16 stops at the first non-hex character, so "...id 0x1a2b\n"
    // gives 0x1a2b.
    ids.push_back(static_cast<DWORD>(std::stoul(t.substr(at + 42), nullptr, 16)));
  }
  return ids;
}

// capture is declared first, so it exists before SetUp starts dispatching and sees the spawn
// texts. TearDown stops with true before owner is destroyed, so no callback can start against
// owner after the test ends.
struct DispatcherFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(EventDispatcher::Create(&owner, &d), S_OK);
    ASSERT_EQ(d->StartDispatching(), S_OK);
  }
  void TearDown() override {
    if (d) {
      EXPECT_EQ(d->StopDispatching(true), S_OK);
    }
  }
  DebugOutputCapture capture;
  Owner owner;
  EventDispatcher* d = nullptr;
};

// The event is auto-reset, so each SetEvent must produce exactly one call. The 20 ms pause gives a
// duplicate call time to show before the count is checked.
TEST_F(DispatcherFixture, AutoResetHandleIsCalledBackOnceEachTimeOnAWorker) {
  UniqueHandle ev(CreateEvent(false, false));
  ASSERT_EQ(d->RegisterHandle(ev.get(), 42), S_OK);
  for (size_t i = 1; i <= 3; ++i) {
    SetEvent(ev.get());
    ASSERT_TRUE(owner.waitFor(i));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(owner.calls().size(), i) << "one call per signal";
  }
  auto calls = owner.calls();
  auto spawned = SpawnedIds(capture);
  ASSERT_FALSE(spawned.empty());
  for (const auto& c : calls) {
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.handle, ev.get());
    EXPECT_EQ(c.argument, 42);
    EXPECT_EQ(c.thread, spawned.back()) << "calls run on the worker the spawn text names";
    EXPECT_NE(c.thread, GetCurrentThreadId());
  }
  EXPECT_EQ(owner.refs(), 1u) << "each call is bracketed by a reference";
}

TEST_F(DispatcherFixture, SynchronizationTimerFiresOnceWhenDue) {
  UniqueHandle timer(CreateWaitableTimer(false));
  ASSERT_EQ(d->RegisterHandle(timer.get(), 7), S_OK);
  // A negative due time is relative, in 100 ns units: -50 × 10000 = -500000, which is 50 ms. No
  // period is given, so the 200 ms wait shows that no second call follows.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), -50 * 10'000));  // 50 ms from now, once
  ASSERT_TRUE(owner.waitFor(1));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(owner.calls().size(), 1u);
  EXPECT_EQ(owner.calls()[0].argument, 7);
}

// The slow handle's hook spins until release is set, so its worker is stuck when next is
// signalled. The dispatcher writes a deadlock text naming the owner and spawns a new worker, and
// next is recorded first. The slow call is recorded only after release, on a different thread.
TEST_F(DispatcherFixture, BlockedCallbackIsReplacedByAFreshWorker) {
  UniqueHandle slow(CreateEvent(false, false)), next(CreateEvent(false, false));
  ASSERT_EQ(d->RegisterHandle(slow.get(), 1), S_OK);
  ASSERT_EQ(d->RegisterHandle(next.get(), 2), S_OK);
  std::atomic<bool> release{false};
  owner.setHook([&, s = slow.get()](IOrinEventDispatcher*, HANDLE h) {
    if (h != s) return;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  SetEvent(slow.get());
  std::this_thread::sleep_for(50ms);  // the slow call is running
  SetEvent(next.get());
  ASSERT_TRUE(owner.waitFor(1)) << "the queued event runs on a new worker while the first is stuck";
  auto calls = owner.calls();
  EXPECT_EQ(calls[0].handle, next.get());
  release = true;
  ASSERT_TRUE(owner.waitFor(2));
  calls = owner.calls();
  EXPECT_NE(calls[0].thread, calls[1].thread);

  auto texts = capture.texts();
  char deadlock[128];
  // The address printed is the owner converted to its callback interface. The expected line must
  // equal the captured text exactly, because the comparison uses ==.
  std::snprintf(deadlock, sizeof deadlock, "Deadlock in multi-threaded COM object at address %p detected.\n",
                static_cast<void*>(static_cast<IOrinEventDispatcherCallback*>(&owner)));
  // texts.size() stands for "not found". deadlockAt keeps the first matching text, and respawnAt
  // keeps the last spawn text after it.
  size_t deadlockAt = texts.size(), respawnAt = texts.size();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == deadlock && deadlockAt == texts.size()) deadlockAt = i;
    if (texts[i].find("spawned new event dispatching thread") != std::string::npos && deadlockAt < i) respawnAt = i;
  }
  ASSERT_LT(deadlockAt, texts.size()) << "the deadlock text names the owner";
  ASSERT_LT(respawnAt, texts.size()) << "a spawn text follows the deadlock text";
  auto spawned = SpawnedIds(capture);
  EXPECT_EQ(calls[0].thread, spawned.back()) << "the queued event ran on the new worker";
}

// A null handle is refused by all three calls, and so is a handle that was never registered.
// UpdateHandle changes the argument from 1 to 99. After UnregisterHandle, a signal gives no call
// within 100 ms, and a second unregister is refused.
TEST_F(DispatcherFixture, RegistrationTable) {
  UniqueHandle ev(CreateEvent(false, false)), stranger(CreateEvent(false, false));
  EXPECT_EQ(d->RegisterHandle(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(d->UpdateHandle(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(d->UnregisterHandle(nullptr), E_INVALIDARG);
  EXPECT_EQ(d->UnregisterHandle(stranger.get()), E_INVALIDARG);
  EXPECT_EQ(d->UpdateHandle(stranger.get(), 1), E_INVALIDARG);

  ASSERT_EQ(d->RegisterHandle(ev.get(), 1), S_OK);
  EXPECT_EQ(d->UpdateHandle(ev.get(), 99), S_OK);
  SetEvent(ev.get());
  ASSERT_TRUE(owner.waitFor(1));
  EXPECT_EQ(owner.calls()[0].argument, 99) << "update changes the argument passed";

  EXPECT_EQ(d->UnregisterHandle(ev.get()), S_OK);
  SetEvent(ev.get());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(owner.calls().size(), 1u) << "an unregistered handle is no longer watched";
  EXPECT_EQ(d->UnregisterHandle(ev.get()), E_INVALIDARG);
}

// The table takes exactly kDispatcherTableSize handles, with arguments 0 to kDispatcherTableSize -
// 1, and one more gives E_FAIL. Unregistering any one of them frees a slot for the extra handle.
TEST_F(DispatcherFixture, SixtyFirstRegistrationFitsAndTheSixtySecondIsRefused) {
  std::vector<UniqueHandle> events;
  for (int i = 0; i < kDispatcherTableSize; ++i) {
    events.emplace_back(CreateEvent(false, false));
    ASSERT_EQ(d->RegisterHandle(events.back().get(), i), S_OK) << i;
  }
  UniqueHandle extra(CreateEvent(false, false));
  EXPECT_EQ(d->RegisterHandle(extra.get(), 0), E_FAIL);
  // The last of the full table is watched.
  SetEvent(events.back().get());
  ASSERT_TRUE(owner.waitFor(1));
  EXPECT_EQ(owner.calls()[0].argument, kDispatcherTableSize - 1);
  // A freed entry is reused.
  ASSERT_EQ(d->UnregisterHandle(events[3].get()), S_OK);
  EXPECT_EQ(d->RegisterHandle(extra.get(), 0), S_OK);
}

TEST_F(DispatcherFixture, PostedMessagesArriveInOrderAsMessageEvents) {
  // Message 1 is refused. The five WM_USER messages arrive as kind 1 calls in posting order,
  // carrying m and -m.
  EXPECT_EQ(d->PostEvent(1, 0, 0), E_INVALIDARG);
  for (UINT m = 0; m < 5; ++m) ASSERT_EQ(d->PostEvent(WM_USER + m, m, -static_cast<LPARAM>(m)), S_OK);
  ASSERT_TRUE(owner.waitFor(5));
  auto calls = owner.calls();
  for (UINT m = 0; m < 5; ++m) {
    EXPECT_EQ(calls[m].kind, 1);
    EXPECT_EQ(calls[m].message, WM_USER + m);
    EXPECT_EQ(calls[m].first, m);
    EXPECT_EQ(calls[m].second, -static_cast<LPARAM>(m));
  }
}

// Create without an owner is refused. Before StartDispatching, registering, posting and setting
// the priority all give E_FAIL. A second StartDispatching also returns S_OK.
TEST(EventDispatcher, WithoutADispatcherThreadRequestsFail) {
  Owner owner;
  EventDispatcher* d = nullptr;
  EXPECT_EQ(EventDispatcher::Create(nullptr, &d), E_INVALIDARG);
  ASSERT_EQ(EventDispatcher::Create(&owner, &d), S_OK);
  UniqueHandle ev(CreateEvent(false, false));
  EXPECT_EQ(d->RegisterHandle(ev.get(), 0), E_FAIL);
  EXPECT_EQ(d->PostEvent(WM_USER, 0, 0), E_FAIL);
  EXPECT_EQ(d->SetPriority(THREAD_PRIORITY_BELOW_NORMAL), E_FAIL);
  EXPECT_EQ(d->StopDispatching(false), S_OK) << "stopping what never started is fine";
  ASSERT_EQ(d->StartDispatching(), S_OK);
  EXPECT_EQ(d->StartDispatching(), S_OK) << "a second start finds the thread running";
  EXPECT_EQ(d->SetPriority(THREAD_PRIORITY_BELOW_NORMAL), S_OK);
  EXPECT_EQ(d->StopDispatching(true), S_OK);
}

// After one call, a worker exists beyond the baseline count. After StopDispatching(true), a fresh
// signal brings no call, and the thread count falls back within about 2 s.
TEST(EventDispatcher, StopWithDestroyEndsTheThreadsAndStartsNoNewCall) {
  const int before = BaselineThreadCount();
  Owner owner;
  EventDispatcher* d = nullptr;
  ASSERT_EQ(EventDispatcher::Create(&owner, &d), S_OK);
  ASSERT_EQ(d->StartDispatching(), S_OK);
  UniqueHandle ev(CreateEvent(false, false));
  ASSERT_EQ(d->RegisterHandle(ev.get(), 0), S_OK);
  SetEvent(ev.get());
  ASSERT_TRUE(owner.waitFor(1));
  EXPECT_GT(ThreadCount(), before);
  ASSERT_EQ(d->StopDispatching(true), S_OK);
  SetEvent(ev.get());
  // Workers are not waited for, but end at once when idle.
  for (int i = 0; i < 200 && ThreadCount() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(ThreadCount(), before);
  EXPECT_EQ(owner.calls().size(), 1u) << "no call after StopDispatching returned";
}

// StopDispatching(false) clears the registrations and ends the thread, so RegisterHandle fails
// until the next StartDispatching. After that, the handle works again with its new argument 5.
TEST(EventDispatcher, StoppedDispatcherStartsAgain) {
  Owner owner;
  EventDispatcher* d = nullptr;
  ASSERT_EQ(EventDispatcher::Create(&owner, &d), S_OK);
  ASSERT_EQ(d->StartDispatching(), S_OK);
  ASSERT_EQ(d->StopDispatching(false), S_OK);
  UniqueHandle ev(CreateEvent(false, false));
  EXPECT_EQ(d->RegisterHandle(ev.get(), 0), E_FAIL) << "a stop empties the table and ends the thread";
  ASSERT_EQ(d->StartDispatching(), S_OK);
  ASSERT_EQ(d->RegisterHandle(ev.get(), 5), S_OK);
  SetEvent(ev.get());
  ASSERT_TRUE(owner.waitFor(1));
  EXPECT_EQ(d->StopDispatching(true), S_OK);
}

// The hook calls StopDispatching(true) from the worker that is running the callback. This must
// return S_OK without waiting for that worker. Afterwards the thread count and the owner's
// references both return to their baselines within about 2 s.
TEST(EventDispatcher, DestroyedFromItsOwnWorkerInsideACallback) {
  const int before = BaselineThreadCount();
  Owner owner;
  EventDispatcher* d = nullptr;
  ASSERT_EQ(EventDispatcher::Create(&owner, &d), S_OK);
  ASSERT_EQ(d->StartDispatching(), S_OK);
  UniqueHandle ev(CreateEvent(false, false));
  std::atomic<HRESULT> stopped{E_FAIL};
  owner.setHook([&](IOrinEventDispatcher* self, HANDLE) {
    stopped = self->StopDispatching(true);
    std::this_thread::sleep_for(20ms);  // the callback goes on after its dispatcher is gone
  });
  ASSERT_EQ(d->RegisterHandle(ev.get(), 0), S_OK);
  SetEvent(ev.get());
  ASSERT_TRUE(owner.waitFor(1));
  EXPECT_EQ(stopped.load(), S_OK);
  for (int i = 0; i < 200 && (ThreadCount() > before || owner.refs() != 1); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(ThreadCount(), before);
  EXPECT_EQ(owner.refs(), 1u);
}

}  // namespace
}  // namespace orin::dict
