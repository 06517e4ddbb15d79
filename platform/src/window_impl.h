#pragma once
#include "orin/window.h"

namespace orin::detail {

// Calls the procedure of msg.hwnd without holding any lock; 0 for a window that is gone.
LRESULT CallWindowProcedure(const MSG& msg);
// Run when a thread ends.
void DestroyWindowsOf(DWORD threadId);

}  // namespace orin::detail
