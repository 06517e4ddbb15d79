// The untyped half of table-driven dispatch: name and identifier lookup, and the call helpers
// that build DISPPARAMS in the reversed order IDispatch::Invoke expects.
#include "orin/dispatch.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace orin {

bool NamesEqualIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // Walk both strings by code point and compare the simple case folds, so a name that folds
  // to a different number of UTF-16 units (surrogate pairs) still compares correctly.
  const int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
  int32_t i = 0, j = 0;
  while (i < na && j < nb) {
    UChar32 ca, cb;
    U16_NEXT(a.data(), i, na, ca);
    U16_NEXT(b.data(), j, nb, cb);
    if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT))
      return false;
  }
  return i == na && j == nb;
}

namespace {

std::u16string_view NameView(LPOLESTR name) {
  if (!name) return {};
  return std::u16string_view(name);
}

bool KindMatches(DispKind kind, uint16_t flags) {
  switch (kind) {
    // A property read must never run a method: late-bound clients read an attribute with the
    // get flag alone and fall back to a call when the member is not a property.
    case DispKind::Method:
      return (flags & DISPATCH_METHOD) != 0;
    case DispKind::Get:
      return (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    case DispKind::Put:
      return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    case DispKind::PutRef:
      return (flags & DISPATCH_PROPERTYPUTREF) != 0;
  }
  return false;
}

}  // namespace

HRESULT DispatchTableBase::GetIDsOfNames(LPOLESTR* names, uint32_t count, DISPID* ids) const {
  if (!ids || (count > 0 && !names)) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  std::u16string_view member = NameView(names[0]);
  const DispMember* found = nullptr;
  for (const auto& m : members_) {
    if (m.name && NamesEqualIgnoreCase(member, m.name)) { found = &m; break; }
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->id;
  // Parameter names: those of any member under this identifier (a get and its put may both
  // name theirs); a parameter's identifier is its position.
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    std::u16string_view param = NameView(names[i]);
    for (const auto& m : members_) {
      if (m.id != found->id) continue;
      for (size_t k = 0; k < m.params.size() && ids[i] == DISPID_UNKNOWN; ++k)
        if (m.params[k] && NamesEqualIgnoreCase(param, m.params[k])) ids[i] = static_cast<DISPID>(k);
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

namespace {

// Turns named arguments into positional ones: each goes to the position its identifier names,
// positions nobody gave get the missing marker, and a failing argument is reported at the
// index the caller used.
HRESULT InvokeNamed(const DispMember& m, void* iface, DISPPARAMS* params, Variant* result, uint32_t* argErr) {
  constexpr uint32_t kNone = UINT32_MAX;
  if (m.params.empty()) return DISP_E_NONAMEDARGS;
  const uint32_t nNamed = params->cNamedArgs, nPos = params->cArgs - params->cNamedArgs;
  uint32_t n = nPos;
  for (uint32_t k = 0; k < nNamed; ++k) {
    DISPID id = params->rgdispidNamedArgs[k];
    if (id < 0 || static_cast<size_t>(id) >= m.params.size()) {
      if (argErr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    n = std::max(n, static_cast<uint32_t>(id) + 1);
  }
  Variant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  std::vector<Variant> args(n, missing);  // shallow: the arguments stay the caller's
  std::vector<uint32_t> origin(n, kNone);
  for (uint32_t j = 0; j < nPos; ++j) {
    args[n - 1 - j] = params->rgvarg[params->cArgs - 1 - j];
    origin[n - 1 - j] = params->cArgs - 1 - j;
  }
  for (uint32_t k = 0; k < nNamed; ++k) {
    uint32_t slot = n - 1 - static_cast<uint32_t>(params->rgdispidNamedArgs[k]);
    if (origin[slot] != kNone) {  // given twice
      if (argErr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    args[slot] = params->rgvarg[k];
    origin[slot] = k;
  }
  DISPPARAMS positional{args.empty() ? nullptr : args.data(), nullptr, n, 0};
  uint32_t innerErr = kNone;
  HRESULT hr = m.invoke(iface, m, &positional, result, &innerErr);
  if (argErr && innerErr < n && origin[innerErr] != kNone) *argErr = origin[innerErr];
  return hr;
}

}  // namespace

HRESULT DispatchTableBase::Invoke(void* iface, DISPID id, uint16_t flags, DISPPARAMS* params,
                                  Variant* result, uint32_t* argErr) const {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if ((params->cArgs > 0 && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs > 0 && !params->rgdispidNamedArgs))
    return E_INVALIDARG;

  // A put-by-reference goes to a PutRef member when there is one, else to the plain put.
  const DispMember* found = nullptr;
  const DispMember* fallback = nullptr;
  for (const auto& m : members_) {
    if (m.id != id || !KindMatches(m.kind, flags)) continue;
    bool wantRef = (flags & DISPATCH_PROPERTYPUTREF) && !(flags & DISPATCH_PROPERTYPUT);
    if (wantRef && m.kind == DispKind::Put) {
      if (!fallback) fallback = &m;
      continue;
    }
    found = &m;
    break;
  }
  if (!found) found = fallback;
  if (!found) return DISP_E_MEMBERNOTFOUND;
  bool putValueOnly = params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
  bool isPut = found->kind == DispKind::Put || found->kind == DispKind::PutRef;
  if (params->cNamedArgs > 0 && !putValueOnly && !isPut) return InvokeNamed(*found, iface, params, result, argErr);
  return found->invoke(iface, *found, params, result, argErr);
}

namespace {

HRESULT Call(IDispatch* target, DISPID id, uint16_t flags, std::initializer_list<Variant> args,
             Variant* result, bool put) {
  if (!target) return E_POINTER;
  // Shallow copies: the arguments stay the caller's and are never cleared here.
  std::vector<Variant> reversed(args.size());
  size_t n = args.size();
  size_t k = 0;
  for (const Variant& a : args) reversed[n - 1 - k++] = a;
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                static_cast<uint32_t>(n), put ? 1u : 0u};
  if (put && n == 0) return DISP_E_BADPARAMCOUNT;
  uint32_t argErr = 0;
  return target->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, nullptr, &argErr);
}

}  // namespace

HRESULT InvokeDispid(IDispatch* target, DISPID id, uint16_t flags, std::initializer_list<Variant> args,
                     Variant* result) {
  return Call(target, id, flags, args, result, false);
}

HRESULT InvokeName(IDispatch* target, std::u16string_view name, uint16_t flags,
                   std::initializer_list<Variant> args, Variant* result) {
  if (!target) return E_POINTER;
  std::u16string copy(name);
  LPOLESTR names[1] = {copy.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  return Call(target, id, flags, args, result, put);
}

HRESULT InvokePut(IDispatch* target, DISPID id, std::initializer_list<Variant> args) {
  return Call(target, id, DISPATCH_PROPERTYPUT, args, nullptr, true);
}

}  // namespace orin
