#pragma once
// Message windows: a procedure that messages posted to its HWND reach, on the thread that
// created it, when that thread dispatches them. They stand for the hidden windows through
// which apartment threads receive calls; there is nothing to draw.
#include <functional>
#include "orin/export.h"
#include "orin/message_queue.h"

namespace orin {

using WindowProc = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// Registers proc as a window of the calling thread (whose queue is created if needed).
// Windows of a thread are destroyed when it ends.
ORIN_API HWND CreateMessageWindow(WindowProc proc);

// False for an unknown or already destroyed window. Messages already queued for it are then
// dispatched to nobody.
ORIN_API bool DestroyWindow(HWND hwnd);
ORIN_API bool IsWindow(HWND hwnd);

// The id of the thread that owns the window (0 when there is no such window).
ORIN_API DWORD GetWindowThreadId(HWND hwnd);

// Appends a message for the window to its thread's queue. False with ESRCH for a bad window,
// EAGAIN for a full queue.
ORIN_API bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace orin
