#pragma once
// One message queue per thread. A thread's queue exists from its first call of
// CreateMessageQueue, PeekMessage, GetMessage, MsgWaitForMultipleObjects, PostQuitMessage or
// CreateMessageWindow until the thread ends. Posting to a thread that has no queue (yet, or any
// more) fails with ESRCH, as on Windows: a thread that expects posts creates its queue before it
// tells others its id.
//
// Messages with a window (hwnd not null) go to that window's procedure when dispatched;
// messages without one (thread messages) go to the thread's message handler, if it set one.
#include <functional>
#include "orin/export.h"
#include "orin/kernel_types.h"

namespace orin {

struct WindowValue;  // never defined; see window.h
using HWND = WindowValue*;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // milliseconds of the monotonic clock when posted
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Posted messages a queue holds at most; further posts fail with EAGAIN.
inline constexpr size_t kMessageQueueLimit = 10000;

// Makes sure the calling thread has a queue. False when the queue cannot be watched by
// MsgWaitForMultipleObjects (no descriptor left); posting, peeking and getting still work.
ORIN_API bool CreateMessageQueue();

// Appends a thread message (hwnd null). False with ESRCH when the thread has no queue, EAGAIN
// when it is full.
ORIN_API bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Marks the calling thread's queue to deliver WM_QUIT (wParam = exitCode) once the messages
// posted before it have been taken. Posting WM_QUIT with PostThreadMessage queues it in order.
ORIN_API void PostQuitMessage(int exitCode);

// Takes (PM_REMOVE) or copies (PM_NOREMOVE) the oldest matching message. A null hwnd matches
// every message; a window matches its own messages only. minMsg = maxMsg = 0 matches every
// number. A pending quit is delivered, whatever the filter, once nothing matching precedes it.
ORIN_API bool PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags);

// Waits for a matching message and takes it. False when it is WM_QUIT (msg filled in).
ORIN_API bool GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg);

// No keyboard here: nothing to translate. Kept so message loops read as usual.
ORIN_API bool TranslateMessage(const MSG* msg);

// Calls the window procedure of msg->hwnd, or the calling thread's message handler for a
// thread message, and returns what it returned (0 when there is none, or for WM_QUIT).
ORIN_API LRESULT DispatchMessage(const MSG* msg);

// The calling thread's handler of dispatched thread messages; an empty function removes it.
// Returns the previous one.
using ThreadMessageHandler = std::function<LRESULT(const MSG&)>;
ORIN_API ThreadMessageHandler SetThreadMessageHandler(ThreadMessageHandler handler);

}  // namespace orin
