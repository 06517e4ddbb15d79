#pragma once
// Waitable timers. A manual-reset (notification) timer becomes signalled when due and stays so
// until it is set again; a synchronization timer releases one waiter each time it is due.
#include <cstdint>
#include "orin/export.h"
#include "orin/handle.h"

namespace orin {

// Null on failure (GetLastError: the errno of timerfd_create).
ORIN_API HANDLE CreateWaitableTimer(bool manualReset);

// Arms the timer and makes it non-signalled. dueTime counts 100 ns units: negative is relative
// to now (-10'000'000 is one second from now, measured on the monotonic clock), zero or
// positive is an absolute wall-clock time since 1601-01-01 UTC (see GetSystemTimeAsFileTime); a
// due time already past makes the timer due at once. periodMs > 0 makes it due again every
// periodMs milliseconds; 0 makes it due once. False with EINVAL for a negative period, EBADF for
// a handle that is not a timer.
ORIN_API bool SetWaitableTimer(HANDLE h, int64_t dueTime, int32_t periodMs = 0);

// Disarms the timer; its signalled state does not change.
ORIN_API bool CancelWaitableTimer(HANDLE h);

}  // namespace orin
