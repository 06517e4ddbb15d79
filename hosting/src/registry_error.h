#pragma once
// The thread's last registry failure message, read back through RegistryErrorText().
#include <string>

namespace orin {

void SetRegistryErrorText(std::string text);

}  // namespace orin
