#pragma once
// Self-describing arrays: any number of dimensions, each with a lower bound and an element
// count, elements of one kind stored contiguously with the FIRST index varying fastest.
// Bounds are kept in dimension order: bounds[0] is dimension 1.
// Elements of kind VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH are owned by the array:
// Put copies in, Get copies out, Destroy releases them.
#include <cstdint>
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/variant.h"

namespace orin {

struct SafeArrayBound {
  uint32_t cElements;
  int32_t lLbound;
};

struct SafeArray {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;  // bytes per element
  uint32_t cLocks;      // AccessData nesting; a locked array refuses Destroy and Redim
  VARTYPE vt;           // element kind
  void* pvData;
  SafeArrayBound bounds[1];  // really cDims entries
};

ORIN_API SafeArray* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SafeArrayBound* bounds);
ORIN_API SafeArray* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements);
ORIN_API HRESULT SafeArrayDestroy(SafeArray* psa);
ORIN_API HRESULT SafeArrayCopy(const SafeArray* psa, SafeArray** out);
ORIN_API uint32_t SafeArrayGetDim(const SafeArray* psa);
ORIN_API uint32_t SafeArrayGetElemsize(const SafeArray* psa);
ORIN_API HRESULT SafeArrayGetVartype(const SafeArray* psa, VARTYPE* vt);
// nDim counts from 1. DISP_E_BADINDEX for a dimension out of range.
ORIN_API HRESULT SafeArrayGetLBound(const SafeArray* psa, uint32_t nDim, int32_t* out);
ORIN_API HRESULT SafeArrayGetUBound(const SafeArray* psa, uint32_t nDim, int32_t* out);
// indices: one per dimension, in dimension order. DISP_E_BADINDEX when out of bounds.
// PutElement takes, as the platform does, the BSTR itself for VT_BSTR arrays and the interface
// pointer itself for VT_UNKNOWN / VT_DISPATCH arrays; for every other kind a pointer to the
// value (a Variant* for VT_VARIANT). GetElement always writes through out (BSTR*, IUnknown**,
// Variant*, ...) and hands the caller its own copy / reference.
ORIN_API HRESULT SafeArrayGetElement(const SafeArray* psa, const int32_t* indices, void* out);
ORIN_API HRESULT SafeArrayPutElement(SafeArray* psa, const int32_t* indices, const void* value);
ORIN_API HRESULT SafeArrayPtrOfIndex(SafeArray* psa, const int32_t* indices, void** out);
ORIN_API HRESULT SafeArrayAccessData(SafeArray* psa, void** data);
ORIN_API HRESULT SafeArrayUnaccessData(SafeArray* psa);
// Changes the element count of the LAST dimension, keeping the elements that remain.
ORIN_API HRESULT SafeArrayRedim(SafeArray* psa, const SafeArrayBound* lastBound);
// Total number of elements over all dimensions.
ORIN_API uint64_t SafeArrayElementCount(const SafeArray* psa);

}  // namespace orin
