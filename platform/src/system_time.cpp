/*
 * Reads the wall clock as a count of 100-nanosecond units, offset by kFileTimeUnixEpoch.
 */
#include "orin/system_time.h"

#include <time.h>

namespace orin {

int64_t GetSystemTimeAsFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kFileTimeUnixEpoch + static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace orin
