#pragma once
// Module boilerplate of a component server (liborincore, liborindict, liborinpeer). Each server
// links the static library orinmodule and defines its ModuleInfo once:
//
//   const orin::ModuleInfo orin::kThisModule = {
//       "ORINDICT", &LIBID_ORINDICT, 1, 0,
//       { {&CLSID_OrinDictionary, kScriptOrinDictionary, &CreateInstanceOf<OrinDictionary>, nullptr},
//         ... } };
//
// (the scripts of the six classes are in class_scripts.h) and gets the four exported entry
// points: DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer. Every
// object of the module holds a ModuleRef member, so the module lock count follows live
// instances.
//
// Class objects are made on first request (safe from any thread) and kept until the module
// unloads; a client holding a class object beyond the request keeps the module locked.
// DllRegisterServer runs each class's script with %MODULE% = the module's full path, stopping
// at the first failure, then registers the type library: HKCR\TypeLib\{libid}\<major>.<minor>
// with default value = project name, 0\linux = module path, FLAGS = 0 and HELPDIR = the
// module's folder. DllUnregisterServer runs the scripts in unregister mode, removes that key and
// always succeeds. When the module unloads, cached class objects are released and the classes'
// terminate hooks run.
#include <atomic>
#include <new>
#include <string>
#include <vector>
#include "orin/unknown.h"

namespace orin {

using InstanceCreator = HRESULT (*)(REFIID iid, void** out);

struct ClassEntry {
  const CLSID* clsid;
  const char* registryScript;  // registration script; %MODULE% stands for the module's path
  InstanceCreator create;
  void (*terminate)();         // termination hook at unload, may be null
};

struct ModuleInfo {
  const char* projectName;  // "ORINCORE", "ORINDICT", "ORINPEER"
  const GUID* libid;        // the module's type-library identifier
  uint16_t libMajor, libMinor;
  std::vector<ClassEntry> classes;  // in table order
};

// Defined by each component server.
extern const ModuleInfo kThisModule;

// The module lock count: live objects plus explicit locks (IClassFactory::LockServer).
void ModuleLock();
void ModuleUnlock();
int32_t ModuleLockCount();

struct ModuleRef {
  ModuleRef() { ModuleLock(); }
  ModuleRef(const ModuleRef&) : ModuleRef() {}
  ModuleRef& operator=(const ModuleRef&) { return *this; }
  ~ModuleRef() { ModuleUnlock(); }
};

// Creates a T (default constructor), runs its construction step `HRESULT FinalConstruct()` when
// T has one, and queries the requested interface. T starts with one reference (RefCount).
template <class T>
HRESULT CreateInstanceOf(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* obj = new (std::nothrow) T();
  if (!obj) return E_OUTOFMEMORY;
  if constexpr (requires(T& t) { t.FinalConstruct(); }) {
    HRESULT hr = obj->FinalConstruct();
    if (FAILED(hr)) { obj->Release(); return hr; }
  }
  HRESULT hr = obj->QueryInterface(iid, out);
  obj->Release();
  return hr;
}

// The module's own path (for %MODULE%), found from the address of its code.
std::string ThisModulePath();

}  // namespace orin

extern "C" {
__attribute__((visibility("default"))) orin::HRESULT DllGetClassObject(const orin::CLSID& clsid, const orin::IID& iid, void** out);
__attribute__((visibility("default"))) orin::HRESULT DllCanUnloadNow();
__attribute__((visibility("default"))) orin::HRESULT DllRegisterServer();
__attribute__((visibility("default"))) orin::HRESULT DllUnregisterServer();
}
