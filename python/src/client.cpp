/*
 * Carries Python attribute reads, writes, calls and iteration on dispatch objects through
 * GetIDsOfNames and Invoke. A read first tries a property get and falls back to a bound Method
 * object; a write becomes a property put; a call packs positional and keyword arguments, with
 * orin.Ref ones passed by reference, into DISPPARAMS. Iteration fetches DISPID_NEWENUM and reads
 * the IEnumVARIANT one value at a time. Each Invoke runs with the interpreter lock released and
 * the thread's error information cleared, so a DispatchError built right after a failure takes
 * only the callee's description. Object caches member identifiers by name, and TypeDescription
 * turns type information into the tuples the Python side documents.
 */
#include "client.h"

#include <climits>
#include <memory>

#include "convert.h"
#include "orin/bstr.h"
#include "orin/errorinfo.h"
#include "orin/typeinfo.h"
#include "pyobject.h"

namespace orinpy {

using namespace orin;

namespace {

// Marks argErr as not set. Dispatch fills it only for some failures, and argument() reports no
// position for it.
constexpr uint32_t kNoArgErr = UINT32_MAX;

std::u16string Utf16(const std::string& s) { return Utf8ToUtf16(s); }

// PyObject_IsInstance answers -1 on error, which counts as not a Ref here.
bool IsRef(py::handle v) { return PyObject_IsInstance(v.ptr(), H().ref.ptr()) == 1; }

// The codes a property get without arguments answers when the member is a method (no get
// under that name) or needs arguments: the attribute is then the callable member. Any other
// failure is the property's own and is raised.
bool NeedsCall(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL;
}

// Arguments of one Invoke: rgvarg in the order Invoke wants (named first, then positional
// last first). orin.Ref arguments are passed as references to Variants kept here, so the
// callee can write through them.
struct CallArgs {
  std::vector<Var> values;          // rgvarg
  std::vector<DISPID> namedIds;
  std::vector<std::string> namedNames;
  std::vector<std::unique_ptr<Var>> refStore;
  std::vector<std::pair<py::handle, Var*>> refs;  // Ref object, its storage (declared order)
  size_t named = 0;

  // The Ref's current value is copied into storage owned here, and the slot becomes
  // VT_BYREF|VT_VARIANT pointing at it, so the callee can replace the value. The unique_ptr keeps
  // that address fixed while refStore grows.
  void addRef(py::handle refObj, Var* slot) {
    auto store = std::make_unique<Var>(ToVar(refObj.attr("value")));
    slot->vt = VT_BYREF | VT_VARIANT;
    slot->pvarVal = store.get();
    refs.emplace_back(refObj, store.get());
    refStore.push_back(std::move(store));
  }

  // Empty vectors are passed as null pointers.
  DISPPARAMS params() {
    return DISPPARAMS{values.empty() ? nullptr : values.data(), namedIds.empty() ? nullptr : namedIds.data(),
                      static_cast<uint32_t>(values.size()), static_cast<uint32_t>(namedIds.size())};
  }

  // Where dispatch reported a bad argument: its position or keyword name.
  py::object argument(uint32_t argErr) const {
    // argErr indexes rgvarg: below `named` it is a keyword in kwargs order, otherwise positions
    // count from the end. With three values and none named, argErr 0 is the last argument,
    // position 2.
    if (argErr == kNoArgErr || argErr >= values.size()) return py::none();
    if (argErr < named) return py::str(namedNames[argErr]);
    return py::int_(values.size() - 1 - argErr);
  }
};

HRESULT InvokeUnlocked(IDispatch* d, DISPID id, uint16_t flags, DISPPARAMS* dp, Variant* result, uint32_t* argErr) {
  // The lock stays released for the whole Invoke, so a callee that fires events or calls back into
  // Python from another thread can take it. Error information is cleared so a later DispatchError
  // reads only this call's.
  py::gil_scoped_release unlocked;
  ClearErrorInfo();
  return d->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, dp, result, nullptr, argErr);
}

}  // namespace

DispatchError::DispatchError(HRESULT code, py::object arg, std::string name)
    : hr(code), argument(std::move(arg)), member(std::move(name)) {
  // A description is taken only for a failing code.
  ErrorReport report;
  if (FAILED(code) && TakeErrorReport(code, &report)) description = std::move(report.description);
}

void ReleaseUnlocked(IUnknown* p) {
  if (!p) return;
  // The lock is given up only when this thread holds it and the interpreter is running; before
  // start or while finalizing, Release runs directly.
  if (Py_IsInitialized() && PyGILState_Check() && !_Py_IsFinalizing()) {
    py::gil_scoped_release unlocked;
    p->Release();
  } else {
    p->Release();
  }
}

