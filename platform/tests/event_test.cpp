/*
 * Tests events through the wait functions. An auto-reset event wakes exactly one of several
 * waiters and is consumed, while a manual-reset one wakes all of them and stays set. A table
 * checks the state after creation, set and reset. EventWaiters runs threads that each wait on the
 * event or on a shared manual-reset stop event. It counts the wakes that came through the event
 * and posts each one to a semaphore, so a test can wait for wakes with a time limit and then
 * release everyone through stop.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>
#include "orin/event.h"
#include "orin/thread.h"
#include "orin/wait.h"

namespace orin {
namespace {

// Starts waiters that wait for `event` or a stop event; reports what each returned.
class EventWaiters {
 public:
  EventWaiters(HANDLE event, int count) : stop_(CreateEvent(true, false)) {
    results_.resize(count);
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, event, i] {
        // The event comes first, so WAIT_OBJECT_0 means woken by it and WAIT_OBJECT_0 + 1 means
        // woken by stop.
        const HANDLE handles[] = {event, stop_.get()};
        results_[i] = WaitForMultipleObjects(2, handles, false, INFINITE);
        if (results_[i] == WAIT_OBJECT_0) {
          ++wokenByEvent_;
          woke_.release();
        }
      });
    }
  }
  ~EventWaiters() { stopAndJoin(); }

  // Waits until n waiters have come back through the event.
  bool waitForWakes(int n) {
    for (int i = 0; i < n; ++i)
      if (!woke_.try_acquire_for(std::chrono::seconds(5))) return false;
    return true;
  }
  void stopAndJoin() {
    // The manual-reset stop event stays set, so it frees every remaining waiter, including one
    // that has not started waiting yet.
    SetEvent(stop_.get());
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  int wokenByEvent() const { return wokenByEvent_; }

 private:
  UniqueHandle stop_;
  std::counting_semaphore<> woke_{0};
  std::vector<DWORD> results_;
  std::atomic<int> wokenByEvent_{0};
  std::vector<std::thread> threads_;
};

TEST(Event, AutoResetWakesExactlyOneWaiter) {
  UniqueHandle event(CreateEvent(false, false));
  EventWaiters waiters(event.get(), 2);
  Sleep(20);  // let both block; the outcome does not depend on it
  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(waiters.waitForWakes(1));
  Sleep(20);  // a faulty second wake-up would show here
  // Joining every thread before reading the count makes wokenByEvent final.
  waiters.stopAndJoin();
  EXPECT_EQ(waiters.wokenByEvent(), 1);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "the signal was consumed";
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet) {
  UniqueHandle event(CreateEvent(true, false));
  EventWaiters waiters(event.get(), 3);
  Sleep(20);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_TRUE(waiters.waitForWakes(3));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  waiters.stopAndJoin();
  EXPECT_EQ(waiters.wokenByEvent(), 3);
}

TEST(Event, StatesAfterSetResetAndWait) {
  struct Case {
    bool manual;
    bool initial;
    bool setBefore;
    bool resetBefore;
    DWORD first;
    DWORD second;
  };
  // The fourth case, for example, is an initially set auto-reset event that is then reset, so both
  // waits time out. An auto-reset event that was set gives one WAIT_OBJECT_0, because the first
  // zero-timeout wait consumes the signal.
  const Case cases[] = {
      {false, false, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, false, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {false, false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {false, true, false, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {true, true, false, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {true, false, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {true, true, true, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial << " set " << c.setBefore
                                    << " reset " << c.resetBefore);
    UniqueHandle event(CreateEvent(c.manual, c.initial));
    if (c.setBefore) {
      EXPECT_TRUE(SetEvent(event.get()));
      EXPECT_TRUE(SetEvent(event.get()));  // setting twice is still one signal
    }
    if (c.resetBefore) {
      EXPECT_TRUE(ResetEvent(event.get()));
    }
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first);
    // The second wait shows whether the first one consumed the signal.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second);
  }
}

}  // namespace
}  // namespace orin
