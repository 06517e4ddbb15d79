#pragma once
// Shared start-up of the dictionary fuzz targets: a registry file of the process's own with the
// build's component servers registered, and a trap for broken properties.
#include <cstdio>
#include <cstdlib>

namespace orin::fuzz {

// Registers liborindict.so and liborincore.so in a fresh registry (once per process).
void SetUpRegistry();

[[noreturn]] inline void Broken(const char* what) {
  fprintf(stderr, "property broken: %s\n", what);
  abort();
}

}  // namespace orin::fuzz
