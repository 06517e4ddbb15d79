// The Python module `orin`: late-bound scripting of registered components through dispatch.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include <cstdio>

#include "client.h"
#include "convert.h"
#include "events.h"
#include "pyobject.h"
#include "orin/bstr.h"
#include "orin/hresult.h"
#include "orin/registry.h"

namespace py = pybind11;
using namespace orinpy;

namespace {

// The small value classes are plain Python: they need no C++ and read better there.
constexpr const char* kPythonHelpers = R"PY(
import decimal as _decimal

class _EmptyType:
    """The Variant kind Empty (a value never set); None stands for Null."""
    __slots__ = ()
    _instance = None
    def __new__(cls):
        if cls._instance is None:
            cls._instance = object.__new__(cls)
        return cls._instance
    def __repr__(self):
        return "orin.Empty"
    def __bool__(self):
        return False
    def __reduce__(self):
        return "Empty"

Empty = _EmptyType()

class ErrorValue:
    """A Variant of kind error (VT_ERROR) holding a result code."""
    __slots__ = ("code",)
    def __init__(self, code):
        self.code = int(code) & 0xFFFFFFFF
    @property
    def name(self):
        return hresult_name(self.code)
    def __eq__(self, other):
        return isinstance(other, ErrorValue) and other.code == self.code
    def __hash__(self):
        return hash(("orin.ErrorValue", self.code))
    def __repr__(self):
        if self.code == 0x80020004:
            return "orin.Missing"
        return "orin.ErrorValue(%s)" % self.name

Missing = ErrorValue(0x80020004)

class Currency:
    """A currency value (VT_CY): a Decimal kept to four places."""
    __slots__ = ("value",)
    def __init__(self, value):
        if isinstance(value, Currency):
            value = value.value
        elif isinstance(value, float):
            value = _decimal.Decimal(repr(value))
        self.value = _decimal.Decimal(value).quantize(_decimal.Decimal("0.0001"), rounding=_decimal.ROUND_HALF_EVEN)
    def __eq__(self, other):
        if isinstance(other, Currency):
            return other.value == self.value
        return self.value == other
    def __hash__(self):
        return hash(self.value)
    def __repr__(self):
        return "orin.Currency(%r)" % str(self.value)

class Ref:
    """A by-reference argument: the callee may change .value; the call then returns a tuple
    of its result and the final values of its Ref arguments."""
    __slots__ = ("value",)
    def __init__(self, value=Empty):
        self.value = value
    def __repr__(self):
        return "orin.Ref(%r)" % (self.value,)

class Error(Exception):
    """A failing call: .hresult (unsigned 32-bit), .name ("E_INVALIDARG", ...), .member and
    .argument (the 0-based position or keyword name of the argument dispatch blamed, or None)."""
    def __init__(self, hresult, member=None, argument=None):
        self.hresult = int(hresult) & 0xFFFFFFFF
        self.member = member
        self.argument = argument
        text = "%s (0x%08X)" % (self.name, self.hresult)
        if member:
            text += " in " + member
        if argument is not None:
            text += ", argument %r" % (argument,)
        super().__init__(text)
    @property
    def name(self):
        return hresult_name(self.hresult)
    @name.setter
    def name(self, value):
        pass  # AttributeError's own bookkeeping writes a name here; the code's name stays

class UnknownNameError(Error, AttributeError):
    """A member name the object does not know (DISP_E_UNKNOWNNAME)."""
)PY";

void TranslateDispatchError(const DispatchError& e) {
  uint32_t code = static_cast<uint32_t>(e.hr);
  py::handle cls = e.hr == orin::DISP_E_UNKNOWNNAME ? H().unknownName : H().error;
  py::object member = e.member.empty() ? py::object(py::none()) : py::object(py::str(e.member));
  py::object exc = cls(code, member, e.argument);
  PyErr_SetObject(cls.ptr(), exc.ptr());
}

std::string Repr(const Object& o) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " at %p>", static_cast<void*>(o.unk.p.get()));
  std::string what = o.disp.p ? "<orin.Object" : "<orin.Object (no dispatch)";
  if (!o.originName.empty()) what += " " + o.originName;
  return what + buf;
}

py::tuple AsIndex(py::handle key) {
  if (PyTuple_Check(key.ptr())) return py::reinterpret_borrow<py::tuple>(key);
  return py::make_tuple(key);
}

}  // namespace

