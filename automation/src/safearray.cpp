/*
 * Creates, copies, indexes, resizes and destroys multi-dimensional arrays of fixed-size elements.
 * Each array is one calloc block holding the header and all its bounds, plus a separate data
 * block. Element data is laid out with the first dimension varying fastest, and every routine that
 * reads or writes a slot finds it through the same Offset computation. String, interface and
 * Variant elements own what they point to: copies duplicate or AddRef, while destroy, redim and
 * put release the old value. cLocks counts SafeArrayAccessData calls, and destroy and redim refuse
 * to run while it is above zero.
 */
#include "orin/safearray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "orin/unknown.h"
#include "variant_internal.h"

namespace orin {

namespace {

// Largest data block an array may have; keeps every size computation far from overflow.
constexpr uint64_t kMaxDataBytes = uint64_t{1} << 40;

// Gives the bytes per element type; 0 marks an unsupported type, which Allocate refuses.
uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(Variant);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

// Element count of a bound list, or false when the product overflows the size limit.
bool CountElements(uint32_t cDims, const SafeArrayBound* bounds, uint32_t elemSize, uint64_t* count) {
  // A zero-sized dimension sets the count to 0, and the later checks then pass trivially.
  uint64_t n = 1;
  for (uint32_t i = 0; i < cDims; ++i) {
    uint64_t c = bounds[i].cElements;
    if (c == 0) {
      n = 0;
      continue;
    }
    // Checking by division keeps n times c within 2^40 without computing an overflowing product.
    if (n > kMaxDataBytes / c) return false;
    n *= c;
  }
  // The limit is on bytes, not elements: bounds of 2^20 and 2^20 with 2-byte elements make 2^41
  // bytes and fail.
  if (n > kMaxDataBytes / elemSize) return false;
  *count = n;
  return true;
}

// The header already holds one bound, and each further dimension adds one, so three dimensions add
// two.
size_t HeaderSize(uint32_t cDims) {
  return sizeof(SafeArray) + (cDims > 1 ? (cDims - 1) * sizeof(SafeArrayBound) : 0);
}

// Releases what elements [from, to) own and zeroes them.
void ReleaseElements(SafeArray* psa, uint64_t from, uint64_t to) {
  // An empty array has no data block, so there is nothing to release.
  char* data = static_cast<char*>(psa->pvData);
  if (!data) return;
  for (uint64_t i = from; i < to; ++i) {
    void* p = data + i * psa->cbElements;
    switch (psa->vt) {
      case VT_BSTR: SysFreeString(*static_cast<BSTR*>(p)); break;
      case VT_UNKNOWN: case VT_DISPATCH:
        if (auto* u = *static_cast<IUnknown**>(p)) u->Release();
        break;
      case VT_VARIANT: VariantClear(static_cast<Variant*>(p)); break;
      default: break;
    }
  }
  // Zeroing the slots keeps a later release or destroy from freeing the same values again.
  if (to > from) std::memset(data + from * psa->cbElements, 0, (to - from) * psa->cbElements);
}

// Copies one element value into an empty slot, taking the array's ownership rules.
HRESULT CopyElement(VARTYPE vt, void* dest, const void* src, uint32_t size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      BSTR copy = nullptr;
      // Copies by byte length, so embedded nulls survive; a null string stays null.
      if (s && !(copy = SysAllocStringByteLen(s, SysStringByteLen(s)))) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dest) = copy;
      return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      IUnknown* u = *static_cast<IUnknown* const*>(src);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(dest) = u;
      return S_OK;
    }
    case VT_VARIANT:
      // The slot is initialised first because dest may hold any bytes.
      VariantInit(static_cast<Variant*>(dest));
      return VariantCopy(static_cast<Variant*>(dest), static_cast<const Variant*>(src));
    default:
      std::memcpy(dest, src, size);
      return S_OK;
  }
}

// Linear position of an index list; false when any index is outside its dimension.
bool Offset(const SafeArray* psa, const int32_t* indices, uint64_t* out) {
  // The first dimension varies fastest. With bounds of 3 from 1 and 4 from 0, indices {2, 3} give
  // relative 1 and 3, so the position is 1 + 3 × 3 = 10.
  uint64_t pos = 0, stride = 1;
  for (uint32_t d = 0; d < psa->cDims; ++d) {
    // Done in 64 bits so that an index far from the lower bound cannot overflow int32.
    int64_t rel = int64_t{indices[d]} - psa->bounds[d].lLbound;
    if (rel < 0 || rel >= int64_t{psa->bounds[d].cElements}) return false;
    pos += static_cast<uint64_t>(rel) * stride;
    stride *= psa->bounds[d].cElements;
  }
  *out = pos;
  return true;
}

