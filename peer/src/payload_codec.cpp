#include "payload_codec.h"

#include <vector>
#include "orin/variant_stream.h"

// Payloads travel as one value record of the variant stream encoding; objects go by value
// (a dictionary as its persisted form) and are rebuilt only of the by-value classes.
namespace orin::peer {

HRESULT EncodePayload(const Variant& in, std::string* bytes) {
  bytes->clear();
  Var v;
  HRESULT hr = VariantCopyInd(&v, &in);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> out;
  hr = VariantStreamEncode(&v, &out);
  if (FAILED(hr)) return hr;
  bytes->assign(reinterpret_cast<const char*>(out.data()), out.size());
  return S_OK;
}

HRESULT DecodePayload(std::string_view bytes, Variant* out) {
  size_t consumed = 0;
  HRESULT hr = VariantStreamDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, &consumed);
  if (FAILED(hr)) return hr;
  if (consumed != bytes.size()) {
    VariantClear(out);
    return E_INVALIDARG;  // one record and nothing after it
  }
  return S_OK;
}

}  // namespace orin::peer
