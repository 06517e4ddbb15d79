#include "shdict_item_record.h"

#include <new>
#include "orin/ids.h"
#include "orin/variant_stream.h"

namespace orin::dict {
namespace {

// What follows the items of a dictionary without a subscription list in the simple pattern
// mode: the list flag, then the mode.
constexpr uint8_t kTrailer[3] = {0, 0, 0};

}  // namespace

HRESULT EncodeItemRecord(std::u16string_view key, const Variant& value, std::vector<uint8_t>* out) {
  out->clear();
  // Keys are cut at a zero unit, as a dictionary saves them.
  key = key.substr(0, key.find(u'\0'));
  try {
    out->reserve(32 + 2 * key.size() + 16);
    ByteWriter w(out);
    w.U16(VT_DISPATCH);
    w.Guid(CLSID_OrinDictionary);
    w.U32(1);
    w.U32(static_cast<uint32_t>(2 * key.size() + 2));
    for (char16_t u : key) w.U16(static_cast<uint16_t>(u));
    w.U16(0);
    HRESULT hr = VariantStreamEncode(&value, out);
    if (FAILED(hr)) return hr;
    w.Bytes(kTrailer, sizeof kTrailer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ReadItemRecord(const uint8_t* data, size_t size, Bstr* key, Var* value) {
  const uint8_t* text = nullptr;
  uint32_t units = 0;
  HRESULT hr = ReadItemRecord(data, size, &text, &units, value);
  if (hr != S_OK) return hr;
  BSTR s = SysAllocStringByteLen(text, 2 * units);
  if (!s) {
    *value = Var();
    return E_OUTOFMEMORY;
  }
  *key = Bstr::Attach(s);
  return S_OK;
}

bool SameKey(const Bstr& key, const uint8_t* keyText, uint32_t keyUnits) {
  return key.get() && key.length() == keyUnits && std::memcmp(key.get(), keyText, 2 * size_t{keyUnits}) == 0;
}

HRESULT ReadItemRecord(const uint8_t* data, size_t size, const uint8_t** keyText, uint32_t* keyUnits, Var* value) {
  ByteReader r(data, size);
  uint16_t kind = 0;
  GUID clsid;
  uint32_t count = 0, keyBytes = 0;
  if (!r.U16(&kind) || kind != VT_DISPATCH || !ReadGuid(r, &clsid) || clsid != CLSID_OrinDictionary ||
      !r.U32(&count) || count != 1 || !r.U32(&keyBytes))
    return S_FALSE;
  // A key of at least one unit and its terminator, with no zero unit before it.
  if (keyBytes < 4 || (keyBytes & 1) || keyBytes > r.remaining()) return S_FALSE;
  const uint32_t units = keyBytes / 2 - 1;
  const uint8_t* k = r.current();
  if (k[2 * units] != 0 || k[2 * units + 1] != 0) return S_FALSE;
  for (uint32_t u = 0; u < units; ++u)
    if (k[2 * u] == 0 && k[2 * u + 1] == 0) return S_FALSE;
  r.Skip(keyBytes);
  Var v;
  HRESULT hr = VariantStreamDecodeFrom(r, &v);
  if (FAILED(hr)) return hr;
  if (r.remaining() != sizeof kTrailer || std::memcmp(r.current(), kTrailer, sizeof kTrailer) != 0) return S_FALSE;
  *keyText = k;
  *keyUnits = units;
  *value = std::move(v);
  return S_OK;
}

}  // namespace orin::dict
