#pragma once
// Message-pumping waits: a thread waits for kernel objects while it keeps serving the messages
// posted to it (window messages and, through its handler, thread messages), so that the call
// that will end the wait can still reach a single-threaded caller.
//
// PumpingWait serves the buffer and picture resize (waiting for the no-locks event) and
// WaitForNextNotify: one event, no time limit. PumpingWaitForMultipleObjects adds a time limit,
// several handles and an optional end on WM_QUIT, for WaitForStartOrStop (start/stop event,
// 60 s), EnterCS (deadline timer with 20 ms steps on the server; reply event or deadline timer
// on a client) and the event dispatcher (ready event ended by a quit message, dispatcher lock,
// thread end, request done event).
//
// A WM_QUIT taken from the queue during a wait is not lost: it is posted again when the wait
// returns, so the thread's own message loop still ends.
#include "orin/export.h"
#include "orin/handle.h"
#include "orin/kernel_types.h"

namespace orin {

// Waits, with no time-out, until event is signalled or input arrives. Signalled: returns
// WAIT_OBJECT_0 (WAIT_ABANDONED_0 for an abandoned mutex). Input: takes, translates and
// dispatches every queued message, testing the event without waiting after each one; a
// signalled event ends the wait at once, an empty queue returns to waiting. Any other outcome
// of the combined wait ends the wait with WAIT_FAILED.
ORIN_API DWORD PumpingWait(HANDLE event);

inline constexpr DWORD PUMP_END_ON_QUIT = 0x1;
// Returned when PUMP_END_ON_QUIT is given and a WM_QUIT was taken (and posted again).
inline constexpr DWORD WAIT_QUIT_MESSAGE = 0x00000103;

// Wait-any on up to MAXIMUM_WAIT_OBJECTS - 1 handles for at most timeoutMs from the call
// (INFINITE: no limit). After each dispatched message the handles are tested again before the
// next message is taken. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT,
// WAIT_QUIT_MESSAGE or WAIT_FAILED (GetLastError tells why).
ORIN_API DWORD PumpingWaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD flags = 0);

}  // namespace orin
