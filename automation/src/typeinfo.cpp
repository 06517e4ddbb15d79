// Type information made from a dispatch table: one function description per table entry.
#include "orin/typeinfo.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace orin {

// ByRef is peeled first and the array flag second, so VT_I4 with both flags gives "ByRef Long()".
// Unknown types give "VT " followed by the number.
std::string VarTypeName(VARTYPE vt) {
  if (vt & VT_BYREF) return "ByRef " + VarTypeName(static_cast<VARTYPE>(vt & ~VT_BYREF));
  if (vt & VT_ARRAY) return VarTypeName(static_cast<VARTYPE>(vt & ~VT_ARRAY)) + "()";
  switch (vt) {
    case VT_EMPTY: return "Empty";
    case VT_NULL: return "Null";
    case VT_I2: return "Integer";
    case VT_I4: return "Long";
    case VT_R4: return "Single";
    case VT_R8: return "Double";
    case VT_CY: return "Currency";
    case VT_DATE: return "Date";
    case VT_BSTR: return "String";
    case VT_DISPATCH: return "Object";
    case VT_ERROR: return "Error";
    case VT_BOOL: return "Boolean";
    case VT_VARIANT: return "Variant";
    case VT_UNKNOWN: return "Unknown";
    case VT_DECIMAL: return "Decimal";
    case VT_I1: return "SByte";
    case VT_UI1: return "Byte";
    case VT_UI2: return "UShort";
    case VT_UI4: return "ULong";
    case VT_I8: return "LongLong";
    case VT_UI8: return "ULongLong";
    case VT_INT: return "Int";
    case VT_UINT: return "UInt";
    case VT_VOID: return "Void";
    case VT_HRESULT: return "HResult";
    default: return "VT " + std::to_string(vt);
  }
}

namespace {

// A parameter starts as an input Variant with no default value.
struct Param {
  std::u16string name;
  VARTYPE vt = VT_VARIANT;
  uint16_t flags = PARAMFLAG_FIN;
  Var def;
};

struct Function {
  std::u16string name;
  MEMBERID id = 0;
  INVOKEKIND kind = INVOKE_FUNC;
  VARTYPE result = VT_VOID;
  std::vector<Param> params;
  // Counts the trailing parameters that callers may leave out.
  int16_t optional = 0;
};

// The return after the switch covers values outside the four kinds.
INVOKEKIND KindOf(DispKind k) {
  switch (k) {
    case DispKind::Method: return INVOKE_FUNC;
    case DispKind::Get: return INVOKE_PROPERTYGET;
    case DispKind::Put: return INVOKE_PROPERTYPUT;
    case DispKind::PutRef: return INVOKE_PROPERTYPUTREF;
  }
  return INVOKE_FUNC;
}

// A dispatch-only ITypeInfo over the functions GetTypeInfo fills in. Only the attribute,
// description, name and identifier queries give answers; the rest report E_NOTIMPL or not found.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(std::u16string name, const IID& iid) : name_(std::move(name)), iid_(iid) {}

