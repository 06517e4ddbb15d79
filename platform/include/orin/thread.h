#pragma once
// Threads with ids and waitable handles. Every thread, whether started here or not, has a
// process-unique id (never 0, never reused), which names its message queue. A thread handle
// becomes signalled when the thread's function has returned.
#include <cstdint>
#include <functional>
#include "orin/export.h"
#include "orin/handle.h"
#include "orin/kernel_types.h"

namespace orin {

using ThreadFunction = std::function<DWORD()>;

inline constexpr DWORD STILL_ACTIVE = 259;

// Scheduling priorities; SetThreadPriority maps them onto the thread's nice value.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

ORIN_API DWORD GetCurrentThreadId();

// Starts fn on a new thread. Returns its handle and, when threadId is given, its id, both
// valid at once. Null on failure (GetLastError: the system's reason, e.g. EAGAIN).
ORIN_API HANDLE CreateThread(ThreadFunction fn, DWORD* threadId = nullptr);

// The id of the thread of handle h, 0 (EBADF) for a bad handle.
ORIN_API DWORD GetThreadId(HANDLE h);

// The value fn returned, or STILL_ACTIVE while it runs.
ORIN_API bool GetExitCodeThread(HANDLE h, DWORD* exitCode);

// False with the system's reason or EBADF. EINVAL for an unknown priority; EACCES for any
// raise of the nice value's priority without the right to (which, on Linux, includes going back
// to THREAD_PRIORITY_NORMAL after a lower priority).
ORIN_API bool SetThreadPriority(HANDLE h, int priority);
// The last priority set through SetThreadPriority (THREAD_PRIORITY_NORMAL at start).
ORIN_API int GetThreadPriority(HANDLE h);

ORIN_API void Sleep(DWORD ms);

}  // namespace orin
