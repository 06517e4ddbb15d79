#pragma once
// The calling thread's last error of the platform layer. Functions that report failure with
// false, a null handle or WAIT_FAILED leave the reason here, as an errno value, so that
// HResultFromErrno(GetLastError()) gives the facility-7 result code the components return.
//
//   EBADF   the handle is closed, unknown, or of the wrong kind
//   EINVAL  an argument is out of range
//   EPERM   ReleaseMutex by a thread that does not own the mutex
//   ESRCH   PostThreadMessage/PostMessage to a thread or window without a message queue
//   EAGAIN  the target message queue is full
#include "orin/export.h"
#include "orin/kernel_types.h"

namespace orin {

ORIN_API DWORD GetLastError();
ORIN_API void SetLastError(DWORD error);

}  // namespace orin
