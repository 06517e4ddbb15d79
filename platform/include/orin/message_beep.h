#pragma once
// The default message beep: an alert that something could not be done. It rings the terminal
// bell when standard error is a terminal, and does nothing otherwise.
#include "orin/export.h"
#include "orin/kernel_types.h"

namespace orin {

ORIN_API bool MessageBeep(UINT type = 0xFFFFFFFF);

}  // namespace orin
