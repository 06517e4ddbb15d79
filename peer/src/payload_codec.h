#pragma once
// The one place where message payloads become bytes and back. Objects travel by value: an
// object that offers IPersistStream is saved with its class identifier and rebuilt on receipt
// through the class registry (a dictionary keeps its items, keys, order and settings).
#include <string>
#include <string_view>
#include "orin/variant.h"

namespace orin::peer {

// By-reference values are written as what they refer to. DISP_E_BADVARTYPE for kinds that do
// not travel (arrays, decimals inside objects are the object's business).
HRESULT EncodePayload(const Variant& value, std::string* bytes);
// *value must be a valid Variant; it is cleared first. Never trusts a length.
HRESULT DecodePayload(std::string_view bytes, Variant* value);

}  // namespace orin::peer
