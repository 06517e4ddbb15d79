#pragma once
// The one place where message payloads become bytes and back: one value record of the variant
// stream encoding (orin/variant_stream.h). Objects travel by value: a dictionary is saved in its
// persisted form and rebuilt on receipt through the class registry.
#include <string>
#include <string_view>
#include "orin/variant.h"

namespace orin::peer {

// By-reference values are written as what they refer to.
HRESULT EncodePayload(const Variant& value, std::string* bytes);
// *value must be a valid Variant; it is cleared first. Exactly one record, or E_INVALIDARG.
HRESULT DecodePayload(std::string_view bytes, Variant* value);

}  // namespace orin::peer
