#pragma once
// Plain value types shared by the kernel-object stand-ins (handles, waits, message queues).
// They keep the widths of their Windows namesakes so that ported logic reads the same.
#include <cstdint>

namespace orin {

using DWORD = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A time-out that never expires.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

}  // namespace orin