PYBIND11_MODULE(orin, m) {
  m.doc() =
      "Late-bound scripting of registered ORIN components through dispatch: create objects by "
      "ProgID or class identifier, read and write their properties, call their methods, iterate "
      "them and receive their events.";
  m.attr("__version__") = ORIN_VERSION;

  m.def("hresult_name", [](int64_t code) { return orin::HResultName(static_cast<orin::HRESULT>(static_cast<uint32_t>(code))); },
        py::arg("code"), "The name of a result code (\"E_INVALIDARG\"), or its hexadecimal form.");
  py::exec(kPythonHelpers, m.attr("__dict__"));

  py::class_<Object>(m, "Object", "A reference to a component object, called through dispatch.")
      .def("__getattr__", &GetAttr)
      .def("__setattr__", &SetAttr)
      .def("__call__",
           [](Object& self, py::args args, py::kwargs kwargs) {
             if (self.originParent.p)
               return Call(self.originParent.p.get(), self.originId, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET,
                           self.originName, args, kwargs);
             return Call(self.dispatch(), orin::DISPID_VALUE, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET,
                         "default member", args, kwargs);
           })
      .def("__getitem__",
           [](Object& self, py::handle key) {
             return Call(self.dispatch(), orin::DISPID_VALUE, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, "Item",
                         py::args(AsIndex(key)), py::kwargs());
           })
      .def("__setitem__",
           [](Object& self, py::handle key, py::handle value) {
             Put(self.dispatch(), orin::DISPID_VALUE, "Item", AsIndex(key), value);
           })
      .def("__len__",
           [](Object& self) {
             py::object n = GetAttr(self, "Count");
             return n.cast<Py_ssize_t>();
           })
      .def("__iter__", [](Object& self) { return Iterate(self.dispatch(), "_NewEnum"); })
      .def("__bool__", [](Object&) { return true; })
      .def("__eq__",
           [](Object& self, py::handle other) {
             if (!py::isinstance<Object>(other)) return false;
             return self.unk.p.get() == other.cast<Object&>().unk.p.get();
           })
      .def("__hash__", [](Object& self) { return std::hash<void*>()(self.unk.p.get()); })
      .def("__repr__", &Repr);

  py::class_<Method>(m, "Method", "A member of an object that takes arguments.")
      .def("__call__",
           [](Method& self, py::args args, py::kwargs kwargs) {
             return Call(self.target.p.get(), self.id, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, self.name,
                         args, kwargs);
           })
      .def("__getitem__",
           [](Method& self, py::handle key) {
             return Call(self.target.p.get(), self.id, orin::DISPATCH_PROPERTYGET, self.name, py::args(AsIndex(key)),
                         py::kwargs());
           })
      .def("__setitem__",
           [](Method& self, py::handle key, py::handle value) {
             Put(self.target.p.get(), self.id, self.name, AsIndex(key), value);
           })
      .def_property_readonly("name", [](Method& self) { return self.name; })
      .def("__repr__", [](Method& self) { return "<orin.Method " + self.name + ">"; });

  py::class_<Enumerator>(m, "Enumerator", "The values of an enumerator, in order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextValue);

  py::class_<Connection>(m, "Connection", py::custom_type_setup([](PyHeapTypeObject* heapType) {
                           auto* type = &heapType->ht_type;
                           type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                           type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
                             Py_VISIT(Py_TYPE(self));
                             try {
                               Py_VISIT(py::cast<Connection&>(py::handle(self)).handler());
                             } catch (...) {
                             }
                             return 0;
                           };
                           type->tp_clear = [](PyObject* self) {
                             try {
                               py::cast<Connection&>(py::handle(self)).close();
                             } catch (...) {
                             }
                             return 0;
                           };
                         }),
                         "An event connection; close() (or collection) disconnects it.")
      .def("close", &Connection::close)
      .def_property_readonly("connected", &Connection::connected)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Connection& self, py::args) { self.close(); });

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const DispatchError& e) {
      TranslateDispatchError(e);
    }
  });

  InitConvert(m);

  m.def(
      "create",
      [](const std::string& name) {
        std::u16string n = orin::Utf8ToUtf16(name);
        orin::ComPtr<orin::IUnknown> unk;
        orin::HRESULT hr;
        {
          py::gil_scoped_release unlocked;
          hr = orin::CreateObject(n, orin::IID_IUnknown, unk.putVoid());
        }
        if (orin::FAILED(hr)) throw DispatchError{hr, py::none(), name};
        return Object::FromUnknown(unk.get());
      },
      py::arg("progid_or_clsid"),
      "A new object of a registered class, by ProgID (\"ORINDICT.OrinDictionary\") or braced class "
      "identifier, found through the class registry ($ORIN_REGISTRY or the per-user file).");
  m.def(
      "invoke",
      [](Object& obj, const std::string& name, py::args args, py::kwargs kwargs) {
        return Call(obj.dispatch(), obj.idOf(name), orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, name, args, kwargs);
      },
      py::arg("obj"), py::arg("name"),
      "Calls a member by name with the given arguments (for a property that takes optional "
      "arguments, where obj.Name would read it without them).");
  m.def(
      "put",
      [](Object& obj, const std::string& name, py::args args) {
        size_t n = py::len(args);
        if (n == 0) throw py::type_error("orin.put needs the new value after the index arguments");
        py::tuple index(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) index[i] = args[i];
        Put(obj.dispatch(), obj.idOf(name), name, index, args[n - 1]);
      },
      py::arg("obj"), py::arg("name"),
      "Puts a property that takes arguments: orin.put(obj, name, *index, value), as a script "
      "writes obj.Name(index...) = value. Unsubscribing is orin.put(shdict, \"Subscriptions\", "
      "subscriber, None).");
  m.def("connect", &Connect, py::arg("obj"), py::arg("handler"), py::arg("names") = py::none(),
        "Connects handler to the events of obj; keep the returned Connection while events are wanted.");
  m.def(
      "registry_path", []() { return orin::RegistryFilePath(); }, "The class registry file in use.");
  m.def(
      "_live_python_objects", []() { return LivePythonWrappers(); },
      "For leak checks: how many Python objects components hold as automation objects.");
  m.def(
      "_module_can_unload",
      [](const std::string& path) {
        // For leak checks: asks a loaded component server whether any of its objects lives.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) throw py::value_error("module not loaded: " + path);
        using Fn = orin::HRESULT (*)();
        auto fn = reinterpret_cast<Fn>(dlsym(h, "DllCanUnloadNow"));
        orin::HRESULT hr = fn ? fn() : orin::E_FAIL;
        dlclose(h);
        return hr == orin::S_OK;
      },
      py::arg("path"));
}
