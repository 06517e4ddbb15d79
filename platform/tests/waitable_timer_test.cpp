/*
 * Tests waitable timers. Due times are in 100 ns units: a negative value counts ahead from now and
 * a positive one is an absolute system time. An optional period makes the timer expire again. A
 * timer is made either manual-reset, as a notification timer, or auto-reset, as a synchronization
 * timer. The tests check when a timer becomes signalled, what setting it again and cancelling do
 * to that state, how many waiters one expiry releases, that extreme due times are accepted and
 * that a negative period is refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include "orin/handle.h"
#include "orin/last_error.h"
#include "orin/system_time.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"

namespace orin {
namespace {

constexpr int64_t kMs = 10'000;  // 100 ns units per millisecond
// One hour in 100 ns units: 3,600,000 ms times 10,000 gives 36,000,000,000.
constexpr int64_t kHour = 3'600'000 * kMs;
constexpr DWORD kLongEnough = 5000;  // only reached when something is broken

TEST(WaitableTimer, BecomesDueAtRelativeAndAbsoluteTimes) {
  struct Case {
    const char* name;
    bool absolute;
    int64_t offset;  // from now, in 100 ns units
    DWORD expected;
    DWORD timeout;
  };
  // The one-hour cases use a timeout of 0, because they only check that the timer is not yet
  // signalled.
  const Case cases[] = {
      {"relative 10 ms", false, 10 * kMs, WAIT_OBJECT_0, kLongEnough},
      {"relative zero is due at once", false, 0, WAIT_OBJECT_0, kLongEnough},
      {"relative one hour", false, kHour, WAIT_TIMEOUT, 0},
      {"absolute 10 ms ahead", true, 10 * kMs, WAIT_OBJECT_0, kLongEnough},
      {"absolute in the past is due at once", true, -kHour, WAIT_OBJECT_0, kLongEnough},
      {"absolute one hour ahead", true, kHour, WAIT_TIMEOUT, 0},
  };
  for (bool manual : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (manual ? ", manual reset" : ", synchronization"));
      UniqueHandle timer(CreateWaitableTimer(manual));
      ASSERT_TRUE(timer);
      EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT) << "a new timer is not signalled";
      // A relative offset is passed negated, so 10 ms becomes -100,000; an absolute one is added
      // to the current system time.
      int64_t due = c.absolute ? GetSystemTimeAsFileTime() + c.offset : -c.offset;
      ASSERT_TRUE(SetWaitableTimer(timer.get(), due));
      EXPECT_EQ(WaitForSingleObject(timer.get(), c.timeout), c.expected);
      if (c.expected == WAIT_OBJECT_0) {
        // A notification timer stays signalled; a synchronization timer was taken by the wait.
        EXPECT_EQ(WaitForSingleObject(timer.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
      }
    }
  }
}

TEST(WaitableTimer, SettingAgainMakesItNonSignalled) {
  UniqueHandle timer(CreateWaitableTimer(true));
  ASSERT_TRUE(SetWaitableTimer(timer.get(), 0));
  ASSERT_EQ(WaitForSingleObject(timer.get(), kLongEnough), WAIT_OBJECT_0);
  // Re-arming an already signalled notification timer clears its signal until the new due time, an
  // hour away.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), -kHour));
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT);
}

TEST(WaitableTimer, PeriodicTimerFiresAgainUntilCancelled) {
  UniqueHandle timer(CreateWaitableTimer(false));
  // First due 5 ms from now and then repeating with period 5; each auto-reset expiry is taken by
  // one wait.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), -5 * kMs, 5));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(timer.get(), kLongEnough), WAIT_OBJECT_0) << "period " << i;
  ASSERT_TRUE(CancelWaitableTimer(timer.get()));
  WaitForSingleObject(timer.get(), 0);  // an expiry just before the cancel may still be pending
  // With the timer cancelled, 30 ms pass with no further expiry.
  EXPECT_EQ(WaitForSingleObject(timer.get(), 30), WAIT_TIMEOUT);
}

TEST(WaitableTimer, CancelKeepsTheSignalledState) {
  UniqueHandle timer(CreateWaitableTimer(true));
  ASSERT_TRUE(SetWaitableTimer(timer.get(), 0));
  ASSERT_EQ(WaitForSingleObject(timer.get(), kLongEnough), WAIT_OBJECT_0);
  ASSERT_TRUE(CancelWaitableTimer(timer.get()));
  // Cancel stops the timer but leaves the signal it already had.
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);

  UniqueHandle pending(CreateWaitableTimer(true));
  ASSERT_TRUE(SetWaitableTimer(pending.get(), -kHour));
  ASSERT_TRUE(CancelWaitableTimer(pending.get()));
  // Cancelled before its due time, the timer never becomes signalled.
  EXPECT_EQ(WaitForSingleObject(pending.get(), 0), WAIT_TIMEOUT);
}

TEST(WaitableTimer, SynchronizationTimerReleasesOneWaiterPerExpiry) {
  UniqueHandle timer(CreateWaitableTimer(false));
  // copy refers to the same timer object, so one expiry shows in both slots.
  UniqueHandle copy(DuplicateHandle(timer.get()));
  ASSERT_TRUE(SetWaitableTimer(timer.get(), 0));
  const HANDLE both[] = {timer.get(), copy.get()};
  // The single expiry is reported through index 0, the lower one, and is taken by that wait, so
  // the second wait sees nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, kLongEnough), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);
}

TEST(WaitableTimer, FarFutureDueTimesAreAccepted) {
  UniqueHandle timer(CreateWaitableTimer(true));
  // INT64_MIN and -INT64_MAX are huge relative delays, and INT64_MAX is a far absolute time; each
  // is accepted and leaves the timer unsignalled.
  for (int64_t due : {INT64_MIN, INT64_MAX, -INT64_MAX}) {
    SCOPED_TRACE(due);
    EXPECT_TRUE(SetWaitableTimer(timer.get(), due));
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT);
  }
}

TEST(WaitableTimer, NegativePeriodIsRefused) {
  UniqueHandle timer(CreateWaitableTimer(false));
  SetLastError(0);
  // The due time is valid, so the refusal and EINVAL come from the period of -1.
  EXPECT_FALSE(SetWaitableTimer(timer.get(), -kMs, -1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

}  // namespace
}  // namespace orin
