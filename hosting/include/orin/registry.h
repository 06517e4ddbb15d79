#pragma once
// The class registry: a file per user (ORIN_REGISTRY, else $XDG_CONFIG_HOME/orin/registry, else
// ~/.config/orin/registry) written by the component servers' registration scripts. Objects
// are created by ProgID or class identifier: the registry names the module (InprocServer32),
// which is loaded with dlopen and asked for its class object with DllGetClassObject.
#include <string>
#include <string_view>
#include <vector>
#include "orin/export.h"
#include "orin/unknown.h"

namespace orin {

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_ALL = 0x17;

// The registry file in use (read from the environment at each call).
ORIN_API std::string RegistryFilePath();

// Every call below may also fail with REGDB_E_READREGDB when the registry file cannot be read
// or is damaged; RegistryErrorText() then names the file and the line.
//
// The class of HKCR\<progId>\CLSID (or, when that is missing, of the ProgID its CurVer names).
// REGDB_E_CLASSNOTREG (unknown ProgID), CO_E_CLASSSTRING (malformed text), REGDB_E_INVALIDVALUE
// (the registered class identifier is malformed). ProgIDs compare without regard to ASCII case.
ORIN_API HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* out);
// HKCR\CLSID\{clsid}\ProgID; REGDB_E_CLASSNOTREG when there is none.
ORIN_API HRESULT ProgIDFromCLSID(REFCLSID clsid, std::u16string* progId);
// REGDB_E_CLASSNOTREG when the class is not registered, CO_E_DLLNOTFOUND when its module does
// not load, CO_E_ERRORINDLL when the module has no DllGetClassObject. Modules are loaded once
// per path and stay loaded. Safe to call from any thread.
ORIN_API HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** out);
ORIN_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out);
// Accepts a ProgID ("ORINDICT.OrinDictionary") or a braced class identifier (CO_E_CLASSSTRING
// when malformed).
ORIN_API HRESULT CreateObject(std::u16string_view progIdOrClsid, REFIID iid, void** out);

template <class I>
HRESULT CreateObject(std::u16string_view progIdOrClsid, ComPtr<I>* out) {
  return CreateObject(progIdOrClsid, I::kIID, out->putVoid());
}

// Loads a component server and runs its DllRegisterServer (or DllUnregisterServer).
// CO_E_DLLNOTFOUND when the module does not load, CO_E_ERRORINDLL when it lacks the entry
// point; otherwise the entry point's own code.
ORIN_API HRESULT RegisterServer(const std::string& modulePath, bool unregister = false);

// An installation of the libraries lists its component servers in FOLDER/orin/modules, one file
// name per line in registration order, FOLDER being the runtime's own library folder. Asked for
// a class the registry does not know (or whose module no longer loads), the runtime of such an
// installation registers the modules of that list that the registry does not name yet, once
// per process and registry file, and tries again. A build tree has no list: there, modules are
// registered with orin-regsvr.
//
// The folder of the runtime in use (liborinauto), resolved.
ORIN_API std::string RuntimeFolder();
// The file names listed in FOLDER/orin/modules; empty when there is no list.
ORIN_API std::vector<std::string> InstalledModules(const std::string& folder);
// The folder holding the module list of an installation prefix (PREFIX/lib/<arch>, PREFIX/lib,
// PREFIX/lib64, or PREFIX itself when it is that folder); empty when there is none.
ORIN_API std::string FindInstalledModuleFolder(const std::string& prefix);
// Registers (or unregisters) the listed modules of a folder: every one with all, else only those
// that no class of the registry names as its module. Stops at the first failure. The paths
// (un)registered are appended to done.
ORIN_API HRESULT RegisterInstalledModules(const std::string& folder, bool all, bool unregister = false,
                                          std::vector<std::string>* done = nullptr);

// What went wrong in the last failing registry call of this thread, in words ("line 4: expected
// '='", the loader's message, the file and system error): for tools and logs. Calls that
// succeed leave it as it was.
ORIN_API std::string RegistryErrorText();

}  // namespace orin
