#pragma once
// The class registry's help for installed libraries (registry_modules.cpp).
#include <string>

#include "orin/guid.h"

namespace orin {

// Registers the modules of the runtime's own installation that the registry does not name yet.
// Runs once per process and registry file; true when it registered something (worth asking the
// registry again).
bool RegisterMissingInstalledModules();

// "WHAT is not registered; register it with: COMMAND", naming the ProgID of one of our own
// classes when only its identifier was asked for.
std::string NotRegisteredText(const std::string& what, const CLSID* clsid, const std::string& progId);

// Writes one line to standard error, once per module, when a module about to be loaded belongs to
// another installation than this runtime (it lies beside a runtime of its own).
void CheckModuleInstallation(const std::string& modulePath);

}  // namespace orin
