// Class identifiers in streams, saving objects with their class, and marshalling by value.
#include <cstring>

#include "orin/registry.h"
#include "orin/stream.h"

namespace orin {

// Writes 16 bytes: Data1, Data2 and Data3 least significant byte first, then Data4's 8 bytes as
// they are. ReadClassStm reverses this, so the layout does not depend on host byte order.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid) {
  if (!stream) return E_POINTER;
  uint8_t b[16];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(clsid.Data1 >> (8 * i));
  b[4] = static_cast<uint8_t>(clsid.Data2);
  b[5] = static_cast<uint8_t>(clsid.Data2 >> 8);
  b[6] = static_cast<uint8_t>(clsid.Data3);
  b[7] = static_cast<uint8_t>(clsid.Data3 >> 8);
  std::memcpy(b + 8, clsid.Data4, 8);
  uint32_t written = 0;
  HRESULT hr = stream->Write(b, sizeof b, &written);
  if (FAILED(hr)) return hr;
  // A write that succeeded but took fewer than 16 bytes counts as a full medium.
  return written == sizeof b ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* stream, CLSID* clsid) {
  if (!stream || !clsid) return E_POINTER;
  uint8_t b[16];
  uint32_t read = 0;
  HRESULT hr = stream->Read(b, sizeof b, &read);
  if (FAILED(hr)) return hr;
  // A short read, such as S_FALSE at the end of the stream, is a read fault, so a truncated class
  // id is never used.
  if (read != sizeof b) return STG_E_READFAULT;
  clsid->Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  clsid->Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  clsid->Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(clsid->Data4, b + 8, 8);
  return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* object, IStream* stream) {
  if (!object || !stream) return E_POINTER;
  CLSID clsid;
  HRESULT hr = object->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(stream, clsid);
  if (FAILED(hr)) return hr;
  // The class id goes first and the object's data after it, the order OleLoadFromStream reads them
  // in. 1 is passed as Save's clear-dirty flag.
  return object->Save(stream, 1);
}

HRESULT OleLoadFromStream(IStream* stream, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  CLSID clsid;
  HRESULT hr = ReadClassStm(stream, &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  // Creates the recorded class and loads it from the bytes right after the class id. This fails if
  // the class cannot be created or lacks IPersistStream.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistStream, persist.putVoid());
  if (FAILED(hr)) return hr;
  hr = persist->Load(stream);
  if (FAILED(hr)) return hr;
  return persist->QueryInterface(iid, out);
}

HRESULT MarshalByValue(IStream* stream, REFIID iid, IUnknown* object) {
  if (!stream || !object) return E_POINTER;
  ComPtr<IMarshal> marshal;
  if (FAILED(object->QueryInterface(IID_IMarshal, marshal.putVoid())) || !marshal) return E_NOINTERFACE;
  CLSID clsid = GUID_NULL;
  // The unmarshal class is written ahead of the marshal data, so UnmarshalByValue can create that
  // class before reading the data.
  HRESULT hr = marshal->GetUnmarshalClass(iid, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(stream, clsid);
  if (FAILED(hr)) return hr;
  return marshal->MarshalInterface(stream, iid, object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
}

HRESULT UnmarshalByValue(IStream* stream, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  CLSID clsid;
  HRESULT hr = ReadClassStm(stream, &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IMarshal> marshal;
  if (FAILED(object->QueryInterface(IID_IMarshal, marshal.putVoid())) || !marshal) return E_NOINTERFACE;
  // Reads the data that follows the class id. If it fails after setting *out, the object is
  // released and *out cleared, so the caller gets null with the failure code.
  hr = marshal->UnmarshalInterface(stream, iid, out);
  if (FAILED(hr) && *out) {
    static_cast<IUnknown*>(*out)->Release();
    *out = nullptr;
  }
  return hr;
}

}  // namespace orin
