#include "orin/variant.h"

#include <cstring>

#include "orin/dispatch.h"
#include "orin/safearray.h"
#include "orin/unknown.h"
#include "variant_internal.h"

namespace orin {

namespace value {

bool IsScalarKind(VARTYPE t) {
  return (t >= VT_I2 && t <= VT_DECIMAL && t != VT_VARIANT) || (t >= VT_I1 && t <= VT_UINT);
}

bool IsValidVartype(VARTYPE vt) {
  if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) return false;
  VARTYPE base = vt & VT_TYPEMASK;
  bool decorated = (vt & (VT_ARRAY | VT_BYREF)) != 0;
  if (base == VT_EMPTY || base == VT_NULL) return !decorated;
  if (base == VT_VARIANT) return decorated;
  return IsScalarKind(base);
}

}  // namespace value

void VariantInit(Variant* v) {
  if (v) std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(Variant* v) {
  if (!v) return E_INVALIDARG;
  if (!value::IsValidVartype(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      // A locked array stays where it is; the caller still holds a pointer into it.
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
      if (v->punkVal) v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

namespace value {

// Copies src into the empty dest. With `indirect`, a by-reference src is copied as the value
// it refers to. Nested references (a Variant referring to a Variant...) are followed a few
// levels only, so a reference cycle cannot hang the copy.
HRESULT CopyInto(Variant* dest, const Variant* src, bool indirect, int depth) {
  if (!value::IsValidVartype(src->vt)) return DISP_E_BADVARTYPE;
  if (src->vt & VT_BYREF) {
    if (!indirect) {
      *dest = *src;
      return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    VARTYPE kind = src->vt & ~VT_BYREF;
    if (kind == VT_VARIANT) {
      if (depth > 8) return E_INVALIDARG;
      return CopyInto(dest, src->pvarVal, true, depth + 1);
    }
    Variant view;
    VariantInit(&view);
    view.vt = kind;
    if (!ReadReference(*src, &view)) return DISP_E_BADVARTYPE;
    return CopyInto(dest, &view, false, depth);
  }
  if (src->vt & VT_ARRAY) {
    SafeArray* copy = nullptr;
    HRESULT hr = SafeArrayCopy(src->parray, &copy);
    if (FAILED(hr)) return hr;
    dest->vt = src->vt;
    dest->parray = copy;
    return S_OK;
  }
  *dest = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    dest->bstrVal = SysAllocStringByteLen(src->bstrVal, SysStringByteLen(src->bstrVal));
    if (!dest->bstrVal) {
      VariantInit(dest);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}

// Fills the value fields of view (whose vt is already the referenced kind) from a reference.
bool ReadReference(const Variant& ref, Variant* view) {
  switch (ref.vt & ~VT_BYREF) {
    case VT_I1: view->cVal = *ref.pcVal; return true;
    case VT_UI1: view->bVal = *ref.pbVal; return true;
    case VT_I2: view->iVal = *ref.piVal; return true;
    case VT_UI2: view->uiVal = *ref.puiVal; return true;
    case VT_BOOL: view->boolVal = *ref.pboolVal; return true;
    case VT_I4: case VT_INT: view->lVal = *ref.plVal; return true;
    case VT_UI4: case VT_UINT: view->ulVal = *ref.pulVal; return true;
    case VT_ERROR: view->scode = *ref.pscode; return true;
    case VT_R4: view->fltVal = *ref.pfltVal; return true;
    case VT_I8: view->llVal = *ref.pllVal; return true;
    case VT_UI8: view->ullVal = *ref.pullVal; return true;
    case VT_R8: view->dblVal = *ref.pdblVal; return true;
    case VT_DATE: view->date = *ref.pdate; return true;
    case VT_CY: view->cyVal = *ref.pcyVal; return true;
    case VT_BSTR: view->bstrVal = *ref.pbstrVal; return true;
    case VT_UNKNOWN: view->punkVal = *ref.ppunkVal; return true;
    case VT_DISPATCH: view->pdispVal = *ref.ppdispVal; return true;
    case VT_DECIMAL: view->decVal = *ref.pdecVal; return true;
    default:
      if (ref.vt & VT_ARRAY) { view->parray = *ref.pparray; return true; }
      return false;
  }
}

// A by-value view of src that shares its storage (nothing is owned). Follows references.
HRESULT Dereference(const Variant* src, Variant* view) {
  for (int depth = 0; depth < 10; ++depth) {
    if (!IsValidVartype(src->vt)) return DISP_E_BADVARTYPE;
    if (!(src->vt & VT_BYREF)) {
      *view = *src;
      return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    if (src->vt == (VT_BYREF | VT_VARIANT)) {
      src = src->pvarVal;
      continue;
    }
    VariantInit(view);
    view->vt = src->vt & ~VT_BYREF;
    return ReadReference(*src, view) ? S_OK : DISP_E_BADVARTYPE;
  }
  return E_INVALIDARG;
}

}  // namespace value

namespace {

HRESULT CopyCommon(Variant* dest, const Variant* src, bool indirect) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src && !(indirect && (src->vt & VT_BYREF))) return value::IsValidVartype(src->vt) ? S_OK : DISP_E_BADVARTYPE;
  // Built aside first: src may live inside what dest owns (an element of dest's array, say).
  Variant fresh;
  VariantInit(&fresh);
  HRESULT hr = value::CopyInto(&fresh, src, indirect, 0);
  HRESULT clear = VariantClear(dest);
  if (FAILED(hr)) return hr;
  if (FAILED(clear)) {
    VariantClear(&fresh);
    return clear;
  }
  *dest = fresh;
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(Variant* dest, const Variant* src) { return CopyCommon(dest, src, false); }
HRESULT VariantCopyInd(Variant* dest, const Variant* src) { return CopyCommon(dest, src, true); }

}  // namespace orin
