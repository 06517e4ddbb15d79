/*
 * Exercises the per-thread message queue: posting by thread id or by window, GetMessage and
 * PeekMessage with removal and filters, dispatch to a window procedure or to the thread handler,
 * the quit message, the queue size limit and MsgWaitForMultipleObjects. Most tests run inside
 * OnFreshThread, so each begins with an empty queue of its own. Tests that post across threads
 * first make the receiver call CreateMessageQueue and set an event, because posting to a thread
 * without a queue fails with ESRCH. Wherever a test checks the last error, it clears the error
 * first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/message_queue.h"
#include "orin/thread.h"
#include "orin/wait.h"
#include "orin/window.h"

namespace orin {
namespace {

// Each test runs on a fresh thread, so that it starts with an empty queue of its own.
template <class Fn>
void OnFreshThread(Fn fn) {
  std::thread(fn).join();
}

// Removes every queued message of the calling thread, with no window or range filter, and returns
// their numbers in the order taken; tests compare the result with what should be left.
std::vector<UINT> DrainMessages() {
  std::vector<UINT> seen;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) seen.push_back(msg.message);
  return seen;
}

TEST(MessageQueue, PostFromAnotherThreadThenQuit) {
  UniqueHandle ready(CreateEvent(true, false));
  DWORD receiverId = 0;
  std::vector<MSG> received;
  bool lastResult = true;
  MSG quit;
  std::thread receiver([&] {
    receiverId = GetCurrentThreadId();
    // The queue must exist before ready is set; otherwise the posts below could reach a thread
    // with no queue and fail with ESRCH.
    CreateMessageQueue();
    SetEvent(ready.get());
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) received.push_back(msg);
    // Reached only when GetMessage returns false, which it does for WM_QUIT; msg then holds the
    // quit itself.
    lastResult = false;
    quit = msg;
  });
  // The 5000 ms bound makes a receiver that never starts fail the test instead of hanging it.
  ASSERT_EQ(WaitForSingleObject(ready.get(), 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(receiverId, WM_USER + 1, 10, -10));
  EXPECT_TRUE(PostThreadMessage(receiverId, WM_USER + 2, 20, -20));
  // The quit's wParam of 5 must come through unchanged as the value read after the loop ends.
  EXPECT_TRUE(PostThreadMessage(receiverId, WM_QUIT, 5, 0));
  receiver.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, WM_USER + 1);
  EXPECT_EQ(received[0].wParam, 10u);
  // lParam keeps its sign: -10 is posted and -10 comes back.
  EXPECT_EQ(received[0].lParam, -10);
  EXPECT_EQ(received[0].hwnd, nullptr);
  EXPECT_EQ(received[1].message, WM_USER + 2);
  EXPECT_FALSE(lastResult);
  EXPECT_EQ(quit.message, WM_QUIT);
  EXPECT_EQ(quit.wParam, 5u);

  SetLastError(0);
  // After join, the receiver's queue has ended along with the thread, so the post gets the same
  // ESRCH as a thread that never made a queue.
  EXPECT_FALSE(PostThreadMessage(receiverId, WM_USER, 0, 0)) << "the thread has ended";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ESRCH));
}

TEST(MessageQueue, PostingToAThreadWithoutQueueFails) {
  UniqueHandle go(CreateEvent(true, false));
  DWORD id = 0;
  // The thread blocks on go and never calls CreateMessageQueue, so it exists but has no queue.
  UniqueHandle thread(CreateThread([&]() -> DWORD { return WaitForSingleObject(go.get(), INFINITE); }, &id));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ESRCH));
  // Thread id 0 is refused as well.
  EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
  // Setting go lets the thread return, so its handle can be waited on and then closed.
  SetEvent(go.get());
  WaitForSingleObject(thread.get(), 5000);
}

TEST(MessageQueue, QuitComesAfterEverythingPostedAndEndsGetMessage) {
  OnFreshThread([] {
    const DWORD self = GetCurrentThreadId();
    CreateMessageQueue();
    PostThreadMessage(self, WM_USER + 1, 0, 0);
    // The test expects the quit to be held back until every posted message has been taken,
    // including WM_USER + 2, which is posted after it.
    PostQuitMessage(7);
    PostThreadMessage(self, WM_USER + 2, 0, 0);
    MSG msg;
    EXPECT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 2);
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit is delivered once";
  });
}

TEST(MessageQueue, PeekHonoursRemoveFlagAndFilters) {
  OnFreshThread([] {
    const DWORD self = GetCurrentThreadId();
    // The test posts to self without calling CreateMessageQueue, relying on this window to give
    // the thread a queue.
    HWND window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_TRUE(window);
    PostThreadMessage(self, WM_USER + 1, 1, 0);
    PostMessage(window, WM_USER + 2, 2, 0);
    PostThreadMessage(self, WM_USER + 3, 3, 0);

    MSG msg;
    // PM_NOREMOVE leaves the oldest message, WM_USER + 1, in the queue; it is drained at the end.
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 3, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3) << "range filter skips older messages";
    // A window filter matches only messages posted to that window, so it skips the thread message
    // queued ahead of it.
    EXPECT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_FALSE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    // Of the three posts, only WM_USER + 1 remains after the two removals.
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_USER + 1});
    DestroyWindow(window);
  });
}

TEST(MessageQueue, DispatchReachesWindowProcedureOrThreadHandler) {
  OnFreshThread([] {
    std::vector<std::pair<HWND, UINT>> calls;
    HWND window = CreateMessageWindow([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      calls.emplace_back(hwnd, message);
      // Returns wParam + lParam so the dispatch result shows it came from this procedure: 40 + 2
      // gives 42.
      return static_cast<LRESULT>(wParam) + lParam;
    });
    // Messages with no window go to this handler on dispatch; its result of -1 tells it apart from
    // the window's.
    SetThreadMessageHandler([&](const MSG& msg) -> LRESULT {
      calls.emplace_back(nullptr, msg.message);
      return -1;
    });
    EXPECT_EQ(GetWindowThreadId(window), GetCurrentThreadId());

    // Posted from another thread, received and dispatched here.
    std::thread([&] {
      EXPECT_TRUE(PostMessage(window, WM_USER + 1, 40, 2));
      EXPECT_TRUE(PostThreadMessage(GetWindowThreadId(window), WM_USER + 2, 0, 0));
    }).join();
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(DispatchMessage(&msg), 42);
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(DispatchMessage(&msg), -1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(window, WM_USER + 1));
    EXPECT_EQ(calls[1], std::make_pair(HWND{}, WM_USER + 2));

    // A message still queued for a destroyed window reaches nobody; new posts fail.
    PostMessage(window, WM_USER + 3, 0, 0);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, WM_USER + 4, 0, 0));
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    // The queued WM_USER + 3 is still taken, but its window is gone, so dispatch returns 0 and
    // calls stays at two entries.
    EXPECT_EQ(DispatchMessage(&msg), 0);
    EXPECT_EQ(calls.size(), 2u);
    // The handler captures calls by reference, so it is cleared before calls goes out of scope.
    SetThreadMessageHandler(nullptr);
  });
}

TEST(MessageQueue, FullQueueRefusesPosts) {
  OnFreshThread([] {
    const DWORD self = GetCurrentThreadId();
    CreateMessageQueue();
    // Exactly kMessageQueueLimit posts must fit; ASSERT stops the test at the first one that is
    // refused.
    for (size_t i = 0; i < kMessageQueueLimit; ++i) ASSERT_TRUE(PostThreadMessage(self, WM_USER, i, 0));
    SetLastError(0);
    // One post past the limit is refused with EAGAIN and nothing already queued is dropped, as the
    // drain count below shows.
    EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EAGAIN));
    EXPECT_EQ(DrainMessages().size(), kMessageQueueLimit);
  });
}

TEST(MsgWait, ReportsInputAfterHandles) {
  OnFreshThread([] {
    UniqueHandle event(CreateEvent(true, false));
    HANDLE h = event.get();
    // With no handle signalled and nothing queued, a zero timeout gives WAIT_TIMEOUT.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);

    const DWORD self = GetCurrentThreadId();
    std::thread([&] { PostThreadMessage(self, WM_USER, 0, 0); }).join();
    // Input is reported as WAIT_OBJECT_0 plus the handle count, here plus 1 for a single handle.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1)
        << "a message not yet taken is still input";
    // A mask of 0 asks for no kind of input, so the queued message is not reported.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, 0, 0), WAIT_TIMEOUT) << "mask without posted messages";
    // With no handles, input is reported as WAIT_OBJECT_0 plus 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    SetEvent(h);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "handles come first";
    DrainMessages();
    ResetEvent(h);
    // After the drain and the reset, the 10 ms wait finds neither a signal nor input.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, false, 10, QS_ALLINPUT), WAIT_TIMEOUT);
  });
}

TEST(MsgWait, WakesForAMessagePostedWhileWaiting) {
  UniqueHandle ready(CreateEvent(true, false));
  DWORD waiterId = 0;
  DWORD result = 0;
  std::thread waiter([&] {
    waiterId = GetCurrentThreadId();
    CreateMessageQueue();
    SetEvent(ready.get());
    // Nothing is queued when the wait starts, so it can only end when the post arrives; with zero
    // handles that is reported as WAIT_OBJECT_0.
    result = MsgWaitForMultipleObjects(0, nullptr, false, INFINITE, QS_ALLINPUT);
  });
  ASSERT_EQ(WaitForSingleObject(ready.get(), 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(waiterId, WM_USER, 0, 0));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(MsgWait, RefusesWaitAllAndTooManyHandles) {
  UniqueHandle event(CreateEvent(true, true));
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS, event.get());
  SetLastError(0);
  // Wait-all is refused with EINVAL, even with a single handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, many.data(), true, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  // MsgWait accepts at most MAXIMUM_WAIT_OBJECTS - 1 handles: the full count fails, one fewer
  // succeeds, and the repeated, already set manual-reset event gives index 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), false, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS - 1, many.data(), false, 0, QS_ALLINPUT), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace orin
