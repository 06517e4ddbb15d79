// Python objects as automation objects (see pyobject.h). convert.cpp hands them to components;
// components call them through IDispatch or, for the interfaces they call directly, through
// the interface's own slots, which land in the same call by the member's dispatch identifier.
#include "pyobject.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "callback.h"
#include "client.h"
#include "convert.h"
#include "orin/bstr.h"
#include "orin/orinshdict.h"

namespace orinpy {

using namespace orin;

namespace {

// Answered only by these objects: finds the Python object behind one.
constexpr IID IID_PythonObject = {0x3F6D1E52, 0x8C47, 0x4B0A, {0x9D, 0x21, 0x5E, 0x70, 0xA4, 0x13, 0xC6, 0x8B}};

// The members of the interfaces components call directly, at their dispatch identifiers.
struct InterfaceMember {
  DISPID id;
  const char* name;
};
constexpr InterfaceMember kSubscriberMembers[] = {{1, "OnAdd"}, {2, "OnChange"}, {3, "OnRemove"}, {4, "OnNotify"}};

// Other names get identifiers from here on, per object, in the order they are asked for.
constexpr DISPID kFirstNameId = 1000;

bool SameName(const std::string& a, const char* b) { return NamesEqualIgnoreCase(Utf8ToUtf16(a), Utf8ToUtf16(b)); }

// The attribute of obj that `name` names: itself when it exists, else the one equal to it
// without regard to case, as dispatch matches names. Empty when there is none; names with two
// leading underscores are Python's own and never answer.
std::string ResolveName(py::handle obj, const std::string& name) {
  if (name.empty() || name.rfind("__", 0) == 0) return {};
  if (PyObject_HasAttrString(obj.ptr(), name.c_str())) return name;
  py::object names = py::reinterpret_steal<py::object>(PyObject_Dir(obj.ptr()));
  if (!names) throw py::error_already_set();
  std::u16string want = Utf8ToUtf16(name);
  for (py::handle n : names) {
    std::string s = py::str(n);
    if (s.rfind("__", 0) != 0 && NamesEqualIgnoreCase(Utf8ToUtf16(s), want)) return s;
  }
  return {};
}

// Whether obj has a method for any member of an interface (it then answers that interface).
template <size_t N>
bool OffersAny(py::handle obj, const InterfaceMember (&members)[N]) {
  for (const auto& m : members)
    if (!ResolveName(obj, m.name).empty()) return true;
  return false;
}

class PyAutomation;

// The live automation objects by Python object, so one Python object has one identity.
struct Registry {
  std::mutex mu;
  std::unordered_map<PyObject*, PyAutomation*> live;
};
Registry& Live() {
  static Registry* r = new Registry;  // never destroyed: a last Release may come during exit
  return *r;
}

class PyAutomation final : public IOrinShDictSubscriber {
 public:
  PyAutomation(py::handle obj, bool subscriber) : obj_(obj.inc_ref().ptr()), subscriber_(subscriber) {}

  PyObject* object() const { return obj_; }

  // A new reference unless the last one is already gone (the object is then being destroyed).
  bool tryAddRef() {
    uint32_t n = refs_.load(std::memory_order_relaxed);
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_PythonObject ||
        (subscriber_ && iid == IID_IOrinShDictSubscriber)) {
      AddRef();
      *out = static_cast<IOrinShDictSubscriber*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override;

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, uint32_t count, LCID, DISPID* ids) override {
    if (!ids || (count > 0 && !names)) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!InterpreterUsable()) return E_UNEXPECTED;
    py::gil_scoped_acquire locked;
    std::string actual;
    try {
      actual = ResolveName(obj_, Utf16ToUtf8(names[0] ? std::u16string_view(names[0]) : u""));
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(py::reinterpret_borrow<py::object>(obj_));
      return DISP_E_UNKNOWNNAME;
    } catch (const std::exception&) {
      return DISP_E_UNKNOWNNAME;
    }
    if (actual.empty()) return DISP_E_UNKNOWNNAME;
    ids[0] = idFor(actual);
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;  // arguments are passed by position only
  }

  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    if (!InterpreterUsable()) return E_UNEXPECTED;
    py::gil_scoped_acquire locked;
    return invoke(id, flags, *params, true, result);
  }

  // IOrinShDictSubscriber, called directly: the same call as through dispatch.
  HRESULT OnAdd(IOrinShDict* shDict, BSTR key, Variant value) override {
    return callDirect(1, {Dispatch(shDict), String(key), value});
  }
  HRESULT OnChange(IOrinShDict* shDict, BSTR key, Variant value) override {
    return callDirect(2, {Dispatch(shDict), String(key), value});
  }
  HRESULT OnRemove(IOrinShDict* shDict, BSTR key) override { return callDirect(3, {Dispatch(shDict), String(key)}); }
  HRESULT OnNotify(IOrinShDict* shDict, BSTR key, Variant value, BSTR who) override {
    return callDirect(4, {Dispatch(shDict), String(key), value, String(who)});
  }

 private:
  ~PyAutomation() {
    if (!InterpreterUsable()) return;  // Python is gone or going: its object is not ours to touch
    py::gil_scoped_acquire locked;
    Py_DECREF(obj_);
  }

