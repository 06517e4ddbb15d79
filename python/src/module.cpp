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
#include "orin/errorinfo.h"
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
    """A failing call: .hresult (unsigned 32-bit), .name ("E_INVALIDARG", ...), .member,
    .description (what the component said went wrong, else what the code means) and .argument
    (the 0-based position or keyword name of the argument dispatch blamed, or None)."""
    def __init__(self, hresult, member=None, argument=None, description=None):
        self.hresult = int(hresult) & 0xFFFFFFFF
        self.member = member
        self.argument = argument
        self.description = description or hresult_description(self.hresult)
        where = member or ""
        if argument is not None:
            where += " (argument %r)" % (argument,)
        super().__init__(failure_text(self.hresult, where, self.description))
    @property
    def name(self):
        return hresult_name(self.hresult)
    @name.setter
    def name(self, value):
        pass  # AttributeError's own bookkeeping writes a name here; the code's name stays

class UnknownNameError(Error, AttributeError):
    """A member name the object does not know (DISP_E_UNKNOWNNAME)."""

# ---- members from type information ----------------------------------------------------------
# A description is what _type_description gives: (type name, interface identifier, members),
# each member (name, kind, dispatch id, result type or None, parameters), each parameter
# (name, type, flags, default).

_FOPT, _FHASDEFAULT = 0x10, 0x20

def _class_name(description):
    name = description[0]
    return name[1:] if name[:1] == "I" and name[1:2].isupper() else name

def _entries(description, name):
    low = name.lower()
    return [e for e in description[2] if e[0].lower() == low]

def _param_text(param):
    name, kind, flags, default = param
    text = "%s: %s" % (name, kind)
    if flags & _FHASDEFAULT:
        text += " = %r" % (default,)
    elif flags & _FOPT:
        text += " = orin.Missing"
    return text

def _call_text(name, params, result):
    text = "%s(%s)" % (name, ", ".join(_param_text(p) for p in params))
    return text + (" -> %s" % result if result else "")

def _member_doc(description, name):
    """What one member is: its kind, parameters with their types and defaults, its result."""
    entries = _entries(description, name)
    if not entries:
        return None
    real = entries[0][0]
    lines = []
    method = next((e for e in entries if e[1] == "method"), None)
    get = next((e for e in entries if e[1] == "get"), None)
    put = next((e for e in entries if e[1] in ("put", "putref")), None)
    if method:
        lines.append("%s  (method)" % _call_text(real, method[4], method[3]))
    if get or put:
        access = "read and write" if get and put else "read-only" if get else "write-only"
        if get and get[4]:
            lines.append("%s  (property with arguments, %s)" % (_call_text(real, get[4], get[3]), access))
        elif get:
            lines.append("%s -> %s  (property, %s)" % (real, get[3], access))
        else:
            lines.append("%s = %s  (property, %s)" % (real, put[4][-1][1] if put[4] else "Variant", access))
        if put and len(put[4]) > 1:
            lines.append("orin.put(obj, %r, %s) writes it" % (real, ", ".join(p[0] for p in put[4])))
    return "\n".join(lines)

def _member_signature(description, name):
    import inspect
    entries = _entries(description, name)
    call = next((e for e in entries if e[1] == "method"), None) or next((e for e in entries if e[1] == "get"), None)
    if call is None:
        return None
    params = []
    for pname, kind, flags, default in call[4]:
        if flags & _FHASDEFAULT:
            d = default
        elif flags & _FOPT:
            d = Missing
        else:
            d = inspect.Parameter.empty
        params.append(inspect.Parameter(pname, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=d, annotation=kind))
    return inspect.Signature(params, return_annotation=call[3] or inspect.Signature.empty)

def _member_names(description):
    names = {}
    for e in description[2]:
        if not e[0].startswith("_"):
            names.setdefault(e[0], None)
    return sorted(names, key=str.lower)

_doc_classes = {}