Object Object::FromUnknown(IUnknown* p) {
  Object o;
  // unk holds p itself even when it also answers IDispatch; disp stays null when the query fails.
  o.unk.p = ComPtr<IUnknown>(p);
  ComPtr<IDispatch> d;
  if (p && SUCCEEDED(p->QueryInterface(IID_IDispatch, d.putVoid()))) o.disp.p = std::move(d);
  return o;
}

Object Object::FromDispatch(IDispatch* p) {
  Object o;
  o.disp.p = ComPtr<IDispatch>(p);
  ComPtr<IUnknown> u;
  // The IUnknown query gives the object's identity pointer; when it fails the dispatch pointer
  // stands in for it.
  if (p && SUCCEEDED(p->QueryInterface(IID_IUnknown, u.putVoid()))) o.unk.p = std::move(u);
  else o.unk.p = ComPtr<IUnknown>(p);
  return o;
}

IDispatch* Object::dispatch() const {
  if (!disp.p) throw DispatchError{E_NOINTERFACE, py::none(), "IDispatch"};
  return disp.p.get();
}

DISPID LookupId(IDispatch* d, const std::string& name) {
  std::u16string n = Utf16(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  ClearErrorInfo();
  HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // A failed lookup raises with the name as the member, so the module can report the unknown name.
  if (FAILED(hr)) throw DispatchError{hr, py::none(), name};
  return id;
}

DISPID Object::idOf(const std::string& name) {
  // Identifiers are cached under the exact spelling used, so another spelling of the same name is
  // looked up again.
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  DISPID id = LookupId(dispatch(), name);
  ids.emplace(name, id);
  return id;
}

py::object Call(IDispatch* d, DISPID id, uint16_t flags, const std::string& name, const py::args& args,
                const py::kwargs& kwargs) {
  CallArgs ca;
  // kwargs is null when the call had no keywords.
  size_t nNamed = kwargs ? py::len(kwargs) : 0;
  size_t nPos = py::len(args);
  // rgvarg layout: named values first in kwargs order, then positional values last first.
  ca.values.resize(nNamed + nPos);
  ca.named = nNamed;
  if (nNamed) {
    // The member and its parameter names in one lookup: the parameters' identifiers come back
    // after the member's.
    std::vector<std::u16string> names{Utf16(name)};
    for (auto item : kwargs) {
      std::string kw = py::str(item.first);
      ca.namedNames.push_back(kw);
      names.push_back(Utf16(kw));
    }
    std::vector<LPOLESTR> raw;
    for (auto& n : names) raw.push_back(n.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    ClearErrorInfo();
    // The member goes as names[0] with the keyword names after it, so ids[1..] line up with
    // namedNames.
    HRESULT hr = d->GetIDsOfNames(GUID_NULL, raw.data(), static_cast<uint32_t>(raw.size()), LOCALE_USER_DEFAULT, ids.data());
    if (FAILED(hr)) {
      py::object which = py::none();
      // The first keyword left DISPID_UNKNOWN is reported as the bad argument; when every keyword
      // resolved, the argument stays None.
      for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == DISPID_UNKNOWN) { which = py::str(ca.namedNames[i - 1]); break; }
      throw DispatchError{hr, which, name};
    }
    ca.namedIds.assign(ids.begin() + 1, ids.end());
    size_t i = 0;
    for (auto item : kwargs) {
      if (IsRef(item.second)) ca.addRef(item.second, &ca.values[i]);
      else ToVariant(item.second, &ca.values[i]);
      ++i;
    }
  }
  for (size_t j = 0; j < nPos; ++j) {
    // Positional j goes to index nNamed + nPos - 1 - j: with one keyword and two positional
    // arguments, args[0] lands at 2 and args[1] at 1.
    Var* slot = &ca.values[nNamed + nPos - 1 - j];
    py::handle a = args[j];
    if (IsRef(a)) ca.addRef(a, slot);
    else ToVariant(a, slot);
  }
  // References come back in declared order: positional first, then keywords.
  if (!ca.refs.empty() && nNamed) {
    std::vector<std::pair<py::handle, Var*>> ordered;
    for (auto& r : ca.refs) {
      bool positional = false;
      for (size_t j = 0; j < nPos; ++j) positional = positional || py::handle(args[j]).is(r.first);
      if (positional) ordered.push_back(r);
    }
    for (auto& r : ca.refs)
      if (std::find(ordered.begin(), ordered.end(), r) == ordered.end()) ordered.push_back(r);
    ca.refs = std::move(ordered);
  }

  DISPPARAMS dp = ca.params();
  Var result;
  uint32_t argErr = kNoArgErr;
  HRESULT hr = InvokeUnlocked(d, id, flags, &dp, &result, &argErr);
  if (FAILED(hr)) throw DispatchError{hr, ca.argument(argErr), name};
  py::object value = FromVariant(result);
  if (ca.refs.empty()) return value;
  // With Refs the result is (value, ref1, ...), and each Ref's value is also set to what the
  // callee left in its Variant.
  py::tuple out(ca.refs.size() + 1);
  out[0] = value;
  for (size_t i = 0; i < ca.refs.size(); ++i) {
    py::object v = FromVariant(*ca.refs[i].second);
    ca.refs[i].first.attr("value") = v;
    out[i + 1] = v;
  }
  return out;
}

void Put(IDispatch* d, DISPID id, const std::string& name, const py::tuple& index, py::handle value) {
  size_t n = py::len(index);
  // values[0] is the new value, followed by the index arguments last first: index (a, b) gives
  // [value, b, a].
  std::vector<Var> values(n + 1);
  ToVariant(value, &values[0]);
  for (size_t j = 0; j < n; ++j) ToVariant(index[j], &values[n - j]);
  DISPID putId = DISPID_PROPERTYPUT;
  // The value travels as the one named argument DISPID_PROPERTYPUT, as a property put requires.
  DISPPARAMS dp{values.data(), &putId, static_cast<uint32_t>(values.size()), 1};
  bool object = values[0].vt == VT_DISPATCH || values[0].vt == VT_UNKNOWN;
  uint32_t argErr = kNoArgErr;
  // An object is put by reference first; when the member has no such put (DISP_E_MEMBERNOTFOUND),
  // a plain put with the same arguments follows.
  HRESULT hr = InvokeUnlocked(d, id, object ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &dp, nullptr, &argErr);
  if (object && hr == DISP_E_MEMBERNOTFOUND) {
    argErr = kNoArgErr;
    hr = InvokeUnlocked(d, id, DISPATCH_PROPERTYPUT, &dp, nullptr, &argErr);
  }
  if (FAILED(hr)) {
    // rgvarg[0] is the value, the index arguments follow last first.
    py::object where = py::none();
    // argErr 0 is the value, and argErr k in 1..n is index argument n - k: with n = 2, argErr 1 is
    // index 1.
    if (argErr == 0) where = py::str("value");
    else if (argErr != kNoArgErr && argErr <= n) where = py::int_(n - argErr);
    throw DispatchError{hr, where, name};
  }
}

py::object GetAttr(Object& self, const std::string& name) {
  if (name == "__origin__") {
    // help() documents what an instance's __origin__ gives in place of its type: a class
    // that describes the object's members from its type information.
    py::object description = TypeDescription(self.disp.p.get());
    if (description.is_none()) throw py::attribute_error(name);
    return Module().attr("_doc_class")(description);
  }
  // Other double-underscore names are never sent to the component; Python's own lookups of special
  // names see AttributeError and treat them as absent.
  if (name.size() >= 2 && name[0] == '_' && name[1] == '_') throw py::attribute_error(name);
  IDispatch* d = self.dispatch();
  DISPID id = self.idOf(name);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  uint32_t argErr = kNoArgErr;
  // Each read first tries a property get without arguments; NeedsCall decides when the name is a
  // method instead.
  HRESULT hr = InvokeUnlocked(d, id, DISPATCH_PROPERTYGET, &none, &result, &argErr);
  if (NeedsCall(hr)) {
    // The Method holds its own reference to d along with the identifier, so it stays callable
    // after this lookup returns.
    Method m;
    m.target.p = ComPtr<IDispatch>(d);
    m.id = id;
    m.name = name;
    return py::cast(std::move(m));
  }
  if (FAILED(hr)) throw DispatchError{hr, py::none(), name};
  // An object result that does not wrap a Python object remembers its parent, identifier and name,
  // so calling it with arguments can repeat this get with them.
  if (result.vt == VT_DISPATCH && result.pdispVal && !UnwrapPython(result.pdispVal)) {
    Object o = Object::FromDispatch(result.pdispVal);
    o.originParent.p = ComPtr<IDispatch>(d);
    o.originId = id;
    o.originName = name;
    return py::cast(std::move(o));
  }
  return FromVariant(result);
}

void SetAttr(Object& self, const std::string& name, py::handle value) {
  IDispatch* d = self.dispatch();
  Put(d, self.idOf(name), name, py::tuple(), value);
}

py::object Iterate(IDispatch* d, const std::string& what) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  // DISPID_NEWENUM is asked for as a method or a property get, and no argument error position is
  // wanted.
  HRESULT hr = InvokeUnlocked(d, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr);
  if (FAILED(hr)) throw DispatchError{hr, py::none(), what};
  Var direct;
  // The enumerator may arrive by reference; VariantCopyInd reads through to the object itself.
  VariantCopyInd(&direct, &result);
  if ((direct.vt != VT_UNKNOWN && direct.vt != VT_DISPATCH) || !direct.punkVal)
    throw DispatchError{DISP_E_TYPEMISMATCH, py::none(), what};
  Enumerator e;
  // Dispatch and unknown pointers share punkVal in the Variant union, so either kind is queried
  // through it.
  hr = direct.punkVal->QueryInterface(IID_IEnumVARIANT, e.e.p.putVoid());
  if (FAILED(hr)) throw DispatchError{hr, py::none(), what};
  return py::cast(std::move(e));
}

