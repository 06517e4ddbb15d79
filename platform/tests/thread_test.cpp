/*
 * Checks thread creation and thread state. A thread's handle becomes signalled when its function
 * returns and keeps the exit code, and thread ids are nonzero and distinct. An unknown priority
 * and an empty function are refused with EINVAL. The message queue must still work from
 * thread_local destructors that run after the platform's own per-thread state is made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include "orin/event.h"
#include "orin/message_queue.h"
#include "orin/last_error.h"
#include "orin/thread.h"
#include "orin/wait.h"

namespace orin {
namespace {

TEST(Thread, HandleIsSignalledWhenTheFunctionReturns) {
  UniqueHandle go(CreateEvent(true, false));
  DWORD seenId = 0;
  DWORD id = 0;
  // The thread blocks on go, so its state can be read while it is still running.
  UniqueHandle thread(CreateThread(
      [&]() -> DWORD {
        seenId = GetCurrentThreadId();
        WaitForSingleObject(go.get(), INFINITE);
        return 42;
      },
      &id));
  ASSERT_TRUE(thread);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread.get()), id);

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  // Until the function returns, the exit code reads as STILL_ACTIVE.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);

  SetEvent(go.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_EQ(seenId, id);
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
}

TEST(Thread, IdsAreDistinctAndStable) {
  DWORD a = GetCurrentThreadId();
  EXPECT_NE(a, 0u);
  EXPECT_EQ(GetCurrentThreadId(), a);
  DWORD other = 0;
  UniqueHandle thread(CreateThread([&]() -> DWORD { return 0; }, &other));
  WaitForSingleObject(thread.get(), 5000);
  EXPECT_NE(other, a);
}

TEST(Thread, PriorityLoweringWorksAndUnknownValuesAreRefused) {
  UniqueHandle go(CreateEvent(true, false));
  UniqueHandle thread(CreateThread([&]() -> DWORD { return WaitForSingleObject(go.get(), INFINITE); }));
  EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_BELOW_NORMAL);
  SetLastError(0);
  // 7 is not among the accepted priority values, so the call is refused with EINVAL.
  EXPECT_FALSE(SetThreadPriority(thread.get(), 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  SetEvent(go.get());
  WaitForSingleObject(thread.get(), 5000);
}

TEST(Thread, EmptyFunctionIsRefused) {
  DWORD id = 1;
  // A default ThreadFunction is empty: the call returns null, sets id, which starts at 1, to 0,
  // and sets EINVAL.
  EXPECT_EQ(CreateThread(ThreadFunction(), &id), nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

// An object of the thread that outlives the platform's own thread state, as thread_local
// objects made before the thread's first platform call do.
std::atomic<bool> g_lateQueueWorked{false};

// Its destructor posts to the ending thread's own queue and peeks it, records success in
// g_lateQueueWorked, and then sets the event.
struct LateUser {
  HANDLE event = nullptr;
  ~LateUser() {
    // Threads that never set event, such as the test runner's, skip the check.
    if (!event) return;
    bool posted = PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    MSG msg;
    g_lateQueueWorked = posted && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_USER;
    SetEvent(event);
  }
};

// Each thread has its own instance; it is made on first use in that thread, here before
// CreateMessageQueue.
thread_local LateUser t_late;

TEST(Thread, PlatformStaysUsableWhileAThreadEnds) {
  UniqueHandle event(CreateEvent(false, false));
  std::thread([&] {
    t_late.event = event.get();
    CreateMessageQueue();  // the platform's state is made after t_late
  }).join();
  // The event is auto-reset and was set during thread exit, so a zero-timeout wait succeeds once
  // join has returned.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(g_lateQueueWorked) << "the queue lasts until the thread's own objects are gone";
}

}  // namespace
}  // namespace orin
