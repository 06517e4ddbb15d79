// orin-regsvr [-u] [-s] MODULE.so: registers a component server in the class registry (runs its
// DllRegisterServer) or, with -u, unregisters it. -s keeps quiet on success.
// orin-regsvr [-u] [-s] --all PREFIX: the same for every component server an installation lists
// (PREFIX/lib/.../orin/modules; PREFIX may also be that library folder itself).
// Exit status: 0 done, 1 the module failed to load or to (un)register, 2 wrong usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orin/registry.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orin-regsvr [-u] [-s] MODULE.so | orin-regsvr [-u] [-s] --all PREFIX (--help says more)\n");
  return 2;
}

int Help() {
  std::printf(
      "usage: orin-regsvr [-u] [-s] MODULE.so\n"
      "       orin-regsvr [-u] [-s] --all PREFIX\n"
      "Registers a component server in the class registry (%s).\n"
      "  --all  every component server installed under PREFIX (PREFIX/lib/.../orin/modules)\n"
      "  -u     unregister instead\n"
      "  -s     say nothing on success\n"
      "Exit status: 0 done, 1 a module failed to load or to (un)register, 2 wrong usage.\n",
      orin::RegistryFilePath().c_str());
  return 0;
}

int Failed(bool unregister, const std::string& what, orin::HRESULT hr) {
  std::string why = orin::RegistryErrorText();
  std::fprintf(stderr, "orin-regsvr: %s %s failed: %s (%s)\n", unregister ? "unregistering" : "registering",
               what.c_str(), why.empty() ? "no further detail" : why.c_str(), orin::HResultName(hr).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  bool all = false;
  const char* target = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      return Help();
    } else if (argv[i][0] == '-' || target) {
      return Usage();
    } else {
      target = argv[i];
    }
  }
  if (!target) return Usage();

  std::vector<std::string> modules;
  if (all) {
    const std::string folder = orin::FindInstalledModuleFolder(target);
    if (folder.empty()) {
      std::fprintf(stderr, "orin-regsvr: no component servers are installed under %s (no lib/orin/modules there)\n",
                   target);
      return 1;
    }
    orin::HRESULT hr = orin::RegisterInstalledModules(folder, true, unregister, &modules);
    if (orin::FAILED(hr)) return Failed(unregister, std::string("the servers of ") + target, hr);
  } else {
    orin::HRESULT hr = orin::RegisterServer(target, unregister);
    if (orin::FAILED(hr)) return Failed(unregister, target, hr);
    modules.push_back(target);
  }
  if (!silent) {
    for (const std::string& m : modules)
      std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", m.c_str(),
                  orin::RegistryFilePath().c_str());
  }
  return 0;
}
