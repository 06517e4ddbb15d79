#pragma once
// The late-bound client: Python wrappers of dispatch objects, their members and enumerators,
// and the calls through GetIDsOfNames and Invoke.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "orin/dispatch.h"
#include "orin/enumvariant.h"
#include "orin/unknown.h"

namespace orinpy {

namespace py = pybind11;

// A failing call: translated into orin.Error (or orin.UnknownNameError) by the module. Made
// right after the failure, it takes the description the callee left on this thread (callers
// clear the thread's error information before they call).
struct DispatchError {
  orin::HRESULT hr;
  py::object argument;  // None, a 0-based position or a keyword name
  std::string member;
  std::string description;  // empty when the callee said nothing

  DispatchError(orin::HRESULT code, py::object arg, std::string name);
};

// Drops a reference with the interpreter lock released when this thread holds it: the last
// Release of an object may wait for threads that deliver its events, which need the lock.
void ReleaseUnlocked(orin::IUnknown* p);

template <class T>
struct Held {
  orin::ComPtr<T> p;
  Held() = default;
  explicit Held(orin::ComPtr<T> q) : p(std::move(q)) {}
  Held(Held&&) = default;
  Held& operator=(Held&&) = default;
  Held(const Held&) = default;
  ~Held() { if (T* raw = p.detach()) ReleaseUnlocked(raw); }
};

// orin.Object: one object reference. `origin` is set when the object came back from a property
// get without arguments: calling it with arguments then calls that member again with them
// (`d.Keys("a*")`), where other objects call their default member.
struct Object {
  Held<orin::IUnknown> unk;
  Held<orin::IDispatch> disp;  // null when the object has no dispatch side
  Held<orin::IDispatch> originParent;
  orin::DISPID originId = 0;
  std::string originName;
  std::unordered_map<std::string, orin::DISPID> ids;  // names looked up so far, as spelt

  static Object FromUnknown(orin::IUnknown* p);    // adds its own reference
  static Object FromDispatch(orin::IDispatch* p);  // adds its own reference
  orin::IDispatch* dispatch() const;               // throws E_NOINTERFACE without one
  orin::DISPID idOf(const std::string& name);
};

// orin.Method: a member that takes arguments, bound to its object.
struct Method {
  Held<orin::IDispatch> target;
  orin::DISPID id = 0;
  std::string name;
};

// orin.Enumerator: the values of an IEnumVARIANT, one at a time.
struct Enumerator {
  Held<orin::IEnumVARIANT> e;
};

orin::DISPID LookupId(orin::IDispatch* d, const std::string& name);

// Calls member `id` with positional args and keyword (named) args; returns the result, or a
// tuple (result, final values of the orin.Ref arguments...) when any argument was an orin.Ref.
py::object Call(orin::IDispatch* d, orin::DISPID id, uint16_t flags, const std::string& name,
                const py::args& args, const py::kwargs& kwargs);
// Property put (PUTREF first for objects): index arguments, then the new value.
void Put(orin::IDispatch* d, orin::DISPID id, const std::string& name, const py::tuple& index,
         py::handle value);

// Python protocol of the wrappers.
py::object GetAttr(Object& self, const std::string& name);
void SetAttr(Object& self, const std::string& name, py::handle value);
py::object Iterate(orin::IDispatch* d, const std::string& what);
py::object NextValue(Enumerator& e);

// What an object's type information says of it, as Python data, or None without any:
// (type name, interface identifier, [(member name, kind, dispatch id, result type or None,
// [(parameter name, type, PARAMFLAG bits, default)])]), kind one of "method", "get", "put",
// "putref"; the default is meaningful with PARAMFLAG_FHASDEFAULT only.
py::object TypeDescription(orin::IDispatch* d);

// The module `orin` itself, for the helpers written in Python (set once at import).
py::handle& Module();

void RegisterClient(py::module_& m);

}  // namespace orinpy
