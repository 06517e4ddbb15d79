/*
 * Reads and writes single bytes of a ByteSpan, copies a span into a new byte array or binary
 * string, and checks incoming arrays and strings before handing back a pointer to their bytes and
 * a count. Every function reports through an HRESULT and leaves locking to the caller.
 */
#include "byte_view.h"

#include <cstring>
#include "orin/safearray.h"

namespace orin::imaging {

HRESULT GetByteAt(ByteSpan s, int32_t index, uint8_t* out) {
  if (index < 0) return E_INVALIDARG;
  if (!out) return E_POINTER;
  if (index >= s.length) return E_INVALIDARG;
  *out = s.data[index];
  return S_OK;
}

HRESULT PutByteAt(ByteSpan s, int32_t index, uint8_t value) {
  if (index < 0 || index >= s.length) return E_INVALIDARG;
  s.data[index] = value;
  return S_OK;
}

HRESULT MakeByteArray(ByteSpan s, Variant* out) {
  if (!out) return E_POINTER;
  // Initialised first, so out holds an empty variant even if the array cannot be made.
  VariantInit(out);
  SafeArray* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(s.length));
  if (!a) return E_OUTOFMEMORY;
  // A zero-length vector is returned with no data access and no copy.
  if (s.length > 0) {
    void* dst = nullptr;
    HRESULT hr = SafeArrayAccessData(a, &dst);
    if (FAILED(hr)) {
      SafeArrayDestroy(a);
      return hr;
    }
    std::memcpy(dst, s.data, static_cast<size_t>(s.length));
    SafeArrayUnaccessData(a);
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = a;
  return S_OK;
}

HRESULT MakeBinaryString(ByteSpan s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringByteLen(s.length > 0 ? s.data : nullptr, static_cast<uint32_t>(s.length));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ByteArraySource(const Variant& v, const uint8_t** bytes, int32_t* count) {
  if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return E_INVALIDARG;
  const SafeArray* a = v.parray;
  if (a->cDims != 1 || a->cbElements != 1 || a->bounds[0].lLbound != 0) return E_INVALIDARG;
  uint32_t n = a->bounds[0].cElements;
  // The upper bound keeps the count representable as int32_t.
  if (n < 1 || n > 0x7FFFFFFFu || !a->pvData) return E_INVALIDARG;
  *bytes = static_cast<const uint8_t*>(a->pvData);
  *count = static_cast<int32_t>(n);
  return S_OK;
}

HRESULT BinaryStringSource(BSTR s, const uint8_t** bytes, int32_t* count) {
  if (!s) return E_POINTER;
  uint32_t n = SysStringByteLen(s);
  // The pointer handed back is the string's own storage, not a copy, so it is valid only while s
  // lives.
  if (n == 0 || n > 0x7FFFFFFFu) return E_INVALIDARG;
  *bytes = reinterpret_cast<const uint8_t*>(s);
  *count = static_cast<int32_t>(n);
  return S_OK;
}

}  // namespace orin::imaging
