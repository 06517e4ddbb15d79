#pragma once
// The payload of a replicated write of one item: a one-item dictionary carried by value, as the
// variant stream encoding writes it (a dispatch record of class OrinDictionary, its item count,
// the key record, the value record, no subscription list, the simple pattern mode). Members
// that speak through a component carrying raw records write and read this shape directly,
// without building a dictionary object; any other component decodes it as the dictionary it is.
#include <cstdint>
#include <string>
#include <vector>
#include "orin/bstr.h"
#include "orin/variant.h"

namespace orin::dict {

// Writes the payload record of the item key = value to out (cleared first), byte for byte what
// the dictionary itself would give. Fails as the value's own encoding does.
HRESULT EncodeItemRecord(std::u16string_view key, const Variant& value, std::vector<uint8_t>* out);

// Reads a payload record of that exact shape: S_OK with *key and *value; S_FALSE when the record
// is something else (another shape, an empty key or one holding a zero unit), to be decoded
// the general way; a failure when its value record is unreadable.
HRESULT ReadItemRecord(const uint8_t* data, size_t size, Bstr* key, Var* value);

// The same, with the key left where it is in the record: *keyText points at its UTF-16LE units
// (not aligned), so that a caller may reuse a key it already holds.
HRESULT ReadItemRecord(const uint8_t* data, size_t size, const uint8_t** keyText, uint32_t* keyUnits, Var* value);

// Whether key holds exactly the units at keyText (as ReadItemRecord gives them).
bool SameKey(const Bstr& key, const uint8_t* keyText, uint32_t keyUnits);

}  // namespace orin::dict
