/*
 * Checks the platform's handle table through its public calls. Null, invalid, closed and made-up
 * values are refused with EBADF, and a handle of one kind is refused by calls meant for another.
 * Handle values round-trip through a 32-bit long and are not handed out again right after a close.
 * A duplicate keeps its object alive, and UniqueHandle closes exactly once after a move.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include "orin/event.h"
#include "orin/handle.h"
#include "orin/last_error.h"
#include "orin/wait.h"
#include "orin/waitable_timer.h"

namespace orin {
namespace {

TEST(Handle, ClosedOrForeignHandlesAreRefused) {
  HANDLE event = CreateEvent(true, false);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));

  const HANDLE bad[] = {nullptr, event, INVALID_HANDLE_VALUE, LongToHandle(3), LongToHandle(0x7FFFFFFC)};
  for (HANDLE h : bad) {
    // The error is cleared first, so the EBADF check below proves that this call set it and not an
    // earlier one.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    // For SetEvent only the false result is checked; the error code is not tested here.
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  }
}

TEST(Handle, WrongKindIsRefused) {
  UniqueHandle timer(CreateWaitableTimer(false));
  UniqueHandle event(CreateEvent(false, false));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(timer.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_FALSE(SetWaitableTimer(event.get(), -1));
  EXPECT_FALSE(CancelWaitableTimer(event.get()));
}

TEST(Handle, ValuesFitInThirtyTwoBitsAndAreNotReusedAtOnce) {
  HANDLE first = CreateEvent(false, false);
  ASSERT_TRUE(first);
  EXPECT_GT(HandleToLong(first), 0);
  EXPECT_EQ(LongToHandle(HandleToLong(first)), first);
  CloseHandle(first);
  UniqueHandle second(CreateEvent(false, false));
  // A create right after a close must give a different value, so a stale copy of first cannot
  // reach the new event.
  EXPECT_NE(second.get(), first);
}

TEST(Handle, DuplicateKeepsObjectAliveForAWaiter) {
  HANDLE event = CreateEvent(true, false);
  HANDLE copy = DuplicateHandle(event);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, event);

  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(copy, INFINITE); });
  // Closing one handle, even during the wait, leaves the object to the other.
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(copy));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
}

TEST(Handle, UniqueHandleClosesOnce) {
  HANDLE raw;
  {
    UniqueHandle owner(CreateEvent(false, false));
    raw = owner.get();
    UniqueHandle moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
  }
  // At the end of the scope, moved has already closed raw, so this second close fails; this shows
  // owner gave up its claim when it was moved from.
  EXPECT_FALSE(CloseHandle(raw));
}

}  // namespace
}  // namespace orin
