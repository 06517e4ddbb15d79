#pragma once
// IDispatch and the one table-driven helper that gives a dual interface its dispatch side.
//
// A class declares its members once, as a DispatchTable of entries naming the member function
// of its interface, the member's name and dispatch identifier:
//
//   static const DispatchTable<IOrinThing>& Table() {
//     static const DispatchTable<IOrinThing> t{
//         DispGet<&IOrinThing::get_Count>(u"Count", 1),
//         DispMethod<&IOrinThing::Add>(u"Add", 2, kRetval, {Optional(1)}),
//         DispPut<&IOrinThing::put_Item>(u"Item", 0)};
//     return t;
//   }
//   ORIN_IMPLEMENT_DISPATCH(IOrinThing, Table())
//
// Arguments arrive in DISPPARAMS in reverse order (the last argument first). Each parameter of
// the member function is filled from its argument:
//   Variant                 the argument as given (by-reference values stay references)
//   BSTR, integers, double, float, VARIANT_BOOL
//                           the argument converted by the automation rules
//   I* (an interface)       the argument's object, queried for I::kIID (empty or null: nullptr)
//   T* (anything else)      a by-reference argument of the same kind is passed through (so the
//                           callee writes into the caller's storage); other arguments are
//                           converted into a temporary that is dropped after the call (a
//                           by-reference Variant, as script clients pass, gets the temporary's
//                           final value back after a successful call). This
//                           covers Variant*, BSTR*, scalars, SafeArray** and IDispatch** /
//                           IUnknown** (VT_BYREF|VT_DISPATCH / VT_UNKNOWN pass through).
//                           The last parameter of a get, or of a method declared kRetval, is the
//                           result instead and goes into the result Variant.
// For a put, the new value is always rgvarg[0] (the DISPID_PROPERTYPUT named argument) and
// index arguments fill the parameters before it.
// A missing argument (absent, or kind error with DISP_E_PARAMNOTFOUND) is given its declared
// default. Without a default: an absent argument (fewer arguments than parameters) gives
// DISP_E_BADPARAMCOUNT, whatever the parameter's kind; a missing marker given for a Variant
// parameter is passed on as that missing value, for any other parameter it gives
// DISP_E_PARAMNOTFOUND. Too many arguments give DISP_E_BADPARAMCOUNT too. Names are matched
// without regard to case.
//
// Named arguments: a member whose entry names its parameters (.Named({u"Value", u"Key"})) maps
// those names to their positions in GetIDsOfNames, and Invoke places named arguments at their
// positions, leaving the positions nobody gave missing (so their defaults apply). Puts take
// their index arguments by position only.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "orin/bstr.h"
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/safearray.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

using DISPID = int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;

constexpr uint16_t DISPATCH_METHOD = 0x1;
constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct DISPPARAMS {
  Variant* rgvarg;  // arguments, last first
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  SCODE scode;
};

struct ITypeInfo;  // orin/typeinfo.h; served from the dispatch table (ORIN_IMPLEMENT_DISPATCH)

struct IDispatch : IUnknown {
  static constexpr const IID& kIID = IID_IDispatch;
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** out) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, uint32_t count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         Variant* result, EXCEPINFO* excep, uint32_t* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// Calls through IDispatch with arguments in declared order (the helper reverses them). The
// arguments stay the caller's. `result`, when given, must hold a valid Variant (a Var, or one
// set up with VariantInit): the callee clears it before storing the result.
ORIN_API HRESULT InvokeDispid(IDispatch* target, DISPID id, uint16_t flags,
                              std::initializer_list<Variant> args, Variant* result = nullptr);
ORIN_API HRESULT InvokeName(IDispatch* target, std::u16string_view name, uint16_t flags,
                            std::initializer_list<Variant> args, Variant* result = nullptr);
// Property put: the last of args is the new value.
ORIN_API HRESULT InvokePut(IDispatch* target, DISPID id, std::initializer_list<Variant> args);

// Case-insensitive comparison of member names (full Unicode simple case folding).
ORIN_API bool NamesEqualIgnoreCase(std::u16string_view a, std::u16string_view b);

// ---- the dispatch table -------------------------------------------------------------------

