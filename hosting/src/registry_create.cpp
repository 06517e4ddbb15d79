// Creating objects through the class registry: ProgID -> class identifier -> InprocServer32
// module -> DllGetClassObject -> class object -> instance.
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "orin/bstr.h"
#include "orin/registry.h"
#include "orin/registry_store.h"
#include "registry_error.h"
#include "registry_modules.h"

namespace orin {

namespace {

constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using RegisterFn = HRESULT (*)();

HRESULT Fail(HRESULT hr, std::string text) {
  SetRegistryErrorText(std::move(text));
  return hr;
}

HRESULT ClassesRoot(std::shared_ptr<const RegistryKey>* tree, const RegistryKey** root) {
  std::string error;
  HRESULT hr = RegistrySnapshot(tree, &error);
  if (FAILED(hr)) return Fail(hr, error);
  *root = (*tree)->child(kClassesRoot);
  return S_OK;
}

// The default value of HKCR\<path>, or null.
const std::string* ClassesValue(const RegistryKey* root, std::string_view path) {
  const RegistryKey* key = root ? root->find(path) : nullptr;
  return key && key->defaultValue() ? &*key->defaultValue() : nullptr;
}

// Modules stay loaded for the life of the process: their objects may outlive any request and
// nothing here learns when the last one is gone. dlopen runs outside the table's lock because a
// module's initialisers may themselves create objects.
HRESULT LoadModule(const std::string& path, void** handle) {
  static std::mutex* lock = new std::mutex;
  static auto* modules = new std::unordered_map<std::string, void*>;
  {
    std::lock_guard<std::mutex> guard(*lock);
    auto it = modules->find(path);
    if (it != modules->end()) {
      *handle = it->second;
      return S_OK;
    }
  }
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    return Fail(CO_E_DLLNOTFOUND, "cannot load module " + path + ": " + (why ? why : "unknown error"));
  }
  std::lock_guard<std::mutex> guard(*lock);
  auto [it, added] = modules->emplace(path, h);
  if (!added) ::dlclose(h);  // another thread got there first; same module, one reference is enough
  *handle = it->second;
  return S_OK;
}

// Where each class was last found. Decoding a stream creates an object of the same few classes
// over and over, and asking the registry file each time costs a stat and a tree walk; an
// answer is trusted for a short while, and at once no longer after this process has written
// the registry or pointed ORIN_REGISTRY elsewhere. Only classes that were found are kept, so a
// class registered meanwhile is seen on the next call.
class ClassCache {
 public:
  static ClassCache& Get() {
    static ClassCache* cache = new ClassCache;  // never destroyed: objects may be made during exit
    return *cache;
  }
  GetClassObjectFn find(REFCLSID clsid, const std::string& registry) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    if (registry != registry_ || RegistryWriteCount() != writes_) return nullptr;
    for (const Entry& e : entries_)
      if (std::memcmp(&e.clsid, &clsid, sizeof clsid) == 0) return now - e.checked < kTrust ? e.fn : nullptr;
    return nullptr;
  }
  void keep(REFCLSID clsid, const std::string& registry, uint64_t writes, GetClassObjectFn fn) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    if (registry != registry_ || writes != writes_) {
      entries_.clear();
      registry_ = registry;
      writes_ = writes;
    }
    for (Entry& e : entries_) {
      if (std::memcmp(&e.clsid, &clsid, sizeof clsid) == 0) {
        e.fn = fn;
        e.checked = now;
        return;
      }
    }
    if (entries_.size() < kMaxEntries) entries_.push_back({clsid, fn, now});
  }

 private:
  static constexpr auto kTrust = std::chrono::milliseconds(100);
  static constexpr size_t kMaxEntries = 64;
  struct Entry {
    CLSID clsid;
    GetClassObjectFn fn;
    std::chrono::steady_clock::time_point checked;
  };
  std::mutex lock_;
  std::string registry_;
  uint64_t writes_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace

