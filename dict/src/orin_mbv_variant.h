#pragma once
// OrinMbvVariant: the class behind IOrinMbvVariant, marshalled by value (IMarshal). It has no
// lock of its own: callers sharing one object between threads serialise their calls.
#include <string>
#include "orin/module.h"
#include "orin/orinmbv.h"
#include "orin/stream.h"

namespace orin::dict {

// The Base64 text of a value's variant stream encoding, appended to *text: 76 characters a line,
// every line ended by CR LF. Fails as the size computation or the encoder does.
HRESULT AppendBase64OfValue(const Variant& value, std::u16string* text);
// Decodes Base64 text (up to its first zero unit) and then one value from the bytes. *out is
// left Empty on failure. E_INVALIDARG: a character outside the alphabet and white space, or text
// that stops inside a group.
HRESULT ValueFromBase64(std::u16string_view text, Variant* out);

class OrinMbvVariant final : public IOrinMbvVariant, public IMarshal {
 public:
  OrinMbvVariant() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinMbvVariant>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinMbvVariant, Table())

  HRESULT get_Value(Variant* value) override;
  HRESULT put_Value(Variant value) override;
  HRESULT get_Base64String(BSTR* text) override;
  HRESULT put_Base64String(BSTR text) override;

  HRESULT GetUnmarshalClass(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            CLSID* clsid) override;
  HRESULT GetMarshalSizeMax(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            uint32_t* size) override;
  HRESULT MarshalInterface(IStream* stream, REFIID iid, void* pv, uint32_t destContext, void* reserved,
                           uint32_t flags) override;
  HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** out) override;
  HRESULT ReleaseMarshalData(IStream* stream) override;
  HRESULT DisconnectObject(uint32_t reserved) override;

 private:
  ~OrinMbvVariant() = default;

  RefCount refs_;
  ModuleRef module_;
  Var held_;
};

}  // namespace orin::dict