enum class DispKind : uint8_t { Method, Get, Put, PutRef };
constexpr bool kRetval = true;

// A default for parameter `index` (0-based) when its argument is missing.
struct DispDefault {
  uint32_t index;
  std::optional<Var> value;  // empty optional: a Variant parameter gets the missing marker
};
inline DispDefault Optional(uint32_t index) { return {index, std::nullopt}; }
inline DispDefault Optional(uint32_t index, Var value) { return {index, std::move(value)}; }

struct DispMember;
using DispInvoker = HRESULT (*)(void* iface, const DispMember& m, DISPPARAMS* params, Variant* result,
                                uint32_t* argErr);

struct DispMember {
  const char16_t* name;
  DISPID id;
  DispKind kind;
  bool retval;
  std::vector<DispDefault> defaults;
  DispInvoker invoke;
  // Parameter names in declared order, for callers that pass arguments by name (a parameter's
  // dispatch identifier is its 0-based position). Empty: the member takes positional arguments
  // only.
  std::vector<const char16_t*> params = {};
  // What type information tells of the member: its parameters' types in declared order (a
  // result's slot excluded) and its result's (VT_VOID: none). Set by DispMethod and the rest.
  std::vector<VARTYPE> paramTypes = {};
  VARTYPE resultType = 24;  // VT_VOID

  DispMember Named(std::initializer_list<const char16_t*> names) && {
    params.assign(names);
    return std::move(*this);
  }

  const Var* defaultFor(uint32_t index, bool* declared) const {
    for (const auto& d : defaults)
      if (d.index == index) { *declared = true; return d.value ? &*d.value : nullptr; }
    *declared = false;
    return nullptr;
  }
};

namespace dispatch_detail {

// Where argument i (declared order) of a member with nIn parameters sits in rgvarg, or -1 when
// it was not given. Arguments arrive last first; for a put the new value (the last parameter)
// is always rgvarg[0], whatever number of index arguments precede it.
inline int64_t ArgIndex(const DISPPARAMS* p, uint32_t i, uint32_t nIn, bool put) {
  if (put) {
    if (p->cArgs == 0) return -1;
    if (i + 1 == nIn) return 0;
    uint32_t given = p->cArgs - 1;  // index arguments
    return i < given ? static_cast<int64_t>(p->cArgs - 1 - i) : -1;
  }
  return i < p->cArgs ? static_cast<int64_t>(p->cArgs - 1 - i) : -1;
}

// Reads argument i or reports it missing (not given, or given as the missing marker).
inline const Variant* ArgAt(const DISPPARAMS* p, int64_t index) {
  if (index < 0) return nullptr;
  const Variant* v = &p->rgvarg[index];
  if (IsMissing(*v)) return nullptr;
  return v;
}

template <class T> struct VtOf;
template <> struct VtOf<int8_t> { static constexpr VARTYPE vt = VT_I1; };
template <> struct VtOf<uint8_t> { static constexpr VARTYPE vt = VT_UI1; };
template <> struct VtOf<int16_t> { static constexpr VARTYPE vt = VT_I2; };
template <> struct VtOf<uint16_t> { static constexpr VARTYPE vt = VT_UI2; };
template <> struct VtOf<int32_t> { static constexpr VARTYPE vt = VT_I4; };
template <> struct VtOf<uint32_t> { static constexpr VARTYPE vt = VT_UI4; };
template <> struct VtOf<int64_t> { static constexpr VARTYPE vt = VT_I8; };
template <> struct VtOf<uint64_t> { static constexpr VARTYPE vt = VT_UI8; };
template <> struct VtOf<float> { static constexpr VARTYPE vt = VT_R4; };
template <> struct VtOf<double> { static constexpr VARTYPE vt = VT_R8; };
template <> struct VtOf<VARIANT_BOOL> { static constexpr VARTYPE vt = VT_BOOL; };
template <> struct VtOf<CY> { static constexpr VARTYPE vt = VT_CY; };
template <> struct VtOf<BSTR> { static constexpr VARTYPE vt = VT_BSTR; };
template <> struct VtOf<SafeArray*> { static constexpr VARTYPE vt = VT_ARRAY | VT_VARIANT; };

template <class T> constexpr bool kIsInterfacePtr =
    std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// Reads the scalar out of a converted Variant of kind VtOf<T>.
template <class T> T Scalar(const Variant& v) {
  if constexpr (std::is_same_v<T, int8_t>) return v.cVal;
  else if constexpr (std::is_same_v<T, uint8_t>) return v.bVal;
  else if constexpr (std::is_same_v<T, int16_t>) return v.iVal;
  else if constexpr (std::is_same_v<T, uint16_t>) return v.uiVal;
  else if constexpr (std::is_same_v<T, int32_t>) return v.lVal;
  else if constexpr (std::is_same_v<T, uint32_t>) return v.ulVal;
  else if constexpr (std::is_same_v<T, int64_t>) return v.llVal;
  else if constexpr (std::is_same_v<T, uint64_t>) return v.ullVal;
  else if constexpr (std::is_same_v<T, float>) return v.fltVal;
  else if constexpr (std::is_same_v<T, double>) return v.dblVal;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>) return v.boolVal;
  else if constexpr (std::is_same_v<T, CY>) return v.cyVal;
  else static_assert(sizeof(T) == 0, "unsupported parameter type");
}

