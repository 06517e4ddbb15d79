#pragma once
// Events. A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases exactly one waiter, whose wait consumes the signal. There is no
// PulseEvent: it loses wake-ups by design and nothing here needs it.
#include "orin/export.h"
#include "orin/handle.h"

namespace orin {

// Null on failure (GetLastError: the errno of eventfd).
ORIN_API HANDLE CreateEvent(bool manualReset, bool initialState);
// False (EBADF) when h is not an open event handle.
ORIN_API bool SetEvent(HANDLE h);
ORIN_API bool ResetEvent(HANDLE h);

}  // namespace orin