  // Public so GetTypeInfo can fill it before handing the object out.
  std::vector<Function> functions;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ITypeInfo) return E_NOINTERFACE;
    *out = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  // Deletes the object when the last reference goes; the count starts at 1, held by the creator.
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Each call allocates a new TYPEATTR, which the caller hands back to ReleaseTypeAttr to be
  // deleted.
  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_POINTER;
    *attr = new (std::nothrow) TYPEATTR{};
    if (!*attr) return E_OUTOFMEMORY;
    (*attr)->guid = iid_;
    (*attr)->memidConstructor = MEMBERID_NIL;
    (*attr)->memidDestructor = MEMBERID_NIL;
    (*attr)->typekind = TKIND_DISPATCH;
    (*attr)->cFuncs = static_cast<uint16_t>(functions.size());
    (*attr)->wMajorVerNum = 1;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  // The description and its parameter array belong to the caller until ReleaseFuncDesc, and the
  // default values are copies of the stored ones.
  HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    if (index >= functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = functions[index];
    auto* d = new (std::nothrow) FUNCDESC{};
    ELEMDESC* params = f.params.empty() ? nullptr : new (std::nothrow) ELEMDESC[f.params.size()];
    // Either both blocks are returned or neither is, so a half-built description never reaches the
    // caller.
    if (!d || (!f.params.empty() && !params)) {
      delete d;
      delete[] params;
      return E_OUTOFMEMORY;
    }
    d->memid = f.id;
    d->funckind = FUNC_DISPATCH;
    d->invkind = f.kind;
    d->cParams = static_cast<int16_t>(f.params.size());
    d->cParamsOpt = f.optional;
    d->lprgelemdescParam = params;
    d->elemdescFunc.vt = f.result;
    d->elemdescFunc.wParamFlags = PARAMFLAG_NONE;
    VariantInit(&d->elemdescFunc.defaultValue);
    for (size_t i = 0; i < f.params.size(); ++i) {
      params[i].vt = f.params[i].vt;
      params[i].wParamFlags = f.params[i].flags;
      VariantInit(&params[i].defaultValue);
      VariantCopy(&params[i].defaultValue, &f.params[i].def);
    }
    *desc = d;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* desc) override {
    if (!desc) return;
    // Defaults are cleared before the array is deleted, using cParams, which GetFuncDesc set to
    // the array length.
    for (int16_t i = 0; i < desc->cParams; ++i) VariantClear(&desc->lprgelemdescParam[i].defaultValue);
    delete[] desc->lprgelemdescParam;
    delete desc;
  }

  HRESULT GetNames(MEMBERID memid, BSTR* names, uint32_t maxNames, uint32_t* got) override {
    if (!got || (maxNames > 0 && !names)) return E_POINTER;
    *got = 0;
    // A get and its put share the identifier: the one with more parameters names them all
    // (the put's new value included).
    const Function* f = nullptr;
    // For a get Item(Index) and a put Item(Index, Value) under one identifier, the put wins and
    // the names are Item, Index and Value. On equal counts the first in the table is kept.
    for (const Function& g : functions)
      if (g.id == memid && (!f || g.params.size() > f->params.size())) f = &g;
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    auto put = [&](const std::u16string& s) {
      // Names beyond maxNames are dropped, and got counts only those stored.
      if (*got >= maxNames) return;
      names[*got] = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
      ++*got;
    };
    put(f->name);
    for (const Param& p : f->params) put(p.name);
    return S_OK;
  }

  // names[0] picks the first member in table order with that name, ignoring case. Each further
  // name maps to a zero-based parameter position of that member.
  HRESULT GetIDsOfNames(LPOLESTR* names, uint32_t count, MEMBERID* ids) override {
    if (!ids || (count > 0 && !names)) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    const Function* found = nullptr;
    for (const Function& f : functions)
      if (names[0] && NamesEqualIgnoreCase(names[0], f.name)) { found = &f; break; }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (uint32_t i = 1; i < count; ++i) {
      for (size_t k = 0; k < found->params.size() && ids[i] == MEMBERID_NIL; ++k)
        if (names[i] && NamesEqualIgnoreCase(names[i], found->params[k].name)) ids[i] = static_cast<MEMBERID>(k);
      // An unknown parameter name leaves its slot at MEMBERID_NIL and makes the result
      // DISP_E_UNKNOWNNAME, while the names that were found are still filled in.
      if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, uint32_t* helpContext,
                           BSTR* helpFile) override {
    // All outputs are cleared first, so a failure leaves nothing for the caller to free.
    if (name) *name = nullptr;
    if (docString) *docString = nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    const std::u16string* n = &name_;
    // MEMBERID_NIL asks for the type itself, and any other identifier for the first function with
    // it. Only the name is ever produced.
    if (memid != MEMBERID_NIL) {
      const Function* f = Find(memid);
      if (!f) return TYPE_E_ELEMENTNOTFOUND;
      n = &f->name;
    }
    if (name) *name = SysAllocStringLen(n->data(), static_cast<uint32_t>(n->size()));
    return S_OK;
  }

  HRESULT GetTypeComp(IUnknown** comp) override { return Nothing(comp); }
  HRESULT GetVarDesc(uint32_t, void** desc) override { return Nothing(desc); }
  HRESULT GetRefTypeOfImplType(uint32_t, uint32_t*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetImplTypeFlags(uint32_t, int32_t*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT Invoke(void*, MEMBERID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, uint16_t*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetRefTypeInfo(uint32_t, ITypeInfo** info) override { return Nothing(info); }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override { return Nothing(address); }
  HRESULT CreateInstance(IUnknown*, REFIID, void** out) override { return Nothing(out); }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainingTypeLib(IUnknown** lib, uint32_t*) override { return Nothing(lib); }
  void ReleaseVarDesc(void*) override {}

 private:
  // Clears the out pointer, when one is given, and reports E_NOTIMPL.
  template <class T> static HRESULT Nothing(T** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  const Function* Find(MEMBERID memid) const {
    for (const Function& f : functions)
      if (f.id == memid) return &f;
    return nullptr;
  }

  std::atomic<uint32_t> refs_{1};
  std::u16string name_;
  IID iid_;
};

}  // namespace

// Builds a new TypeInfo from the members on each call, and the caller owns the one reference it
// starts with.
HRESULT DispatchTableBase::GetTypeInfo(std::u16string_view name, REFIID iid, ITypeInfo** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  // "orin::IOrinThing" as the macro spelt it: the type's own name.
  if (auto colon = name.rfind(u':'); colon != std::u16string_view::npos) name.remove_prefix(colon + 1);
  auto* info = new (std::nothrow) TypeInfo(std::u16string(name), iid);
  if (!info) return E_OUTOFMEMORY;
  try {
    for (const DispMember& m : members_) {
      Function f;
      // A member without a name gets an empty one.
      f.name = m.name ? m.name : u"";
      f.id = m.id;
      f.kind = KindOf(m.kind);
      f.result = m.resultType;
      const size_t n = m.paramTypes.size();
      // For a put, the last parameter is the new value.
      const bool put = m.kind == DispKind::Put || m.kind == DispKind::PutRef;
      for (size_t i = 0; i < n; ++i) {
        Param p;
        p.vt = m.paramTypes[i];
        const char16_t* named = i < m.params.size() ? m.params[i] : nullptr;
        // An entry without names takes those of another under its identifier (a put its
        // get's index names).
        for (const DispMember& other : members_)
          if (!named && other.id == m.id && i < other.params.size() && !(put && i + 1 == n)) named = other.params[i];
        // Suppose a get under id 5 names its parameter "Index" and a put under id 5 has two
        // unnamed parameters: the put's first takes "Index" and its last becomes "Value". With no
        // names anywhere, parameters become "Arg1", "Arg2" and so on.
        if (named) p.name = named;
        else if (put && i + 1 == n) p.name = u"Value";  // the new value of a property
        else p.name = Utf8ToUtf16("Arg" + std::to_string(i + 1));
        // By-reference parameters are marked as both in and out.
        p.flags = (p.vt & VT_BYREF) ? (PARAMFLAG_FIN | PARAMFLAG_FOUT) : PARAMFLAG_FIN;
        bool declared = false;
        // A parameter declared optional may still have no default; def is then null and only FOPT
        // is set.
        const Var* def = m.defaultFor(static_cast<uint32_t>(i), &declared);
        if (declared) {
          p.flags |= PARAMFLAG_FOPT;
          if (def) {
            p.flags |= PARAMFLAG_FHASDEFAULT;
            VariantCopy(&p.def, def);
          }
        }
        f.params.push_back(std::move(p));
      }
      // Optional parameters counted from the end, as callers may leave them out.
      for (size_t i = n; i > 0 && (f.params[i - 1].flags & PARAMFLAG_FOPT); --i) ++f.optional;
      info->functions.push_back(std::move(f));
    }
  } catch (const std::bad_alloc&) {
    // Releasing the only reference deletes the partly built object.
    info->Release();
    return E_OUTOFMEMORY;
  }
  *out = info;
  return S_OK;
}

}  // namespace orin
