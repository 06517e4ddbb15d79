/*
 * Tests WaitForSingleObject and WaitForMultipleObjects on events. Wait-any picks the lowest
 * signalled index and takes only that one, while wait-all takes nothing until every object is
 * ready. Manual-reset events stay set, timeouts are honoured, and bad arguments fail with the
 * listed error. MakeEvents owns the events and Raw gives the plain handle array that the wait
 * calls need, so the owning vector must outlive the raw one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/wait.h"

namespace orin {
namespace {

std::vector<UniqueHandle> MakeEvents(int count, bool manual) {
  std::vector<UniqueHandle> events;
  // All start unsignalled; manual chooses between manual-reset and auto-reset.
  for (int i = 0; i < count; ++i) events.emplace_back(CreateEvent(manual, false));
  return events;
}

std::vector<HANDLE> Raw(const std::vector<UniqueHandle>& owned) {
  std::vector<HANDLE> raw;
  for (const auto& h : owned) raw.push_back(h.get());
  return raw;
}

TEST(Wait, AnyReturnsLowestSignalledIndexAndTakesOnlyThatOne) {
  auto events = MakeEvents(3, false);
  auto raw = Raw(events);
  SetEvent(raw[2]);
  SetEvent(raw[1]);
  // Index 2 was set first, yet index 1 is reported because the lower index wins; that auto-reset
  // signal is taken, so the next call gives index 2.
  EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), false, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), false, 0), WAIT_TIMEOUT);
}

TEST(Wait, AllTakesNothingUntilEveryObjectIsSignalled) {
  auto events = MakeEvents(2, false);
  auto raw = Raw(events);
  SetEvent(raw[0]);
  // Only one of the two events is set, so the wait-all runs out its 10 ms.
  EXPECT_EQ(WaitForMultipleObjects(2, raw.data(), true, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(raw[0], 0), WAIT_OBJECT_0) << "a failed wait-all must not consume";

  SetEvent(raw[0]);
  DWORD result = 0;
  // The waiter blocks until raw[1] is set; then both auto-reset signals are taken together.
  std::thread waiter([&] { result = WaitForMultipleObjects(2, raw.data(), true, INFINITE); });
  SetEvent(raw[1]);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(raw[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(raw[1], 0), WAIT_TIMEOUT);
}

TEST(Wait, AllWithManualResetEventsLeavesThemSet) {
  auto events = MakeEvents(3, true);
  auto raw = Raw(events);
  for (HANDLE h : raw) SetEvent(h);
  EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), true, 0), WAIT_OBJECT_0);
  // A second wait-all still succeeds because manual-reset events are not consumed.
  EXPECT_EQ(WaitForMultipleObjects(3, raw.data(), true, 0), WAIT_OBJECT_0);
}

TEST(Wait, AnyWakesWhenAnotherThreadSignals) {
  auto events = MakeEvents(MAXIMUM_WAIT_OBJECTS, false);
  auto raw = Raw(events);
  DWORD result = 0;
  // Waits on all MAXIMUM_WAIT_OBJECTS handles, the largest count accepted; the last one is set, so
  // the result is WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1.
  std::thread waiter([&] { result = WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, raw.data(), false, INFINITE); });
  SetEvent(raw[MAXIMUM_WAIT_OBJECTS - 1]);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
}

TEST(Wait, TimesOutWithoutASignal) {
  UniqueHandle event(CreateEvent(false, false));
  for (DWORD timeout : {0u, 1u, 20u}) EXPECT_EQ(WaitForSingleObject(event.get(), timeout), WAIT_TIMEOUT);
}

TEST(Wait, BadArgumentsFail) {
  // One extra event, so the too-many case still has a valid array of MAXIMUM_WAIT_OBJECTS + 1
  // handles.
  auto events = MakeEvents(MAXIMUM_WAIT_OBJECTS + 1, true);
  auto raw = Raw(events);
  HANDLE closed = CreateEvent(true, true);
  CloseHandle(closed);
  const HANDLE withClosed[] = {raw[0], closed};
  const HANDLE twice[] = {raw[0], raw[0]};
  struct Case {
    const char* name;
    DWORD count;
    const HANDLE* handles;
    bool all;
    DWORD error;
  };
  const Case cases[] = {
      {"no handles", 0, raw.data(), false, EINVAL},
      {"too many handles", MAXIMUM_WAIT_OBJECTS + 1, raw.data(), false, EINVAL},
      {"null array", 2, nullptr, false, EINVAL},
      {"closed handle", 2, withClosed, false, EBADF},
      {"same handle twice in wait-all", 2, twice, true, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetEvent(raw[0]);
  // raw[0] is manual-reset, so the signal set here is seen through the first slot and stays set.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, false, 0), WAIT_OBJECT_0) << "wait-any accepts repeats";
}

}  // namespace
}  // namespace orin
