#pragma once
// IOrinMbvVariant: one Variant carried by value. Marshalling the object (IMarshal) writes the
// held value in the variant stream encoding, and the receiver rebuilds a new object holding a
// copy; Base64String offers the same bytes as Base64 text with CRLF after every 76 characters
// and at the end.
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/variant.h"

namespace orin {

struct IOrinMbvVariant : IDispatch {
  static constexpr const IID& kIID = IID_IOrinMbvVariant;

  virtual HRESULT get_Value(Variant* value) = 0;      // [0] a copy of the held value
  virtual HRESULT put_Value(Variant value) = 0;       // [0] holds a copy (an Error value when the copy fails)
  virtual HRESULT get_Base64String(BSTR* text) = 0;   // [1]
  virtual HRESULT put_Base64String(BSTR text) = 0;    // [1]

 protected:
  ~IOrinMbvVariant() = default;
};

namespace mbvid {
constexpr DISPID Value = 0, Base64String = 1;
}  // namespace mbvid

}  // namespace orin
