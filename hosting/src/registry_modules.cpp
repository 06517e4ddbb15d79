// The modules of an installation: its list of component servers, registering them when a class
// is missing, telling the user how to register a class, and noticing modules of another
// installation.
#include "registry_modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "orin/ids.h"
#include "orin/registry.h"
#include "orin/registry_store.h"
#include "registry_error.h"

namespace orin {

namespace {

// The classes of our own servers, so that a message can name the ProgID and module of a class
// the registry has never seen.
struct KnownClass {
  const GUID* clsid;
  const char* progId;
  const char* module;  // file name without ".so..."
};
constexpr KnownClass kKnownClasses[] = {
    {&CLSID_OrinBuffer, "ORINCORE.OrinBuffer", "liborincore"},
    {&CLSID_OrinPicture, "ORINCORE.OrinPicture", "liborincore"},
    {&CLSID_OrinJPEG, "ORINCORE.OrinJPEG", "liborincore"},
    {&CLSID_OrinDictionary, "ORINDICT.OrinDictionary", "liborindict"},
    {&CLSID_OrinShDict, "ORINDICT.OrinShDict", "liborindict"},
    {&CLSID_OrinMbvVariant, "ORINDICT.OrinMbvVariant", "liborindict"},
    {&CLSID_OrinDirectPlay, "ORINPEER.OrinDirectPlay", "liborinpeer"},
};

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The runtime's file as the loader found it (usually its SONAME) and resolved.
struct RuntimeFile {
  std::string loaded;
  std::string real;
};

const RuntimeFile& Runtime() {
  static const RuntimeFile* file = [] {
    auto* f = new RuntimeFile;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RuntimeFolder), &info) && info.dli_fname) {
      f->loaded = info.dli_fname;
      f->real = RealPath(f->loaded);
    }
    return f;
  }();
  return *file;
}

// Every module path that some class of the registry names (resolved).
std::set<std::string> RegisteredModulePaths() {
  std::set<std::string> paths;
  std::shared_ptr<const RegistryKey> tree;
  std::string error;
  if (FAILED(RegistrySnapshot(&tree, &error)) || !tree) return paths;
  const RegistryKey* root = tree->child("HKEY_CLASSES_ROOT");
  const RegistryKey* classes = root ? root->child("CLSID") : nullptr;
  if (!classes) return paths;
  for (const auto& [name, key] : classes->children()) {
    const RegistryKey* server = key->child("InprocServer32");
    if (server && server->defaultValue() && !server->defaultValue()->empty())
      paths.insert(RealPath(*server->defaultValue()));
  }
  return paths;
}

// The command that registers a class: the whole installation when the runtime has one, else
// the module beside the runtime when it is ours and there.
std::string RegisterCommand(const KnownClass* known) {
  const std::string folder = RuntimeFolder();
  if (!folder.empty() && !InstalledModules(folder).empty()) return "orin-regsvr --all " + folder;
  if (known && !folder.empty()) {
    for (const char* suffix : {ORIN_MODULE_SUFFIX, ".so"}) {
      const std::string path = folder + "/" + known->module + suffix;
      if (IsFile(path)) return "orin-regsvr " + path;
    }
  }
  return std::string("orin-regsvr ") + (known ? known->module + std::string(".so") : "MODULE.so") +
         " (or orin-regsvr --all PREFIX for an installation)";
}

}  // namespace

std::string RuntimeFolder() {
  const RuntimeFile& f = Runtime();
  return f.real.empty() ? std::string() : FolderOf(f.real);
}

std::vector<std::string> InstalledModules(const std::string& folder) {
  std::vector<std::string> modules;
  std::ifstream in(folder + "/orin/modules");
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    // Plain file names only: the list may not point outside its folder.
    if (line.empty() || line[0] == '#' || line.find('/') != std::string::npos || line == "." || line == "..") continue;
    modules.push_back(line);
  }
  return modules;
}

