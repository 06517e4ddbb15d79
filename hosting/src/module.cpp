// The module boilerplate of a component server: lock count, class objects and the four entry
// points. Linked statically into each server, so every server has its own copy of this state.
#include "orin/module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "orin/registry_script.h"

namespace orin {

namespace {

std::atomic<int32_t> gLockCount{0};

// The class object of one table entry. The module's cache holds one reference that does not
// count as a lock; every reference a client holds beyond it does, so a module whose class
// object is still in a client's hands does not report that it may unload.
class ClassObject final : public IClassFactory {
 public:
  explicit ClassObject(const ClassEntry& entry) : entry_(entry) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IClassFactory>());
  }
  uint32_t AddRef() override {
    uint32_t n = refs_.addRef();
    if (n == 2) ModuleLock();
    return n;
  }
  uint32_t Release() override {
    uint32_t n = refs_.release();
    if (n == 1) ModuleUnlock();
    if (n == 0) delete this;
    return n;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return entry_.create(iid, out);
  }
  HRESULT LockServer(int32_t lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }

 private:
  virtual ~ClassObject() = default;

  const ClassEntry& entry_;
  RefCount refs_;
};

// Made on first use, after the server's own class table exists, and therefore destroyed before
// it when the module unloads (or the process ends): the destructor still sees the table.
struct ModuleState {
  std::mutex classObjectLock;  // guards creation of class objects
  std::vector<std::atomic<ClassObject*>> slots;

  ModuleState() : slots(kThisModule.classes.size()) {}
  ~ModuleState() {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (ClassObject* obj = slots[i].exchange(nullptr)) obj->Release();
    }
    for (const ClassEntry& entry : kThisModule.classes) {
      if (entry.terminate) entry.terminate();
    }
  }
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

// Marks an address inside this module for dladdr.
void ModuleAnchor() {}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The type library's registration, written like a class script. There is no separate type
// library file: the module itself stands for it ("0\linux" is the platform's "0\win32").
std::string TypeLibScript() {
  std::string version = std::to_string(kThisModule.libMajor) + "." + std::to_string(kThisModule.libMinor);
  return "HKCR\n{\n NoRemove TypeLib\n {\n  '" + GuidToString(*kThisModule.libid) + "'\n  {\n" +
         "   ForceRemove '" + version + "' = s '%PROJECT%'\n   {\n" +
         "    '0' { 'linux' = s '%MODULE%' }\n" +
         "    FLAGS = s '0'\n" +
         "    HELPDIR = s '%HELPDIR%'\n" +
         "   }\n  }\n }\n}\n";
}

RegistryReplacements Replacements() {
  std::string path = ThisModulePath();
  return {{"MODULE", path}, {"HELPDIR", FolderOf(path)}, {"PROJECT", kThisModule.projectName}};
}

}  // namespace

void ModuleLock() { gLockCount.fetch_add(1, std::memory_order_relaxed); }
void ModuleUnlock() { gLockCount.fetch_sub(1, std::memory_order_acq_rel); }
int32_t ModuleLockCount() { return gLockCount.load(std::memory_order_acquire); }

std::string ThisModulePath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) || !info.dli_fname) return {};
  char buf[PATH_MAX];
  if (::realpath(info.dli_fname, buf)) return buf;
  return info.dli_fname;
}

}  // namespace orin

using namespace orin;

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const auto& classes = kThisModule.classes;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (*classes[i].clsid != clsid) continue;
    ModuleState& state = State();
    std::atomic<ClassObject*>& slot = state.slots[i];
    ClassObject* obj = slot.load(std::memory_order_acquire);
    if (!obj) {
      std::lock_guard<std::mutex> guard(state.classObjectLock);
      obj = slot.load(std::memory_order_relaxed);
      if (!obj) {
        obj = new (std::nothrow) ClassObject(classes[i]);
        if (!obj) return E_OUTOFMEMORY;
        slot.store(obj, std::memory_order_release);
      }
    }
    return obj->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  const RegistryReplacements replacements = Replacements();
  if (replacements.at("MODULE").empty()) return E_UNEXPECTED;
  // Every class and the type library in one update of the registry file.
  const std::string typeLib = kThisModule.libid ? TypeLibScript() : std::string();
  std::vector<std::string_view> scripts;
  for (const ClassEntry& entry : kThisModule.classes) scripts.push_back(entry.registryScript);
  if (kThisModule.libid) scripts.push_back(typeLib);
  return RunRegistryScripts(scripts, replacements, false);
}

extern "C" HRESULT DllUnregisterServer() {
  const RegistryReplacements replacements = Replacements();
  const std::string typeLib = kThisModule.libid ? TypeLibScript() : std::string();
  std::vector<std::string_view> scripts;
  for (const ClassEntry& entry : kThisModule.classes) scripts.push_back(entry.registryScript);
  if (kThisModule.libid) scripts.push_back(typeLib);
  RunRegistryScripts(scripts, replacements, true);
  return S_OK;
}