// Puts a result of type T into a Variant (ownership of strings and references moves in).
template <class T> void StoreResult(Variant* out, T value) {
  VariantInit(out);
  if constexpr (kIsInterfacePtr<T>) {
    using I = std::remove_pointer_t<T>;
    if constexpr (std::is_base_of_v<IDispatch, I>) { out->vt = VT_DISPATCH; out->pdispVal = value; }
    else { out->vt = VT_UNKNOWN; out->punkVal = value; }
  } else if constexpr (std::is_same_v<T, Variant>) {
    *out = value;
  } else if constexpr (std::is_same_v<T, BSTR>) {
    out->vt = VT_BSTR; out->bstrVal = value;
  } else if constexpr (std::is_same_v<T, SafeArray*>) {
    VARTYPE vt = VT_VARIANT;
    if (value) SafeArrayGetVartype(value, &vt);
    out->vt = static_cast<VARTYPE>(VT_ARRAY | vt); out->parray = value;
  } else {
    out->vt = VtOf<T>::vt;
    if constexpr (std::is_same_v<T, int8_t>) out->cVal = value;
    else if constexpr (std::is_same_v<T, uint8_t>) out->bVal = value;
    else if constexpr (std::is_same_v<T, int16_t>) out->iVal = value;
    else if constexpr (std::is_same_v<T, uint16_t>) out->uiVal = value;
    else if constexpr (std::is_same_v<T, int32_t>) out->lVal = value;
    else if constexpr (std::is_same_v<T, uint32_t>) out->ulVal = value;
    else if constexpr (std::is_same_v<T, int64_t>) out->llVal = value;
    else if constexpr (std::is_same_v<T, uint64_t>) out->ullVal = value;
    else if constexpr (std::is_same_v<T, float>) out->fltVal = value;
    else if constexpr (std::is_same_v<T, double>) out->dblVal = value;
    else if constexpr (std::is_same_v<T, VARIANT_BOOL>) out->boolVal = value;
    else if constexpr (std::is_same_v<T, CY>) out->cyVal = value;
  }
}

template <class P> constexpr bool kIsString = std::is_same_v<P, BSTR> || std::is_same_v<P, LPCOLESTR>;

// The temporary behind an out / by-reference parameter T* that had to be converted.
template <class P> struct TempOf { using type = char; };
template <class T>
  requires(!std::is_base_of_v<IUnknown, std::remove_cv_t<T>> && !std::is_same_v<std::remove_cv_t<T>, OLECHAR> &&
           !std::is_same_v<std::remove_cv_t<T>, SafeArray>)
struct TempOf<T*> { using type = std::remove_cv_t<T>; };

// Storage for one parameter while the call runs.
template <class P>
struct ParamSlot {
  using Temp = typename TempOf<P>::type;
  // in-parameters
  Var converted;
  ComPtr<IUnknown> object;
  P value{};
  // out / by-reference parameters (P = T*) that had to be converted into a temporary; owned
  // here and released after the call, including whatever the callee stored into it.
  Temp temp{};
  // A by-reference Variant given for such a parameter (what script clients pass for their
  // variables): after a successful call the temporary's final value is stored back into it.
  Variant* backTo = nullptr;

