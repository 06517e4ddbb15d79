#pragma once
// Windows bitmap files.
//
// Written: a 14-byte file header ("BM", file size = 54 + stride * height, two reserved 16-bit
// zeros, pixel-data offset 54), a 40-byte info header (size 40, width, positive height,
// planes 1, 24 bits per pixel, no compression, image size stride * height, resolutions 0,
// colour counts 0), then the storage rows bottom-up as they lie.
//
// Read: 1, 4 and 8 bits per pixel with a colour table, 16 and 32 bits plain or with bit-field
// masks, 24 bits, uncompressed or RLE8 / RLE4; core (12-byte) and info headers of 40 bytes or
// more; bottom-up and top-down rows. The file header's data offset is honoured when it points
// inside the file past the headers. Nothing outside the data is ever read: fields that
// disagree with the file are checked against its size, rows the file does not hold stay black;
// a file claiming more than 16 M pixels while holding under an eighth of their rows (or, run-
// length encoded, over 65536 pixels a byte) is refused before its pixels are allocated.
#include <cstddef>
#include <cstdint>
#include "bitmap24.h"
#include "orin/hresult.h"

namespace orin::imaging {

constexpr size_t kBitmapHeadersSize = 54;

// The two headers of a 24-bit bottom-up file for a width x height picture.
void EncodeBitmapHeaders(int32_t width, int32_t height, uint8_t out[kBitmapHeadersSize]);

// Decodes a whole bitmap file (starting with "BM"). E_FAIL for damaged or unsupported files,
// E_INVALIDARG for sizes a picture cannot take (32768 or more), E_OUTOFMEMORY.
HRESULT DecodeBitmapFile(const uint8_t* data, size_t size, Bitmap24* out);

}  // namespace orin::imaging
