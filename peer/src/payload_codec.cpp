#include "payload_codec.h"

#include <cstring>
#include "orin/dispatch.h"
#include "orin/stream.h"
#include "orin/unknown.h"

// Layout: u16 kind, then the value: fixed-size kinds as their little-endian bytes; a string as
// u32 byte count (0xFFFFFFFF for an absent string) and its UTF-16 bytes; an object as u8 (0 for
// Nothing, 1 for a saved object) and then the saved bytes up to the end.
namespace orin::peer {
namespace {

size_t FixedSize(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return 0;
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return SIZE_MAX;
  }
}

}  // namespace

HRESULT EncodePayload(const Variant& in, std::string* bytes) {
  bytes->clear();
  Var v;
  HRESULT hr = VariantCopyInd(&v, &in);
  if (FAILED(hr)) return hr;
  uint16_t vt = v.vt;
  bytes->append(reinterpret_cast<const char*>(&vt), 2);
  size_t fixed = FixedSize(vt);
  if (fixed != SIZE_MAX) {
    const void* p = vt == VT_DECIMAL ? static_cast<const void*>(&v.decVal) : static_cast<const void*>(&v.llVal);
    bytes->append(static_cast<const char*>(p), fixed);
    return S_OK;
  }
  if (vt == VT_BSTR) {
    uint32_t n = v.bstrVal ? SysStringByteLen(v.bstrVal) : 0xFFFFFFFFu;
    bytes->append(reinterpret_cast<const char*>(&n), 4);
    if (v.bstrVal) bytes->append(reinterpret_cast<const char*>(v.bstrVal), n);
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (!v.punkVal) {
      bytes->push_back('\0');
      return S_OK;
    }
    ComPtr<IPersistStream> persist;
    if (FAILED(v.punkVal->QueryInterface(IID_IPersistStream, persist.putVoid()))) return DISP_E_BADVARTYPE;
    ComPtr<IStream> stream;
    hr = CreateMemoryStream(stream.put());
    if (FAILED(hr)) return hr;
    hr = OleSaveToStream(persist.get(), stream.get());
    if (FAILED(hr)) return hr;
    std::string saved;
    hr = GetMemoryStreamBytes(stream.get(), &saved);
    if (FAILED(hr)) return hr;
    bytes->push_back('\1');
    bytes->append(saved);
    return S_OK;
  }
  return DISP_E_BADVARTYPE;
}

HRESULT DecodePayload(std::string_view bytes, Variant* out) {
  VariantClear(out);
  if (bytes.size() < 2) return E_INVALIDARG;
  uint16_t vt = 0;
  std::memcpy(&vt, bytes.data(), 2);
  bytes.remove_prefix(2);
  size_t fixed = FixedSize(vt);
  if (fixed != SIZE_MAX) {
    if (bytes.size() != fixed) return E_INVALIDARG;
    Variant v;
    VariantInit(&v);
    void* p = vt == VT_DECIMAL ? static_cast<void*>(&v.decVal) : static_cast<void*>(&v.llVal);
    std::memcpy(p, bytes.data(), fixed);
    v.vt = vt;  // after the copy: a decimal overlays the kind's neighbours
    *out = v;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    if (bytes.size() < 4) return E_INVALIDARG;
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    bytes.remove_prefix(4);
    if (n == 0xFFFFFFFFu) {
      if (!bytes.empty()) return E_INVALIDARG;
      out->vt = VT_BSTR;
      out->bstrVal = nullptr;
      return S_OK;
    }
    if (bytes.size() != n) return E_INVALIDARG;
    BSTR s = SysAllocStringByteLen(bytes.data(), n);
    if (!s) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = s;
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (bytes.empty()) return E_INVALIDARG;
    bool present = bytes[0] != 0;
    bytes.remove_prefix(1);
    if (!present) {
      if (!bytes.empty()) return E_INVALIDARG;
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    ComPtr<IStream> stream;
    HRESULT hr = CreateMemoryStreamFrom(bytes.data(), bytes.size(), stream.put());
    if (FAILED(hr)) return hr;
    void* obj = nullptr;
    hr = OleLoadFromStream(stream.get(), vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &obj);
    if (FAILED(hr)) return hr;
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(obj);
    return S_OK;
  }
  return E_INVALIDARG;
}

}  // namespace orin::peer