  ParamSlot() = default;
  ParamSlot(const ParamSlot&) = delete;
  ~ParamSlot() {
    if constexpr (std::is_same_v<Temp, BSTR>) SysFreeString(temp);
    else if constexpr (std::is_same_v<Temp, Variant>) VariantClear(&temp);
    else if constexpr (std::is_same_v<Temp, SafeArray*>) { if (temp) SafeArrayDestroy(temp); }
    else if constexpr (kIsInterfacePtr<Temp>) { if (temp) temp->Release(); }
  }

  void writeBack() {
    if constexpr (std::is_pointer_v<P> && !std::is_same_v<Temp, char> && !std::is_same_v<Temp, Variant>) {
      if (!backTo) return;
      Variant out;
      StoreResult<Temp>(&out, std::exchange(temp, Temp{}));  // ownership moves into out
      VariantClear(backTo);
      *backTo = out;
    }
  }

  HRESULT fill(const Variant* arg, const Var* def, bool haveDefault) {
    const Variant* src = arg ? arg : (haveDefault && def ? static_cast<const Variant*>(def) : nullptr);
    if constexpr (std::is_same_v<P, Variant>) {
      if (src) value = *src;
      else { value.vt = VT_ERROR; value.scode = DISP_E_PARAMNOTFOUND; }
      return S_OK;
    } else {
      if (!src) return DISP_E_PARAMNOTFOUND;
      if constexpr (kIsInterfacePtr<P>) {
        using I = std::remove_pointer_t<P>;
        Var v;
        HRESULT hr = VariantCopyInd(&v, src);
        if (FAILED(hr)) return hr;
        if (v.vt == VT_EMPTY || v.vt == VT_NULL) { value = nullptr; return S_OK; }
        if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        if (!v.punkVal) { value = nullptr; return S_OK; }
        void* p = nullptr;
        hr = v.punkVal->QueryInterface(I::kIID, &p);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        object = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(static_cast<I*>(p)));
        value = static_cast<I*>(p);
        return S_OK;
      } else if constexpr (kIsString<P>) {
        if (src->vt == VT_BSTR) { value = src->bstrVal; return S_OK; }
        HRESULT hr = VariantChangeType(&converted, src, 0, VT_BSTR);
        if (FAILED(hr)) return hr;
        value = converted.bstrVal;
        return S_OK;
      } else if constexpr (std::is_same_v<P, SafeArray*>) {
        HRESULT hr = VariantCopyInd(&converted, src);
        if (FAILED(hr)) return hr;
        if (!(converted.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
        value = converted.parray;
        return S_OK;
      } else if constexpr (std::is_pointer_v<P>) {
        using T = std::remove_cv_t<std::remove_pointer_t<P>>;
        if constexpr (std::is_same_v<T, Variant>) {
          if (src->vt == (VT_BYREF | VT_VARIANT)) { value = src->pvarVal; return S_OK; }
          HRESULT hr = VariantCopyInd(&temp, src);
          if (FAILED(hr)) return hr;
          value = &temp;
          return S_OK;
        } else if constexpr (kIsInterfacePtr<T>) {
          // An object slot: a reference of the same kind is passed through, an object value is
          // copied into a temporary slot (so [in, out] callees see it).
          using I = std::remove_pointer_t<T>;
          if constexpr (std::is_same_v<I, IDispatch>) {
            if (src->vt == (VT_BYREF | VT_DISPATCH)) { value = src->ppdispVal; return S_OK; }
          } else if constexpr (std::is_same_v<I, IUnknown>) {
            if (src->vt == (VT_BYREF | VT_UNKNOWN)) { value = src->ppunkVal; return S_OK; }
          }
          if (src->vt == (VT_BYREF | VT_VARIANT)) backTo = src->pvarVal;
          Var v;
          HRESULT hr = VariantCopyInd(&v, src);
          if (FAILED(hr)) return hr;
          if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
            if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
            if (v.punkVal) {
              void* p = nullptr;
              if (FAILED(v.punkVal->QueryInterface(I::kIID, &p))) return DISP_E_TYPEMISMATCH;
              temp = static_cast<I*>(p);
            }
          }
          value = &temp;
          return S_OK;
        } else if constexpr (std::is_same_v<T, SafeArray*>) {
          if ((src->vt & VT_BYREF) && (src->vt & VT_ARRAY)) { value = src->pparray; return S_OK; }
          if (src->vt == (VT_BYREF | VT_VARIANT)) backTo = src->pvarVal;
          HRESULT hr = VariantCopyInd(&converted, src);
          if (FAILED(hr)) return hr;
          if (!(converted.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
          temp = converted.detach().parray;
          value = &temp;
          return S_OK;
        } else {
          if (src->vt == (VT_BYREF | VtOf<T>::vt)) { value = static_cast<P>(src->byref); return S_OK; }
          if (src->vt == (VT_BYREF | VT_VARIANT)) backTo = src->pvarVal;
          HRESULT hr = VariantChangeType(&converted, src, 0, VtOf<T>::vt);
          if (FAILED(hr)) return hr;
          if constexpr (std::is_same_v<T, BSTR>) temp = converted.detach().bstrVal;
          else temp = Scalar<T>(converted);
          value = &temp;
          return S_OK;
        }
      } else {
        HRESULT hr = VariantChangeType(&converted, src, 0, VtOf<P>::vt);
        if (FAILED(hr)) return hr;
        value = Scalar<P>(converted);
        return S_OK;
      }
    }
  }
};

template <class T> struct RetSlot {
  T value{};
};
template <> struct RetSlot<Variant> {
  Variant value{};
  RetSlot() { VariantInit(&value); }
};

template <auto Fn> struct MemberTraits;
template <class C, class... A, HRESULT (C::*Fn)(A...)>
struct MemberTraits<Fn> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
};
template <class C, class... A, HRESULT (C::*Fn)(A...) noexcept>
struct MemberTraits<Fn> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
};