def _doc_class(description):
    """A class that documents an automation object's members, for help()."""
    key = (description[0], description[1], tuple((e[0], e[1], e[2]) for e in description[2]))
    cls = _doc_classes.get(key)
    if cls is not None:
        return cls
    name = _class_name(description)
    ns = {"__module__": "orin",
          "__doc__": "An automation object with the interface %s %s. Its members, from its type "
                     "information, are called through dispatch; names ignore case." % description[:2]}
    for member in _member_names(description):
        doc = _member_doc(description, member)
        entries = _entries(description, member)
        callable_ = any(e[1] == "method" or (e[1] == "get" and e[4]) for e in entries)
        if callable_:
            def call(self, *args, _name=member, **kwargs):
                return invoke(self, _name, *args, **kwargs)
            call.__name__ = call.__qualname__ = member
            call.__doc__ = doc
            call.__signature__ = _member_signature(description, member)
            ns[member] = call
        else:
            ns[member] = property(lambda self, _name=member: getattr(self, _name), doc=doc)
    cls = type(name, (), ns)
    _doc_classes[key] = cls
    return cls

def _dir(obj):
    description = _type_description(obj)
    names = set(object.__dir__(obj))
    if description is not None:
        names.update(_member_names(description))
    return sorted(names)
)PY";

// DISP_E_UNKNOWNNAME maps to UnknownNameError, which is also an AttributeError, so hasattr and
// getattr with a default treat an unknown member as absent. Empty member or description strings
// become None; with no description, Error falls back to hresult_description.
void TranslateDispatchError(const DispatchError& e) {
  uint32_t code = static_cast<uint32_t>(e.hr);
  py::handle cls = e.hr == orin::DISP_E_UNKNOWNNAME ? H().unknownName : H().error;
  py::object member = e.member.empty() ? py::object(py::none()) : py::object(py::str(e.member));
  py::object description = e.description.empty() ? py::object(py::none()) : py::object(py::str(e.description));
  py::object exc = cls(code, member, e.argument, description);
  // The class and the ready-made instance are both set, so Python raises exactly this exception
  // object.
  PyErr_SetObject(cls.ptr(), exc.ptr());
}

// The result looks like "<orin.Object OrinDictionary at 0x…>": _class_name turns the type name
// "IOrinDictionary" into "OrinDictionary". Without type information the member name the object
// came from is used instead, if it has one.
std::string Repr(const Object& o) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " at %p>", static_cast<void*>(o.unk.p.get()));
  std::string what = o.disp.p ? "<orin.Object" : "<orin.Object (no dispatch)";
  py::object description = TypeDescription(o.disp.p.get());
  if (!description.is_none()) what += " " + Module().attr("_class_name")(description).cast<std::string>();
  else if (!o.originName.empty()) what += " " + o.originName;
  return what + buf;
}

// helper names a Python function in the module, either _member_doc or _member_signature. The
// result is None when the target has no type information.
py::object MethodDescription(const Method& m, const char* helper) {
  py::object description = TypeDescription(m.target.p.get());
  if (description.is_none()) return py::none();
  return Module().attr(helper)(description, m.name);
}

// A tuple key is spread into several index arguments, so obj[1, 2] passes 1 and 2, and obj[(1, 2)]
// does the same; any other key is one argument.
py::tuple AsIndex(py::handle key) {
  if (PyTuple_Check(key.ptr())) return py::reinterpret_borrow<py::tuple>(key);
  return py::make_tuple(key);
}

}  // namespace

