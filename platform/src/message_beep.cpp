/*
 * Rings the bell on standard error only when it is a terminal; always returns true.
 */
#include "orin/message_beep.h"

#include <unistd.h>

namespace orin {

bool MessageBeep(UINT) {
  if (::isatty(STDERR_FILENO)) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, "\a", 1);
  }
  return true;
}

}  // namespace orin