// Frees a result the callee handed over when the call failed after all.
template <class R> void DropResult(R& value) {
  if constexpr (std::is_same_v<R, Variant>) VariantClear(&value);
  else if constexpr (std::is_same_v<R, BSTR>) SysFreeString(value);
  else if constexpr (std::is_same_v<R, SafeArray*>) { if (value) SafeArrayDestroy(value); }
  else if constexpr (kIsInterfacePtr<R>) { if (value) value->Release(); }
}

// The invoker of one member: `iface` is the object seen as the table's interface, of which the
// member's class C must be that interface or a base reached by single inheritance.
template <auto Fn, bool HasRet>
HRESULT Invoke(void* iface, const DispMember& m, DISPPARAMS* params, Variant* result, uint32_t* argErr) {
  using Tr = MemberTraits<Fn>;
  using C = typename Tr::Class;
  static_assert(!HasRet || Tr::kArity > 0, "a member with a result needs an out-parameter for it");
  constexpr size_t nIn = HasRet ? Tr::kArity - 1 : Tr::kArity;
  const bool put = m.kind == DispKind::Put || m.kind == DispKind::PutRef;
  if (params->cNamedArgs > 0 &&
      !(params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT && put))
    return DISP_E_NONAMEDARGS;
  if (params->cArgs > nIn) return DISP_E_BADPARAMCOUNT;

  return [&]<size_t... I>(std::index_sequence<I...>) -> HRESULT {
    std::tuple<ParamSlot<std::tuple_element_t<I, typename Tr::Args>>...> argSlots;
    HRESULT hr = S_OK;
    int64_t failedAt = -1;
    auto fillOne = [&](auto& slot, uint32_t i) {
      if (FAILED(hr)) return;
      bool declared = false;
      const Var* def = m.defaultFor(i, &declared);
      int64_t index = ArgIndex(params, i, static_cast<uint32_t>(nIn), put);
      // Too few arguments for a parameter without a default: the member needs arguments. This
      // code (rather than the member's own refusal of a missing value) is what tells a
      // late-bound client that reads a name without arguments to call it instead.
      if (index < 0 && !declared) {
        hr = DISP_E_BADPARAMCOUNT;
        return;
      }
      hr = slot.fill(ArgAt(params, index), def, declared);
      if (FAILED(hr)) failedAt = index;
    };
    (fillOne(std::get<I>(argSlots), static_cast<uint32_t>(I)), ...);
    (void)fillOne;  // members without parameters
    if (FAILED(hr)) {
      if (argErr && failedAt >= 0) *argErr = static_cast<uint32_t>(failedAt);
      return hr;
    }
    C* self = static_cast<C*>(iface);
    if constexpr (HasRet) {
      using R = std::remove_pointer_t<std::tuple_element_t<Tr::kArity - 1, typename Tr::Args>>;
      RetSlot<R> ret;
      hr = (self->*Fn)(std::get<I>(argSlots).value..., &ret.value);
      if (FAILED(hr)) {
        DropResult<R>(ret.value);
        return hr;
      }
      (std::get<I>(argSlots).writeBack(), ...);
      if (result) {
        VariantClear(result);
        StoreResult<R>(result, ret.value);
      } else {
        Variant drop;
        StoreResult<R>(&drop, ret.value);
        VariantClear(&drop);
      }
      return hr;
    } else {
      hr = (self->*Fn)(std::get<I>(argSlots).value...);
      if (SUCCEEDED(hr)) (std::get<I>(argSlots).writeBack(), ...);
      return hr;
    }
  }(std::make_index_sequence<nIn>{});
}

}  // namespace dispatch_detail

