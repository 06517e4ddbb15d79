/*
 * Waits on handles while still pumping the calling thread's posted messages, so a thread with
 * windows keeps dispatching while it blocks. Both waits loop on MsgWaitForMultipleObjects with
 * QS_ALLINPUT. When the queue wakes PumpingWait, it drains every pending message; the timed form
 * takes one message per wake. A QuitKeeper holds back any WM_QUIT and posts it again when the
 * function returns.
 */
#include "orin/pumping_wait.h"

#include <chrono>
#include <optional>
#include "orin/last_error.h"
#include "orin/message_queue.h"
#include "orin/wait.h"

namespace orin {
namespace {

// A WM_QUIT taken while waiting belongs to the thread's own loop: it is posted again when the
// wait returns instead of being dropped, as a plain dispatch loop would do.
class QuitKeeper {
 public:
  ~QuitKeeper() {
    if (exitCode_) PostQuitMessage(*exitCode_);
  }
  void keep(const MSG& msg) { exitCode_ = static_cast<int>(msg.wParam); }

 private:
  std::optional<int> exitCode_;
};

// True for a handle that was signalled or abandoned. For example, with count 1, WAIT_OBJECT_0 and
// WAIT_ABANDONED_0 end the wait, while WAIT_OBJECT_0 + 1 means queued input.
bool EndsWait(DWORD result, DWORD count) {
  return result < WAIT_OBJECT_0 + count || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count);
}

}  // namespace

DWORD PumpingWait(HANDLE event) {
  QuitKeeper quit;
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(1, &event, false, INFINITE, QS_ALLINPUT);
    if (EndsWait(result, 1)) return result;
    // Any other result, such as WAIT_FAILED or a timeout, ends the wait as a failure.
    if (result != WAIT_OBJECT_0 + 1) return WAIT_FAILED;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit.keep(msg);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      // The event is tested after each dispatch, since a handler may have signalled it; any
      // remaining messages then stay queued.
      result = WaitForSingleObject(event, 0);
      if (EndsWait(result, 1)) return result;
      if (result == WAIT_FAILED) return WAIT_FAILED;
    }
  }
}

DWORD PumpingWaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD flags) {
  using Clock = std::chrono::steady_clock;
  const bool infinite = timeoutMs == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  QuitKeeper quit;
  for (;;) {
    DWORD left = INFINITE;
    if (!infinite) {
      // Rounded up, so 0.3 ms left becomes 1 ms rather than a zero timeout that would return at
      // once.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<DWORD>(ms) : 0;
    }
    DWORD result = MsgWaitForMultipleObjects(count, handles, false, left, QS_ALLINPUT);
    if (EndsWait(result, count) || result == WAIT_TIMEOUT || result == WAIT_FAILED) return result;
    if (result != WAIT_OBJECT_0 + count) {
      SetLastError(EINVAL);
      return WAIT_FAILED;
    }
    // Messages that keep coming do not stretch the time limit.
    if (!infinite && Clock::now() >= deadline) return WAIT_TIMEOUT;
    MSG msg;
    // A wake with no message to take loops back and waits again with the time recomputed.
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) {
      quit.keep(msg);
      // With PUMP_END_ON_QUIT the caller hears of the quit at once, and the keeper still posts it
      // again on return.
      if (flags & PUMP_END_ON_QUIT) return WAIT_QUIT_MESSAGE;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

}  // namespace orin
