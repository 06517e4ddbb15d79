#pragma once
// Mutexes as waitable handles: a wait acquires the mutex, the owner may wait again (recursion
// count), ReleaseMutex gives one level back. A mutex whose owner thread ends while holding it
// is abandoned: the next wait that acquires it returns WAIT_ABANDONED_0 + index and owns it.
#include "orin/export.h"
#include "orin/handle.h"

namespace orin {

// Null on failure. initialOwner makes the calling thread the owner with count 1.
ORIN_API HANDLE CreateMutex(bool initialOwner);

// False with EPERM when the calling thread does not own the mutex, EBADF for a bad handle.
ORIN_API bool ReleaseMutex(HANDLE h);

}  // namespace orin