namespace dispatch_detail {
// Whether a parameter type can carry a result (T* of a kind StoreResult knows). Only then is the
// result-taking invoker instantiated, so methods ending in an in-parameter compile.
template <class P> constexpr bool kIsOutParam = false;
template <class T>
constexpr bool kIsOutParam<T*> = std::is_same_v<T, Variant> || std::is_same_v<T, BSTR> || kIsInterfacePtr<T> ||
                                 std::is_same_v<T, SafeArray*> || std::is_same_v<T, VARIANT_BOOL> ||
                                 std::is_same_v<T, CY> || (std::is_arithmetic_v<T> && !std::is_same_v<T, char16_t>);
template <auto Fn> constexpr bool LastIsOutParam() {
  using Tr = MemberTraits<Fn>;
  if constexpr (Tr::kArity == 0) return false;
  else return kIsOutParam<std::tuple_element_t<Tr::kArity - 1, typename Tr::Args>>;
}
}  // namespace dispatch_detail

namespace dispatch_detail {
// The automation type of a parameter as the invoker reads it.
template <class P> constexpr VARTYPE TypeOf() {
  if constexpr (std::is_same_v<P, Variant>) return VT_VARIANT;
  else if constexpr (kIsString<P>) return VT_BSTR;
  else if constexpr (kIsInterfacePtr<P>)
    return std::is_base_of_v<IDispatch, std::remove_pointer_t<P>> ? VT_DISPATCH : VT_UNKNOWN;
  else if constexpr (std::is_same_v<P, SafeArray*>) return static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
  else if constexpr (std::is_pointer_v<P>)
    return static_cast<VARTYPE>(VT_BYREF | TypeOf<std::remove_cv_t<std::remove_pointer_t<P>>>());
  else if constexpr (requires { VtOf<P>::vt; }) return VtOf<P>::vt;
  else return VT_VARIANT;
}

// Fills the member's parameter and result types from its function's signature.
template <auto Fn> DispMember Described(DispMember m) {
  using Tr = MemberTraits<Fn>;
  const size_t nIn = m.retval ? Tr::kArity - 1 : Tr::kArity;
  [&]<size_t... I>(std::index_sequence<I...>) {
    m.paramTypes = {TypeOf<std::tuple_element_t<I, typename Tr::Args>>()...};
  }(std::make_index_sequence<Tr::kArity>{});
  if (m.retval && !m.paramTypes.empty()) {
    m.resultType = static_cast<VARTYPE>(m.paramTypes.back() & ~VT_BYREF);
    m.paramTypes.resize(nIn);
  }
  return m;
}
}  // namespace dispatch_detail