SafeArray* Allocate(VARTYPE vt, uint32_t cDims, const SafeArrayBound* bounds) {
  uint32_t size = ElementSize(vt);
  // cDims is stored in 16 bits, hence the 0xFFFF limit.
  if (size == 0 || cDims == 0 || cDims > 0xFFFF || !bounds) return nullptr;
  uint64_t count = 0;
  if (!CountElements(cDims, bounds, size, &count)) return nullptr;
  // calloc zeroes the header, leaving cLocks at 0 and pvData null.
  auto* psa = static_cast<SafeArray*>(std::calloc(1, HeaderSize(cDims)));
  if (!psa) return nullptr;
  psa->cDims = static_cast<uint16_t>(cDims);
  psa->cbElements = size;
  psa->vt = vt;
  std::memcpy(psa->bounds, bounds, cDims * sizeof(SafeArrayBound));
  // With no elements the data pointer stays null. Otherwise the block starts zeroed, so string and
  // object slots start null.
  if (count > 0) {
    psa->pvData = std::calloc(count, size);
    if (!psa->pvData) {
      std::free(psa);
      return nullptr;
    }
  }
  return psa;
}

}  // namespace

SafeArray* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SafeArrayBound* bounds) {
  return Allocate(vt, cDims, bounds);
}

SafeArray* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
  // A bound lists the element count first, then the lower bound.
  SafeArrayBound b{cElements, lLbound};
  return Allocate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SafeArray* psa) {
  if (!psa) return S_OK;
  // A locked array is refused and left intact.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa, 0, SafeArrayElementCount(psa));
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(const SafeArray* psa, SafeArray** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null source gives a null copy and success.
  if (!psa) return S_OK;
  SafeArray* copy = Allocate(psa->vt, psa->cDims, psa->bounds);
  if (!copy) return E_OUTOFMEMORY;
  uint64_t n = SafeArrayElementCount(psa);
  const char* from = static_cast<const char*>(psa->pvData);
  char* to = static_cast<char*>(copy->pvData);
  for (uint64_t i = 0; i < n; ++i) {
    HRESULT hr = CopyElement(psa->vt, to + i * psa->cbElements, from + i * psa->cbElements, psa->cbElements);
    if (FAILED(hr)) {
      // Slots not yet copied are still zero, so the destroy releases only what was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

uint32_t SafeArrayGetDim(const SafeArray* psa) { return psa ? psa->cDims : 0; }
uint32_t SafeArrayGetElemsize(const SafeArray* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SafeArray* psa, VARTYPE* vt) {
  if (!vt) return E_POINTER;
  if (!psa) return E_INVALIDARG;
  *vt = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SafeArray* psa, uint32_t nDim, int32_t* out) {
  if (!out) return E_POINTER;
  if (!psa) return E_INVALIDARG;
  // Dimensions are numbered from 1.
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *out = psa->bounds[nDim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SafeArray* psa, uint32_t nDim, int32_t* out) {
  if (!out) return E_POINTER;
  if (!psa) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SafeArrayBound& b = psa->bounds[nDim - 1];
  // An empty dimension has an upper bound one below its lower bound.
  int64_t ub = int64_t{b.lLbound} + int64_t{b.cElements} - 1;
  // A lower bound of INT32_MAX with 2 elements gives an upper bound past int32, so it is refused.
  if (ub > INT32_MAX || ub < INT32_MIN) return DISP_E_OVERFLOW;
  *out = static_cast<int32_t>(ub);
  return S_OK;
}

// Returns a pointer into the data block without taking a lock. It stays usable only until
// SafeArrayRedim moves the block or SafeArrayDestroy frees it.
HRESULT SafeArrayPtrOfIndex(SafeArray* psa, const int32_t* indices, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!psa || !indices) return E_INVALIDARG;
  uint64_t pos;
  if (!Offset(psa, indices, &pos)) return DISP_E_BADINDEX;
  *out = static_cast<char*>(psa->pvData) + pos * psa->cbElements;
  return S_OK;
}

// The caller receives its own copy: a new string, an added reference or a copied Variant.
HRESULT SafeArrayGetElement(const SafeArray* psa, const int32_t* indices, void* out) {
  if (!out) return E_POINTER;
  if (!psa || !indices) return E_INVALIDARG;
  uint64_t pos;
  if (!Offset(psa, indices, &pos)) return DISP_E_BADINDEX;
  const char* p = static_cast<const char*>(psa->pvData) + pos * psa->cbElements;
  if (psa->vt == VT_VARIANT) {
    // The caller's Variant is taken as uninitialised, as the element is copied out fresh.
    VariantInit(static_cast<Variant*>(out));
  }
  return CopyElement(psa->vt, out, p, psa->cbElements);
}

HRESULT SafeArrayPutElement(SafeArray* psa, const int32_t* indices, const void* value) {
  if (!psa || !indices) return E_INVALIDARG;
  uint64_t pos;
  if (!Offset(psa, indices, &pos)) return DISP_E_BADINDEX;
  char* p = static_cast<char*>(psa->pvData) + pos * psa->cbElements;
  switch (psa->vt) {
    // The new string is made before the old one is freed, so a failed allocation leaves the
    // element unchanged and putting back the element's own string still works.
    case VT_BSTR: {
      BSTR s = static_cast<BSTR>(const_cast<void*>(value));  // the string itself is passed
      BSTR copy = nullptr;
      if (s && !(copy = SysAllocStringByteLen(s, SysStringByteLen(s)))) return E_OUTOFMEMORY;
      SysFreeString(*reinterpret_cast<BSTR*>(p));
      *reinterpret_cast<BSTR*>(p) = copy;
      return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      auto* u = static_cast<IUnknown*>(const_cast<void*>(value));  // the object itself is passed
      // The new object is AddRef'd before the old one is released, so putting the same object
      // again never drops its count to zero in between.
      if (u) u->AddRef();
      IUnknown* old = *reinterpret_cast<IUnknown**>(p);
      *reinterpret_cast<IUnknown**>(p) = u;
      if (old) old->Release();
      return S_OK;
    }
    case VT_VARIANT:
      // Only string and object elements take a null value, which they store as null; the other
      // element types refuse it.
      if (!value) return E_INVALIDARG;
      return VariantCopy(reinterpret_cast<Variant*>(p), static_cast<const Variant*>(value));
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(p, value, psa->cbElements);
      return S_OK;
  }
}

HRESULT SafeArrayAccessData(SafeArray* psa, void** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  if (!psa) return E_INVALIDARG;
  // The count would wrap past UINT32_MAX, so a further access is refused.
  if (psa->cLocks == UINT32_MAX) return E_UNEXPECTED;
  ++psa->cLocks;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SafeArray* psa) {
  if (!psa) return E_INVALIDARG;
  // An unbalanced unaccess is refused rather than wrapping below zero.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// Only the last dimension can change, and existing data is kept up to the smaller of the two
// counts.
HRESULT SafeArrayRedim(SafeArray* psa, const SafeArrayBound* lastBound) {
  if (!psa || !lastBound || psa->cDims == 0) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // The last dimension varies slowest, so its elements form whole blocks at the end of the data.
  uint32_t last = psa->cDims - 1u;
  // The new bounds are tried on a scratch copy, so a count failure leaves the array unchanged.
  SafeArrayBound* newBounds = static_cast<SafeArrayBound*>(std::malloc(psa->cDims * sizeof(SafeArrayBound)));
  if (!newBounds) return E_OUTOFMEMORY;
  std::memcpy(newBounds, psa->bounds, psa->cDims * sizeof(SafeArrayBound));
  newBounds[last] = *lastBound;
  uint64_t newCount = 0;
  bool ok = CountElements(psa->cDims, newBounds, psa->cbElements, &newCount);
  std::free(newBounds);
  if (!ok) return E_OUTOFMEMORY;
  uint64_t oldCount = SafeArrayElementCount(psa);
  // Dimensions of 3 and 4 hold 12 elements; a new last bound of 2 gives 6, so elements 6 to 11 are
  // released before the block shrinks.
  if (newCount < oldCount) ReleaseElements(psa, newCount, oldCount);
  if (newCount != oldCount) {
    void* data = nullptr;
    if (newCount > 0) {
      data = std::realloc(psa->pvData, newCount * psa->cbElements);
      if (!data) {
        // A failed growth returns before anything has changed.
        if (newCount > oldCount) return E_OUTOFMEMORY;
        data = psa->pvData;  // a shrink that cannot move keeps the larger block
      }
      // New slots are zeroed, so added string and object slots start null.
      if (newCount > oldCount)
        std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0,
                    (newCount - oldCount) * psa->cbElements);
    } else {
      // A count of 0 frees the block and leaves pvData null, like an empty new array.
      std::free(psa->pvData);
    }
    psa->pvData = data;
  }
  // The bound is updated only once the data matches it.
  psa->bounds[last] = *lastBound;
  return S_OK;
}

// Multiplies the dimension sizes, giving zero if any dimension is empty.
uint64_t SafeArrayElementCount(const SafeArray* psa) {
  if (!psa) return 0;
  uint64_t n = 1;
  for (uint32_t d = 0; d < psa->cDims; ++d) n *= psa->bounds[d].cElements;
  return n;
}

}  // namespace orin