  // Borrowed views for the arguments of a direct call; nothing here is freed.
  static Variant Dispatch(IDispatch* p) {
    Variant v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = p;
    return v;
  }
  static Variant String(BSTR s) {
    Variant v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s;
    return v;
  }

  HRESULT callDirect(DISPID id, std::initializer_list<Variant> args) {
    std::vector<Variant> reversed(args.size());
    size_t k = args.size();
    for (const Variant& a : args) reversed[--k] = a;  // shallow: the arguments stay the caller's
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    if (!InterpreterUsable()) return E_UNEXPECTED;
    py::gil_scoped_acquire locked;
    return invoke(id, DISPATCH_METHOD, dp, false, nullptr);
  }

  // Identifiers of names; the table is guarded by the interpreter lock.
  DISPID idFor(const std::string& actual) {
    for (const auto& m : kSubscriberMembers)
      if (SameName(actual, m.name)) return m.id;
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == actual) return kFirstNameId + static_cast<DISPID>(i);
    names_.push_back(actual);
    return kFirstNameId + static_cast<DISPID>(names_.size() - 1);
  }
  std::string nameOf(DISPID id) const {
    for (const auto& m : kSubscriberMembers)
      if (m.id == id) return m.name;
    if (id >= kFirstNameId && static_cast<size_t>(id - kFirstNameId) < names_.size()) return names_[id - kFirstNameId];
    return {};
  }

  // One call with the interpreter lock held: DISPID_VALUE is the object itself, other
  // identifiers its attributes. Methods are called (never by a plain property read),
  // attributes read and written.
  HRESULT invoke(DISPID id, uint16_t flags, const DISPPARAMS& params, bool refs, Variant* result) {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) {
      if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
      if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;  // no indexed attributes
    } else if (params.cNamedArgs > 0) {
      return DISP_E_NONAMEDARGS;
    }
    try {
      py::handle self(obj_);
      py::object target;
      std::string actual;
      if (id == DISPID_VALUE) {
        if (put) return DISP_E_MEMBERNOTFOUND;
        target = py::reinterpret_borrow<py::object>(self);
      } else {
        std::string name = nameOf(id);
        if (name.empty()) return DISP_E_MEMBERNOTFOUND;
        actual = ResolveName(self, name);
        if (actual.empty()) return DISP_E_MEMBERNOTFOUND;
        target = self.attr(actual.c_str());
      }
      if (put) {
        py::setattr(self, actual.c_str(), FromVariant(params.rgvarg[0]));
        return S_OK;
      }
      if (PyCallable_Check(target.ptr())) {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        return CallPython(target, py::list(), &params, refs, result);
      }
      if (id == DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      if (params.cArgs > 0) return DISP_E_BADPARAMCOUNT;
      if (result) {
        Var v = ToVar(target);
        VariantClear(result);
        *result = v.detach();
      }
      return S_OK;
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(py::reinterpret_borrow<py::object>(obj_));
    } catch (py::builtin_exception& e) {
      e.set_error();
      ReportUnraisable(py::handle(obj_));
    } catch (const DispatchError& e) {
      PyErr_Format(PyExc_RuntimeError, "a value could not be read: 0x%08X", static_cast<unsigned>(e.hr));
      ReportUnraisable(py::handle(obj_));
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      ReportUnraisable(py::handle(obj_));
    }
    return DISP_E_EXCEPTION;
  }

  std::atomic<uint32_t> refs_{1};
  PyObject* obj_;  // our reference
  const bool subscriber_;
  std::vector<std::string> names_;
};

uint32_t PyAutomation::Release() {
  uint32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    {
      Registry& r = Live();
      std::lock_guard lk(r.mu);
      auto it = r.live.find(obj_);
      if (it != r.live.end() && it->second == this) r.live.erase(it);
    }
    delete this;
  }
  return n;
}

}  // namespace

IDispatch* WrapPython(py::handle obj) {
  Registry& r = Live();
  {
    std::lock_guard lk(r.mu);
    auto it = r.live.find(obj.ptr());
    if (it != r.live.end() && it->second->tryAddRef()) return it->second;
  }
  // Looking at the object may run Python code (and let other threads in): done unlocked.
  bool subscriber = OffersAny(obj, kSubscriberMembers);
  auto* made = new PyAutomation(obj, subscriber);
  PyAutomation* existing = nullptr;
  {
    std::lock_guard lk(r.mu);
    auto it = r.live.find(obj.ptr());
    if (it != r.live.end() && it->second->tryAddRef()) existing = it->second;
    else r.live[obj.ptr()] = made;
  }
  if (existing) {
    made->Release();
    return existing;
  }
  return made;
}

PyObject* UnwrapPython(IUnknown* p) {
  if (!p) return nullptr;
  void* found = nullptr;
  if (FAILED(p->QueryInterface(IID_PythonObject, &found)) || !found) return nullptr;
  auto* w = static_cast<PyAutomation*>(static_cast<IOrinShDictSubscriber*>(found));
  PyObject* obj = w->object();
  w->Release();  // the caller's reference keeps it alive
  return obj;
}

size_t LivePythonWrappers() {
  Registry& r = Live();
  std::lock_guard lk(r.mu);
  return r.live.size();
}

}  // namespace orinpy