namespace {

HRESULT LookUpProgID(const std::string& name, CLSID* out) {
  if (!IsValidRegistryKeyName(name)) return Fail(CO_E_CLASSSTRING, "'" + name + "' is not a valid ProgID");
  std::shared_ptr<const RegistryKey> tree;
  const RegistryKey* root = nullptr;
  HRESULT hr = ClassesRoot(&tree, &root);
  if (FAILED(hr)) return hr;
  const RegistryKey* key = root ? root->child(name) : nullptr;
  if (!key) return Fail(REGDB_E_CLASSNOTREG, NotRegisteredText("ProgID " + name, nullptr, name));
  const std::string* clsid = ClassesValue(key, "CLSID");
  if (!clsid) {
    // A version-independent ProgID may only name its current version.
    const std::string* curVer = ClassesValue(key, "CurVer");
    const RegistryKey* current = curVer && IsValidRegistryKeyName(*curVer) ? root->child(*curVer) : nullptr;
    clsid = ClassesValue(current, "CLSID");
  }
  if (!clsid) return Fail(REGDB_E_CLASSNOTREG, NotRegisteredText("ProgID " + name + " names no class and", nullptr, name));
  if (FAILED(GuidFromString(*clsid, out))) {
    *out = GUID_NULL;
    return Fail(REGDB_E_INVALIDVALUE, "ProgID " + name + " names a malformed class identifier '" + *clsid + "'");
  }
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* out) {
  if (!out) return E_POINTER;
  *out = GUID_NULL;
  const std::string name = Utf16ToUtf8(progId);
  HRESULT hr = LookUpProgID(name, out);
  if (hr == REGDB_E_CLASSNOTREG && RegisterMissingInstalledModules()) hr = LookUpProgID(name, out);
  return hr;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::u16string* progId) {
  if (!progId) return E_POINTER;
  progId->clear();
  std::shared_ptr<const RegistryKey> tree;
  const RegistryKey* root = nullptr;
  HRESULT hr = ClassesRoot(&tree, &root);
  if (FAILED(hr)) return hr;
  const std::string* value = ClassesValue(root, "CLSID\\" + GuidToString(clsid) + "\\ProgID");
  if (!value) return Fail(REGDB_E_CLASSNOTREG, "class " + GuidToString(clsid) + " has no ProgID");
  *progId = Utf8ToUtf16(*value);
  return S_OK;
}

namespace {

HRESULT LoadClassObject(REFCLSID clsid, REFIID iid, void** out, const std::string& registry, uint64_t writes) {
  const std::string id = GuidToString(clsid);
  std::string path;
  {
    std::shared_ptr<const RegistryKey> tree;
    const RegistryKey* root = nullptr;
    HRESULT hr = ClassesRoot(&tree, &root);
    if (FAILED(hr)) return hr;
    const std::string* value = ClassesValue(root, "CLSID\\" + id + "\\InprocServer32");
    if (!value || value->empty()) return Fail(REGDB_E_CLASSNOTREG, NotRegisteredText("class " + id, &clsid, {}));
    path = *value;
  }
  CheckModuleInstallation(path);
  void* module = nullptr;
  HRESULT hr = LoadModule(path, &module);
  if (FAILED(hr)) return hr;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
  if (!getClassObject) return Fail(CO_E_ERRORINDLL, "module " + path + " has no DllGetClassObject");
  hr = getClassObject(clsid, iid, out);
  if (FAILED(hr)) return Fail(hr, "module " + path + " does not serve class " + id);
  ClassCache::Get().keep(clsid, registry, writes, getClassObject);
  return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER))
    return Fail(REGDB_E_CLASSNOTREG, "class " + GuidToString(clsid) + ": only in-process servers exist");
  const std::string registry = RegistryFilePath();
  const uint64_t writes = RegistryWriteCount();  // before the read, so a write during it is not hidden
  if (GetClassObjectFn known = ClassCache::Get().find(clsid, registry)) {
    HRESULT hr = known(clsid, iid, out);
    if (SUCCEEDED(hr)) return hr;
  }
  HRESULT hr = LoadClassObject(clsid, iid, out, registry, writes);
  // A class never registered, or registered to a module that is gone (an older version of an
  // installation): the runtime's own installation may serve it.
  if ((hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND) && RegisterMissingInstalledModules())
    hr = LoadClassObject(clsid, iid, out, registry, RegistryWriteCount());
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, out);
}

HRESULT CreateObject(std::u16string_view progIdOrClsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CLSID clsid;
  if (!progIdOrClsid.empty() && progIdOrClsid.front() == u'{') {
    if (FAILED(GuidFromString(progIdOrClsid, &clsid))) {
      return Fail(CO_E_CLASSSTRING, "'" + Utf16ToUtf8(progIdOrClsid) + "' is not a class identifier");
    }
  } else {
    HRESULT hr = CLSIDFromProgID(progIdOrClsid, &clsid);
    if (FAILED(hr)) return hr;
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out);
}

HRESULT RegisterServer(const std::string& modulePath, bool unregister) {
  SetRegistryErrorText({});
  // A bare file name means the file in the current folder, not a search of the library path.
  std::string path = modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
  void* module = nullptr;
  HRESULT hr = LoadModule(path, &module);
  if (FAILED(hr)) return hr;
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<RegisterFn>(::dlsym(module, entry));
  if (!fn) return Fail(CO_E_ERRORINDLL, "module " + path + " has no " + entry);
  hr = fn();
  if (FAILED(hr) && RegistryErrorText().empty()) SetRegistryErrorText(std::string(entry) + " of " + path + " failed");
  return hr;
}

}  // namespace orin