template <auto Fn>
DispMember DispMethod(const char16_t* name, DISPID id, bool retval = false,
                      std::vector<DispDefault> defaults = {}) {
  // A method without a trailing out-parameter has no slot for a result, whatever `retval` says.
  if constexpr (!dispatch_detail::LastIsOutParam<Fn>()) {
    return dispatch_detail::Described<Fn>(
        {name, id, DispKind::Method, false, std::move(defaults), &dispatch_detail::Invoke<Fn, false>});
  } else {
    return dispatch_detail::Described<Fn>(
        {name, id, DispKind::Method, retval, std::move(defaults),
         retval ? &dispatch_detail::Invoke<Fn, true> : &dispatch_detail::Invoke<Fn, false>});
  }
}
template <auto Fn>
DispMember DispGet(const char16_t* name, DISPID id, std::vector<DispDefault> defaults = {}) {
  return dispatch_detail::Described<Fn>(
      {name, id, DispKind::Get, true, std::move(defaults), &dispatch_detail::Invoke<Fn, true>});
}
template <auto Fn>
DispMember DispPut(const char16_t* name, DISPID id, std::vector<DispDefault> defaults = {}) {
  return dispatch_detail::Described<Fn>(
      {name, id, DispKind::Put, false, std::move(defaults), &dispatch_detail::Invoke<Fn, false>});
}
template <auto Fn>
DispMember DispPutRef(const char16_t* name, DISPID id, std::vector<DispDefault> defaults = {}) {
  return dispatch_detail::Described<Fn>(
      {name, id, DispKind::PutRef, false, std::move(defaults), &dispatch_detail::Invoke<Fn, false>});
}

// The untyped part of the table: lookup by name and identifier, and the call.
class ORIN_API DispatchTableBase {
 public:
  explicit DispatchTableBase(std::vector<DispMember> members) : members_(std::move(members)) {}
  HRESULT GetIDsOfNames(LPOLESTR* names, uint32_t count, DISPID* ids) const;
  HRESULT Invoke(void* iface, DISPID id, uint16_t flags, DISPPARAMS* params, Variant* result,
                 uint32_t* argErr) const;
  const std::vector<DispMember>& members() const { return members_; }
  // Type information of the interface `name` (iid) made from the members: a self-contained
  // copy, so it outlives the module that declared the table.
  HRESULT GetTypeInfo(std::u16string_view name, REFIID iid, ITypeInfo** out) const;

 private:
  std::vector<DispMember> members_;
};

template <class Iface>
class DispatchTable : public DispatchTableBase {
 public:
  DispatchTable(std::initializer_list<DispMember> members) : DispatchTableBase(std::vector<DispMember>(members)) {}
};

// Defines the four IDispatch methods of a class from its table; calls go to the Iface view.
#define ORIN_IMPLEMENT_DISPATCH(Iface, table)                                                      \
  HRESULT GetTypeInfoCount(uint32_t* count) override {                                             \
    if (!count) return ::orin::E_POINTER;                                                          \
    *count = 1;                                                                                    \
    return ::orin::S_OK;                                                                           \
  }                                                                                                \
  HRESULT GetTypeInfo(uint32_t index, ::orin::LCID, ::orin::ITypeInfo** out) override {            \
    if (!out) return ::orin::E_POINTER;                                                            \
    *out = nullptr;                                                                                \
    if (index != 0) return ::orin::DISP_E_BADINDEX;                                                \
    return (table).GetTypeInfo(u"" #Iface, Iface::kIID, out);                                      \
  }                                                                                                \
  HRESULT GetIDsOfNames(::orin::REFIID, ::orin::LPOLESTR* names, uint32_t count, ::orin::LCID,     \
                        ::orin::DISPID* ids) override {                                            \
    return (table).GetIDsOfNames(names, count, ids);                                               \
  }                                                                                                \
  HRESULT Invoke(::orin::DISPID id, ::orin::REFIID, ::orin::LCID, uint16_t flags,                  \
                 ::orin::DISPPARAMS* params, ::orin::Variant* result, ::orin::EXCEPINFO*,          \
                 uint32_t* argErr) override {                                                      \
    return (table).Invoke(static_cast<Iface*>(this), id, flags, params, result, argErr);           \
  }

}  // namespace orin
