/*
 * Checks mutex objects. Ownership is recursive and needs one release per acquisition, and a
 * release by a non-owner fails with EPERM. When the owning thread ends, the mutex is abandoned.
 * Wait-all takes a mutex and an event together or takes neither. WaitFromOtherThread tests whether
 * some other thread could take the mutex right now.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/mutex.h"
#include "orin/thread.h"
#include "orin/wait.h"

namespace orin {
namespace {

// Runs the wait on a short-lived thread and joins it. On success it releases at once by default,
// so the probe leaves ownership as it found it; a thread that ended still holding the mutex would
// abandon it.
DWORD WaitFromOtherThread(HANDLE h, DWORD timeout, bool releaseAfter = true) {
  DWORD result = 0;
  std::thread([&] {
    result = WaitForSingleObject(h, timeout);
    if (releaseAfter && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0)) ReleaseMutex(h);
  }).join();
  return result;
}

TEST(Mutex, OwnerMayEnterAgainAndMustReleaseAsOften) {
  // CreateMutex(true) makes the calling thread the owner at depth one; the wait below adds a
  // second level.
  UniqueHandle mutex(CreateMutex(true));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_TIMEOUT) << "one level is still held";
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_OBJECT_0);
  SetLastError(0);
  // Both levels have been released, so a further release finds this thread is not the owner and
  // fails with EPERM.
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EPERM));
}

TEST(Mutex, WaiterGetsItWhenTheOwnerReleases) {
  UniqueHandle mutex(CreateMutex(false));
  UniqueHandle owned(CreateEvent(true, false));
  UniqueHandle release(CreateEvent(true, false));
  std::thread owner([&] {
    WaitForSingleObject(mutex.get(), INFINITE);
    SetEvent(owned.get());
    WaitForSingleObject(release.get(), INFINITE);
    ReleaseMutex(mutex.get());
  });
  ASSERT_EQ(WaitForSingleObject(owned.get(), 5000), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex.get())) << "not the owner";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EPERM));
  SetEvent(release.get());
  // This blocks until the owner thread, woken by release, lets go of the mutex.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 5000), WAIT_OBJECT_0);
  owner.join();
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutex, OwnerEndingAbandonsIt) {
  UniqueHandle mutex(CreateMutex(false));
  UniqueHandle thread(CreateThread([&]() -> DWORD {
    WaitForSingleObject(mutex.get(), INFINITE);
    // The thread takes the mutex twice and returns without releasing it, leaving it abandoned.
    WaitForSingleObject(mutex.get(), INFINITE);
    return 0;
  }));
  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
  UniqueHandle unset(CreateEvent(true, false));
  const HANDLE handles[] = {unset.get(), mutex.get()};
  // The unset event at index 0 is not signalled, so the abandoned mutex at index 1 is reported as
  // WAIT_ABANDONED_0 + 1, and this thread takes it over.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0) << "now owned by this thread";
  // Two releases free it, one for the abandoned take and one for the wait above; the old owner's
  // two levels are not carried over.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_OBJECT_0);
}

TEST(Mutex, WaitAllTakesMutexAndEventTogether) {
  UniqueHandle mutex(CreateMutex(false));
  UniqueHandle event(CreateEvent(false, false));
  const HANDLE both[] = {mutex.get(), event.get()};
  // Only the mutex is free, so the wait-all times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_OBJECT_0) << "the failed wait-all took nothing";
  SetEvent(event.get());
  // With both ready, the wait gives the mutex to this thread and consumes the auto-reset event.
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitFromOtherThread(mutex.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

}  // namespace
}  // namespace orin
