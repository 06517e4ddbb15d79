// The untyped half of table-driven dispatch: name and identifier lookup, and the call helpers
// that build DISPPARAMS in the reversed order IDispatch::Invoke expects.
#include "orin/dispatch.h"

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
    case DispKind::Method:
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
  // Members take positional arguments only, so any parameter name is unknown.
  return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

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
