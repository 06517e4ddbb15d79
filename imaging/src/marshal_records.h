#pragma once
// The marshal records of OrinBuffer and OrinPicture, written after the runtime's own
// marshalling header (the unmarshal class identifier).
//
// Buffer record:
//   offset 0  4 bytes  length, 32-bit signed, little-endian
//   offset 4  length   the contents, byte for byte
//
// Picture record:
//   offset 0  2 bytes  width, 16-bit signed, little-endian
//   offset 2  2 bytes  height, 16-bit signed, little-endian
//   offset 4  4 bytes  background colour, 32-bit, little-endian, untranslated
//   offset 8  stride * height bytes of storage (bottom-up rows, blue-green-red, padded rows),
//             present only when width and height are both at least 1
//
// Readers never trust a length: a record that claims more bytes than its stream holds fails
// with STG_E_READFAULT before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include "orin/hresult.h"
#include "orin/stream.h"

namespace orin::imaging {

// Writes all bytes; a short write is STG_E_MEDIUMFULL, a failing write its own code.
HRESULT WriteExact(IStream* s, const void* data, size_t count);
// Reads exactly count bytes; a stream that ends first gives STG_E_READFAULT.
HRESULT ReadExact(IStream* s, void* into, size_t count);
// Bytes left after the stream's position: S_OK with *known false when it cannot tell.
HRESULT StreamRemaining(IStream* s, uint64_t* remaining, bool* known);

HRESULT WriteBufferRecord(IStream* s, const uint8_t* data, int32_t length);
// Reads the length field; a negative length is E_INVALIDARG, more bytes than the stream has
// left STG_E_READFAULT.
HRESULT ReadBufferRecordLength(IStream* s, int32_t* length);

struct PictureRecordHeader {
  int16_t width;
  int16_t height;
  uint32_t background;
};
HRESULT WritePictureRecord(IStream* s, const PictureRecordHeader& h, const uint8_t* storage, size_t bytes);
HRESULT ReadPictureRecordHeader(IStream* s, PictureRecordHeader* h);

}  // namespace orin::imaging
