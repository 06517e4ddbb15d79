/*
 * Tests PumpingWait and PumpingWaitForMultipleObjects, which wait on handles while dispatching the
 * calling thread's messages. Each test runs on a fresh thread that owns a PumpFixture window. The
 * window's procedure records each message number and can set the fixture's auto-reset event, so a
 * test can end the wait from inside a dispatched message. The tests expect a set handle to end the
 * wait before any dispatch, the handles to be tested again after each message, a quit taken while
 * pumping to be kept for the thread's own loop, and a failure or timeout to end the wait.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include "orin/event.h"
#include "orin/message_queue.h"
#include "orin/pumping_wait.h"
#include "orin/thread.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"
#include "orin/window.h"

namespace orin {
namespace {

// A fresh thread with a window whose procedure records the messages and sets the event on
// the message number given.
class PumpFixture {
 public:
  // setOn defaults to 0, which no test posts, so in that case the procedure only records. The
  // event is auto-reset.
  explicit PumpFixture(UINT setOn = 0) : event_(CreateEvent(false, false)), setOn_(setOn) {
    // The procedure captures this; it stays valid because the destructor body destroys the window
    // before the members are destroyed.
    window_ = CreateMessageWindow([this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
      seen_.push_back(message);
      if (message == setOn_) SetEvent(event_.get());
      return 0;
    });
  }
  ~PumpFixture() { DestroyWindow(window_); }

  HANDLE event() const { return event_.get(); }
  HWND window() const { return window_; }
  const std::vector<UINT>& seen() const { return seen_; }
  // Posts to the window, not to the thread, so the message reaches the procedure when dispatched.
  void post(UINT message) { PostMessage(window_, message, 0, 0); }

 private:
  UniqueHandle event_;
  UINT setOn_;
  HWND window_ = nullptr;
  std::vector<UINT> seen_;
};

// Each test gets a thread with an empty queue of its own.
template <class Fn>
void OnFreshThread(Fn fn) {
  std::thread(fn).join();
}

TEST(PumpingWait, EndsAtOnceWhenTheEventIsAlreadySet) {
  OnFreshThread([] {
    PumpFixture f;
    f.post(WM_USER + 1);
    SetEvent(f.event());
    EXPECT_EQ(PumpingWait(f.event()), WAIT_OBJECT_0);
    EXPECT_TRUE(f.seen().empty()) << "nothing is dispatched when the event is already set";
    MSG msg;
    // The posted message was left in the queue and can still be taken.
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  });
}

TEST(PumpingWait, DispatchesQueuedMessagesAndTestsTheEventAfterEach) {
  OnFreshThread([] {
    PumpFixture f(WM_USER + 2);
    f.post(WM_USER + 1);
    f.post(WM_USER + 2);  // its procedure sets the event
    f.post(WM_USER + 3);
    EXPECT_EQ(PumpingWait(f.event()), WAIT_OBJECT_0);
    // WM_USER + 3 is not dispatched, because the event is tested after WM_USER + 2 sets it.
    EXPECT_EQ(f.seen(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(WaitForSingleObject(f.event(), 0), WAIT_TIMEOUT) << "the wait took the auto-reset signal";
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3);
  });
}

TEST(PumpingWait, ServesMessagesFromOtherThreadsUntilOneEndsTheWait) {
  OnFreshThread([] {
    PumpFixture f(WM_USER + 9);
    std::thread sender([&] {
      for (UINT m = WM_USER + 1; m <= WM_USER + 3; ++m) PostMessage(f.window(), m, 0, 0);
      PostMessage(f.window(), WM_USER + 9, 0, 0);
    });
    EXPECT_EQ(PumpingWait(f.event()), WAIT_OBJECT_0);
    sender.join();
    // The sender's messages are dispatched in posting order, and the wait ends with WM_USER + 9,
    // whose procedure sets the event.
    EXPECT_EQ(f.seen(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 9}));
  });
}

TEST(PumpingWait, EndsWhenAnotherThreadSetsTheEvent) {
  OnFreshThread([] {
    PumpFixture f;
    // A manual-reset event unrelated to the window; only the setter thread can end the wait.
    UniqueHandle event(CreateEvent(true, false));
    std::thread setter([&] { SetEvent(event.get()); });
    EXPECT_EQ(PumpingWait(event.get()), WAIT_OBJECT_0);
    setter.join();
  });
}

TEST(PumpingWait, KeepsAQuitTakenWhileWaiting) {
  OnFreshThread([] {
    PumpFixture f(WM_USER + 1);
    // The quit is queued before the window message, so the pump meets it first and must keep it.
    PostThreadMessage(GetCurrentThreadId(), WM_QUIT, 3, 0);
    f.post(WM_USER + 1);
    EXPECT_EQ(PumpingWait(f.event()), WAIT_OBJECT_0);
    MSG msg;
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0)) << "the thread's own loop still sees the quit";
    // A wParam of 3 shows this is the same quit that was posted, not a new one.
    EXPECT_EQ(msg.wParam, 3u);
  });
}

TEST(PumpingWait, FailureEndsTheWait) {
  OnFreshThread([] {
    HANDLE closed = CreateEvent(true, false);
    CloseHandle(closed);
    // A closed handle makes the wait fail at once instead of pumping forever.
    EXPECT_EQ(PumpingWait(closed), WAIT_FAILED);
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &closed, INFINITE), WAIT_FAILED);
  });
}

TEST(PumpingWaitForMultiple, ReportsWhichHandleEndedIt) {
  OnFreshThread([] {
    PumpFixture f;
    UniqueHandle timer(CreateWaitableTimer(false));
    const HANDLE handles[] = {f.event(), timer.get()};
    f.post(WM_USER + 1);
    // A due time of 0 makes the timer due at once; the fixture event is never set, so the timer at
    // index 1 ends the wait.
    SetWaitableTimer(timer.get(), 0);
    EXPECT_EQ(PumpingWaitForMultipleObjects(2, handles, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(f.event());
    // The auto-reset timer was taken by the previous wait, so now only the event is set.
    EXPECT_EQ(PumpingWaitForMultipleObjects(2, handles, INFINITE), WAIT_OBJECT_0);
  });
}

TEST(PumpingWaitForMultiple, TimesOutAfterServingMessages) {
  OnFreshThread([] {
    PumpFixture f;
    HANDLE event = f.event();
    f.post(WM_USER + 1);
    f.post(WM_USER + 2);
    // Both messages are dispatched, and then the 20 ms run out with the event never set.
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &event, 20), WAIT_TIMEOUT);
    EXPECT_EQ(f.seen(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    // A zero timeout with an empty queue times out at once.
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &event, 0), WAIT_TIMEOUT);
  });
}

TEST(PumpingWaitForMultiple, QuitEndsTheWaitOnlyWhenAskedAndIsKept) {
  OnFreshThread([] {
    PumpFixture f;
    HANDLE event = f.event();
    PostQuitMessage(4);
    // Without PUMP_END_ON_QUIT the quit does not end the wait; the 10 ms timeout does.
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &event, 10), WAIT_TIMEOUT);
    // With the flag, the quit ends the wait as WAIT_QUIT_MESSAGE and is still left for the
    // GetMessage below, with wParam 4.
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &event, INFINITE, PUMP_END_ON_QUIT), WAIT_QUIT_MESSAGE);
    MSG msg;
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 4u);
  });
}

TEST(PumpingWaitForMultiple, WaitsForAThreadToEnd) {
  OnFreshThread([] {
    PumpFixture f;
    UniqueHandle thread(CreateThread([]() -> DWORD { return 0; }));
    HANDLE h = thread.get();
    // A thread handle becomes signalled when its function returns, so it ends the wait.
    EXPECT_EQ(PumpingWaitForMultipleObjects(1, &h, INFINITE), WAIT_OBJECT_0);
  });
}

}  // namespace
}  // namespace orin
