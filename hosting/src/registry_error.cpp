/*
 * Keeps the last registry failure text per thread; reading returns a copy, setting replaces it.
 */
#include "registry_error.h"

#include "orin/registry.h"

namespace orin {

namespace {
thread_local std::string tLastError;
}

void SetRegistryErrorText(std::string text) { tLastError = std::move(text); }

std::string RegistryErrorText() { return tLastError; }

}  // namespace orin
