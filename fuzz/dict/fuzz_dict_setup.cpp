/*
 * Points the registry at a fresh per-process file, fixes the locale, and registers the two built
 * libraries once so fuzz targets can create ORINDICT objects; any registration failure aborts.
 */
#include "fuzz_dict_setup.h"

#include <unistd.h>

#include <string>
#include "orin/registry.h"
#include "orin/variant.h"

namespace orin::fuzz {

void SetUpRegistry() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string path = "/tmp/orin-fuzz-registry-" + std::to_string(getpid());
  // Removes a file left behind by an earlier process with the same id, so registration starts
  // empty.
  unlink(path.c_str());
  setenv("ORIN_REGISTRY", path.c_str(), 1);
  SetDefaultLocale("en_US");
  for (const char* m : {"/liborindict.so", "/liborincore.so"}) {
    if (FAILED(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + m))) {
      fprintf(stderr, "cannot register %s%s\n", ORIN_BUILD_LIB_DIR, m);
      abort();
    }
  }
}

}  // namespace orin::fuzz