// The Python helpers look up hresult_name, hresult_description, failure_text, invoke and
// _type_description in the module's globals when they run, so all of these live in the same
// namespace.
PYBIND11_MODULE(orin, m) {
  m.doc() =
      "Late-bound scripting of registered ORIN components through dispatch: create objects by "
      "ProgID or class identifier, read and write their properties, call their methods, iterate "
      "them and receive their events.";
  m.attr("__version__") = ORIN_VERSION;

  // The code is taken as a 64-bit value and then cut to its low 32 bits, so the signed -2147024809
  // and the unsigned 0x80070057 name the same code.
  m.def("hresult_name", [](int64_t code) { return orin::HResultName(static_cast<orin::HRESULT>(static_cast<uint32_t>(code))); },
        py::arg("code"), "The name of a result code (\"E_INVALIDARG\"), or its hexadecimal form.");
  m.def("hresult_description",
        [](int64_t code) { return orin::HResultDescription(static_cast<orin::HRESULT>(static_cast<uint32_t>(code))); },
        py::arg("code"), "What a result code means, in a few words (\"one or more arguments are not valid\").");
  m.def("failure_text",
        [](int64_t code, const std::string& member, const std::string& description) {
          return orin::FailureText(static_cast<orin::HRESULT>(static_cast<uint32_t>(code)), member, description);
        },
        py::arg("code"), py::arg("member") = "", py::arg("description") = "",
        "The one line orin.Error and the tools print for a failure: member, what went wrong, the code.");
  // Module() keeps the module so that Repr and MethodDescription can reach the Python helpers
  // later.
  Module() = m;
  m.def(
      "_type_description", [](Object& o) { return TypeDescription(o.disp.p.get()); }, py::arg("obj"),
      "What the object's type information says of its members, as data (None without any).");
  // Running the helpers in the module's own dictionary makes Empty, Missing, Error and the rest
  // attributes of orin.
  py::exec(kPythonHelpers, m.attr("__dict__"));

  py::class_<Object>(m, "Object", "A reference to a component object, called through dispatch.")
      .def("__getattr__", &GetAttr)
      .def("__setattr__", &SetAttr)
      .def("__call__",
           [](Object& self, py::args args, py::kwargs kwargs) {
             // An object that came from reading a member of a parent is called by invoking that
             // member on the parent with its id; any other object is called through its default
             // member.
             if (self.originParent.p)
               return Call(self.originParent.p.get(), self.originId, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET,
                           self.originName, args, kwargs);
             return Call(self.dispatch(), orin::DISPID_VALUE, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET,
                         "default member", args, kwargs);
           })
      .def("__getitem__",
           [](Object& self, py::handle key) {
             // obj[key] is a read of the default member with the key as its index arguments;
             // "Item" is only the name this call is given.
             return Call(self.dispatch(), orin::DISPID_VALUE, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, "Item",
                         py::args(AsIndex(key)), py::kwargs());
           })
      .def("__setitem__",
           [](Object& self, py::handle key, py::handle value) {
             Put(self.dispatch(), orin::DISPID_VALUE, "Item", AsIndex(key), value);
           })
      .def("__len__",
           [](Object& self) {
             // Length comes from the Count property; a value that is not an integer makes the cast
             // throw.
             py::object n = GetAttr(self, "Count");
             return n.cast<Py_ssize_t>();
           })
      .def("__iter__", [](Object& self) { return Iterate(self.dispatch(), "_NewEnum"); })
      .def("__bool__", [](Object&) { return true; })
      .def("__eq__",
           [](Object& self, py::handle other) {
             // Two objects are equal when their IUnknown pointers match; objects of other types
             // compare unequal instead of returning NotImplemented.
             if (!py::isinstance<Object>(other)) return false;
             return self.unk.p.get() == other.cast<Object&>().unk.p.get();
           })
      .def("__hash__", [](Object& self) { return std::hash<void*>()(self.unk.p.get()); })
      .def("__dir__", [](py::object self) { return Module().attr("_dir")(self); })
      .def("__repr__", &Repr);

  py::class_<Method>(m, "Method", "A member of an object that takes arguments.")
      .def("__call__",
           [](Method& self, py::args args, py::kwargs kwargs) {
             return Call(self.target.p.get(), self.id, orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, self.name,
                         args, kwargs);
           })
      .def("__getitem__",
           [](Method& self, py::handle key) {
             // Subscripting reads a property only: obj.Items[3] reads Items with index 3, and
             // never calls it as a method.
             return Call(self.target.p.get(), self.id, orin::DISPATCH_PROPERTYGET, self.name, py::args(AsIndex(key)),
                         py::kwargs());
           })
      .def("__setitem__",
           [](Method& self, py::handle key, py::handle value) {
             // Assignment through a subscript writes a property that takes arguments:
             // obj.Value["a"] = 1 puts Value with index "a".
             Put(self.target.p.get(), self.id, self.name, AsIndex(key), value);
           })
      .def_property_readonly("name", [](Method& self) { return self.name; })
      // Only reached for names the type lacks: a routine's own name, for help().
      .def("__getattr__",
           [](Method& self, const std::string& name) -> py::object {
             // Python calls this only for names the type lacks, so __name__ and __qualname__ are
             // served here for help().
             if (name == "__name__" || name == "__qualname__") return py::str(self.name);
             throw py::attribute_error(name);
           })
      // What the member's type information says: kind, parameters, result.
      .def_property_readonly("__doc__", [](Method& self) { return MethodDescription(self, "_member_doc"); })
      .def_property_readonly("__signature__",
                             [](Method& self) { return MethodDescription(self, "_member_signature"); })
      // A descriptor's __get__ makes help() document it as a routine, with its signature.
      .def("__get__", [](py::object self, py::handle, py::handle) { return self; })
      .def("__repr__", [](Method& self) { return "<orin.Method " + self.name + ">"; });

  // Enumerator returns itself from __iter__, so a single pass consumes it.
  py::class_<Enumerator>(m, "Enumerator", "The values of an enumerator, in order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextValue);

  py::class_<Connection>(m, "Connection", py::custom_type_setup([](PyHeapTypeObject* heapType) {
                           auto* type = &heapType->ht_type;
                           // Taking part in garbage collection lets cycles that run through the
                           // handler, such as a handler that keeps its own Connection, be
                           // collected.
                           type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                           type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
                             // A heap type's instances must visit their type.
                             Py_VISIT(Py_TYPE(self));
                             try {
                               // The handler is borrowed and null once the connection is closed,
                               // and Py_VISIT skips null. Exceptions are swallowed because none
                               // may leave this C callback.
                               Py_VISIT(py::cast<Connection&>(py::handle(self)).handler());
                             } catch (...) {
                             }
                             return 0;
                           };
                           type->tp_clear = [](PyObject* self) {
                             try {
                               // Clearing a cycle closes the connection; the collector holds the
                               // lock, so close also drops the handler.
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

  // Only DispatchError is handled here; any other exception leaves the lambda and goes on to
  // pybind11's other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const DispatchError& e) {
      TranslateDispatchError(e);
    }
  });

  // This runs after the helpers exist, because Helpers reads Empty, Error and the other Python
  // classes from the module.
  InitConvert(m);

  m.def(
      "create",
      [](const std::string& name) {
        std::u16string n = orin::Utf8ToUtf16(name);
        orin::ComPtr<orin::IUnknown> unk;
        orin::HRESULT hr;
        {
          // The lock is released during creation, which may load a component server and run its
          // code, so other Python threads keep running.
          py::gil_scoped_release unlocked;
          // The thread's error information is cleared before creating, so that any found after a
          // failure belongs to this creation.
          orin::ClearErrorInfo();
          hr = orin::CreateObject(n, orin::IID_IUnknown, unk.putVoid());
        }
        // The ProgID or class identifier is the member name in the resulting error.
        if (orin::FAILED(hr)) throw DispatchError{hr, py::none(), name};
        return Object::FromUnknown(unk.get());
      },
      py::arg("progid_or_clsid"),
      "A new object of a registered class, by ProgID (\"ORINDICT.OrinDictionary\") or braced class "
      "identifier, found through the class registry ($ORIN_REGISTRY or the per-user file).");
  m.def(
      "invoke",
      [](Object& obj, const std::string& name, py::args args, py::kwargs kwargs) {
        // The member's id is looked up by name, and the call requests both a method call and a
        // property read, so a property with optional arguments can be called with some or none of
        // them.
        return Call(obj.dispatch(), obj.idOf(name), orin::DISPATCH_METHOD | orin::DISPATCH_PROPERTYGET, name, args, kwargs);
      },
      py::arg("obj"), py::arg("name"),
      "Calls a member by name with the given arguments (for a property that takes optional "
      "arguments, where obj.Name would read it without them).");
  m.def(
      "put",
      [](Object& obj, const std::string& name, py::args args) {
        size_t n = py::len(args);
        // At least the value is required; every argument before it is an index.
        if (n == 0) throw py::type_error("orin.put needs the new value after the index arguments");
        py::tuple index(n - 1);
        // All arguments but the last form the index, so put(obj, "Item", "k", 5) writes index
        // ("k",) with the value 5.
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
        // RTLD_NOLOAD finds only a library that is already loaded and never loads one.
        if (!h) throw py::value_error("module not loaded: " + path);
        using Fn = orin::HRESULT (*)();
        auto fn = reinterpret_cast<Fn>(dlsym(h, "DllCanUnloadNow"));
        // A server that does not export DllCanUnloadNow counts as E_FAIL, so the answer is False.
        orin::HRESULT hr = fn ? fn() : orin::E_FAIL;
        // dlopen with RTLD_NOLOAD still adds a reference, and this call balances it.
        dlclose(h);
        // Only S_OK means the server can unload; any other result, such as S_FALSE, means some of
        // its objects still live.
        return hr == orin::S_OK;
      },
      py::arg("path"));
}