std::string FindInstalledModuleFolder(const std::string& prefix) {
  std::vector<std::string> candidates = {prefix, prefix + "/" ORIN_INSTALL_LIBDIR};
#ifdef ORIN_LIBRARY_ARCHITECTURE
  candidates.push_back(prefix + "/lib/" ORIN_LIBRARY_ARCHITECTURE);
#endif
  candidates.push_back(prefix + "/lib");
  candidates.push_back(prefix + "/lib64");
  for (const std::string& c : candidates) {
    if (IsFolder(c) && !InstalledModules(c).empty()) return RealPath(c);
  }
  return {};
}

HRESULT RegisterInstalledModules(const std::string& folder, bool all, bool unregister,
                                 std::vector<std::string>* done) {
  const std::vector<std::string> modules = InstalledModules(folder);
  if (modules.empty()) {
    SetRegistryErrorText("no module list " + folder + "/orin/modules");
    return CO_E_DLLNOTFOUND;
  }
  const std::set<std::string> known = all ? std::set<std::string>() : RegisteredModulePaths();
  for (const std::string& name : modules) {
    const std::string path = folder + "/" + name;
    if (!all && known.count(RealPath(path))) continue;
    HRESULT hr = RegisterServer(path, unregister);
    if (FAILED(hr)) return hr;
    if (done) done->push_back(path);
  }
  return S_OK;
}

bool RegisterMissingInstalledModules() {
  // Registering loads the modules, whose initialisers may create objects: no second pass from
  // inside the first.
  thread_local bool inPass = false;
  if (inPass) return false;
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  static std::mutex* lock = new std::mutex;
  static auto* tried = new std::set<std::string>;
  std::lock_guard<std::mutex> guard(*lock);
  if (!tried->insert(RegistryFilePath() + '\n' + folder).second) return false;
  if (InstalledModules(folder).empty()) return false;
  inPass = true;
  std::vector<std::string> registered;
  const std::string before = RegistryErrorText();
  const HRESULT hr = RegisterInstalledModules(folder, false, false, &registered);
  inPass = false;
  if (FAILED(hr)) {
    std::fprintf(stderr, "orin: registering the modules of %s failed: %s\n", folder.c_str(),
                 RegistryErrorText().c_str());
  }
  SetRegistryErrorText(before);
  return !registered.empty();
}

std::string NotRegisteredText(const std::string& what, const CLSID* clsid, const std::string& progId) {
  const KnownClass* known = nullptr;
  for (const KnownClass& k : kKnownClasses) {
    if ((clsid && std::memcmp(k.clsid, clsid, sizeof(CLSID)) == 0) ||
        (!progId.empty() && RegistryNamesEqual(progId.substr(0, std::strlen(k.progId)), k.progId) &&
         (progId.size() == std::strlen(k.progId) || progId[std::strlen(k.progId)] == '.'))) {
      known = &k;
      break;
    }
  }
  std::string text = what;
  if (clsid && known) text += std::string(" (") + known->progId + ")";
  return text + " is not registered; register it with: " + RegisterCommand(known);
}

void CheckModuleInstallation(const std::string& modulePath) {
  const RuntimeFile& runtime = Runtime();
  if (runtime.real.empty()) return;
  const std::string folder = FolderOf(RealPath(modulePath));
  const std::string own = FolderOf(runtime.real);
  if (folder == own) return;
  // A module of another installation lies beside a runtime of its own.
  const bool foreign = IsFile(folder + "/" + BaseName(runtime.loaded)) || IsFile(folder + "/" + BaseName(runtime.real));
  if (!foreign) return;
  static std::mutex* lock = new std::mutex;
  static auto* reported = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> guard(*lock);
    if (!reported->insert(modulePath).second) return;
  }
  std::fprintf(stderr,
               "orin: %s was registered from another installation (%s) than the runtime loading it "
               "(%s); to use the modules installed with this runtime: orin-regsvr --all %s\n",
               modulePath.c_str(), folder.c_str(), runtime.real.c_str(), own.c_str());
}

}  // namespace orin
