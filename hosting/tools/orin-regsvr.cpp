// orin-regsvr [-u] [-s] MODULE.so: registers a component server in the class registry (runs its
// DllRegisterServer) or, with -u, unregisters it. -s keeps quiet on success.
// Exit status: 0 done, 1 the module failed to load or to (un)register, 2 wrong usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "orin/registry.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orin-regsvr [-u] [-s] MODULE.so\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-' || module) {
      return Usage();
    } else {
      module = argv[i];
    }
  }
  if (!module) return Usage();

  orin::HRESULT hr = orin::RegisterServer(module, unregister);
  if (orin::FAILED(hr)) {
    std::string why = orin::RegistryErrorText();
    std::fprintf(stderr, "orin-regsvr: %s %s failed: %s (%s)\n", unregister ? "unregistering" : "registering",
                 module, why.empty() ? "no further detail" : why.c_str(), orin::HResultName(hr).c_str());
    return 1;
  }
  if (!silent) {
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", module,
                orin::RegistryFilePath().c_str());
  }
  return 0;
}
