#pragma once
// Waiting on kernel handles. A satisfied wait acquires what it waited for: it consumes an
// auto-reset event or a synchronization timer (so one signal releases exactly one waiter) and
// takes ownership of a mutex. Nobody spins: the waits sleep in poll() on the objects' file
// descriptors and wake only when an object or the message queue changes.
#include "orin/export.h"
#include "orin/handle.h"
#include "orin/kernel_types.h"

namespace orin {

inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Input kinds for MsgWaitForMultipleObjects. Only posted messages exist here, so every
// mask that includes QS_POSTMESSAGE or QS_ALLPOSTMESSAGE (as QS_ALLINPUT and QS_ALLEVENTS
// do) watches the queue; a mask without them watches nothing.
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Waits until h is signalled: WAIT_OBJECT_0, WAIT_ABANDONED_0 (an abandoned mutex, now
// owned), WAIT_TIMEOUT after timeoutMs (INFINITE: never; 0: test without waiting), or
// WAIT_FAILED (GetLastError: EBADF for a bad handle).
ORIN_API DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs);

// Up to MAXIMUM_WAIT_OBJECTS handles. Wait-any returns WAIT_OBJECT_0 + i for the lowest
// signalled index i and acquires only that object; wait-all returns WAIT_OBJECT_0 once all are
// signalled at the same moment and acquires them all together, none before. An abandoned mutex
// gives WAIT_ABANDONED_0 + its index. WAIT_FAILED with EINVAL for count 0, too many handles or
// a handle named twice in a wait-all; EBADF for a bad handle.
ORIN_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs);

// Like wait-any, but also returns WAIT_OBJECT_0 + count while the calling thread's message
// queue holds a message (of the kinds in wakeMask). Unlike the Windows call this reports
// every message still queued, not only those that arrived since the queue was last looked
// at, so a loop that takes one message per wake never stalls with messages left. Handles are
// tested before the queue. At most MAXIMUM_WAIT_OBJECTS - 1 handles; count may be 0.
// waitAll is refused (WAIT_FAILED, EINVAL): nothing needs it. Creates the caller's queue.
ORIN_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs,
                                         DWORD wakeMask);

}  // namespace orin