py::object NextValue(Enumerator& e) {
  // An Enumerator without an interface counts as exhausted.
  if (!e.e.p) throw py::stop_iteration();
  Var value;
  uint32_t fetched = 0;
  HRESULT hr;
  {
    py::gil_scoped_release unlocked;
    // One value is fetched per call with the lock released; fetched 0 ends the iteration.
    hr = e.e.p->Next(1, &value, &fetched);
  }
  if (FAILED(hr)) throw DispatchError{hr, py::none(), "Next"};
  if (fetched == 0) throw py::stop_iteration();
  return FromVariant(value);
}

py::handle& Module() {
  // Stays a null handle until import sets it.
  static py::handle module;
  return module;
}

py::object TypeDescription(IDispatch* d) {
  if (!d) return py::none();
  ComPtr<ITypeInfo> info;
  uint32_t count = 0;
  HRESULT hr;
  {
    // The count and the type information come from the component, so the lock is released around
    // both calls.
    py::gil_scoped_release unlocked;
    hr = d->GetTypeInfoCount(&count);
    if (SUCCEEDED(hr) && count > 0) hr = d->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
  }
  if (FAILED(hr) || count == 0 || !info) return py::none();
  Bstr typeName;
  // A failure here leaves typeName empty.
  info->GetDocumentation(MEMBERID_NIL, typeName.out(), nullptr, nullptr, nullptr);
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return py::none();
  const std::string iid = GuidToString(attr->guid);
  const uint16_t functions = attr->cFuncs;
  // The guid and function count are copied out before the attributes are released.
  info->ReleaseTypeAttr(attr);
  py::list members;
  for (uint16_t i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f)) || !f) continue;
    // Names by identifier: a get and its put share one, and the first declared names both.
    std::vector<BSTR> names(static_cast<size_t>(f->cParams) + 1, nullptr);
    uint32_t got = 0;
    info->GetNames(f->memid, names.data(), static_cast<uint32_t>(names.size()), &got);
    const char* kind = f->invkind == INVOKE_FUNC           ? "method"
                       : f->invkind == INVOKE_PROPERTYGET  ? "get"
                       : f->invkind == INVOKE_PROPERTYPUT  ? "put"
                                                           : "putref";
    py::list params;
    for (int16_t k = 0; k < f->cParams; ++k) {
      const ELEMDESC& e = f->lprgelemdescParam[k];
      std::string name;
      if (static_cast<uint32_t>(k) + 1 < got && names[k + 1]) name = Utf16ToUtf8(BstrView(names[k + 1]));
      const bool put = f->invkind == INVOKE_PROPERTYPUT || f->invkind == INVOKE_PROPERTYPUTREF;
      // The last parameter of a put or putref is always named Value; other unnamed parameters
      // become Arg1, Arg2 and so on by position.
      if (put && k + 1 == f->cParams) name = "Value";  // a property's new value
      else if (name.empty()) name = "Arg" + std::to_string(k + 1);
      py::object def = (e.wParamFlags & PARAMFLAG_FHASDEFAULT) ? FromVariant(e.defaultValue) : py::none();
      params.append(py::make_tuple(name, VarTypeName(e.vt), e.wParamFlags, def));
    }
    // Slots GetNames did not fill are still null.
    for (BSTR b : names) SysFreeString(b);
    Bstr memberName;
    info->GetDocumentation(f->memid, memberName.out(), nullptr, nullptr, nullptr);
    py::object result = f->elemdescFunc.vt == VT_VOID ? py::object(py::none())
                                                       : py::object(py::str(VarTypeName(f->elemdescFunc.vt)));
    members.append(py::make_tuple(memberName.utf8(), kind, f->memid, result, params));
    info->ReleaseFuncDesc(f);
  }
  return py::make_tuple(typeName.utf8(), iid, members);
}

}  // namespace orinpy
