#pragma once
// The byte-level members that OrinBuffer and a picture's byte view share: indexed bytes, byte
// arrays and binary strings over a span of storage, with the shape rules of their arguments.
// Callers hold their state mutex around each call.
#include <cstdint>
#include "orin/bstr.h"
#include "orin/hresult.h"
#include "orin/variant.h"

namespace orin::imaging {

struct ByteSpan {
  uint8_t* data;
  int32_t length;
};

// Index checks: negative before the out-pointer, then out-pointer, then range.
HRESULT GetByteAt(ByteSpan s, int32_t index, uint8_t* out);
HRESULT PutByteAt(ByteSpan s, int32_t index, uint8_t value);
// A one-dimensional byte array (lower bound 0) copied from the span; empty for length 0.
HRESULT MakeByteArray(ByteSpan s, Variant* out);
// A binary string holding the span's bytes.
HRESULT MakeBinaryString(ByteSpan s, BSTR* out);

// Checks a ByteArray put argument: exactly a byte array held directly, one dimension, element
// size 1, lower bound 0, at least one element. Gives its bytes and count.
HRESULT ByteArraySource(const Variant& v, const uint8_t** bytes, int32_t* count);
// Checks a BinaryString put argument: null is E_POINTER, zero bytes E_INVALIDARG.
HRESULT BinaryStringSource(BSTR s, const uint8_t** bytes, int32_t* count);

}  // namespace orin::imaging
