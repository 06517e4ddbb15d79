#pragma once
// Wall-clock time in the units of the waitable timers and the dispatcher's queue stamps.
#include <cstdint>
#include "orin/export.h"

namespace orin {

// 100 ns units since 1601-01-01 UTC.
ORIN_API int64_t GetSystemTimeAsFileTime();

// Difference between that epoch and the Unix epoch, in 100 ns units.
inline constexpr int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

}  // namespace orin
