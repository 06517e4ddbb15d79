// JPEG data of any content decoded at a reduced scale (the thumbnails' road), with one
// long-lived codec: every failure must leave it reusable, and a whole decode after a reduced one
// must get the whole size back. The first byte picks the smallest longer side wanted.
#include <cstddef>
#include <cstdint>
#include "bitmap24.h"
#include "jpeg_codec.h"

using namespace orin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static imaging::JpegCodec codec;
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t minLonger = 1 + data[0] * 8;
  const uint8_t* jpeg = data + 1;
  const size_t n = size - 1;
  int32_t w = 0, h = 0;
  if (FAILED(codec.readHeader(jpeg, n, &w, &h))) return 0;
  int32_t rw = 0, rh = 0;
  if (w < 1 || h < 1 || w > 0x7FFF || h > 0x7FFF || FAILED(codec.reduceForLongerSide(minLonger, &rw, &rh))) {
    codec.abortDecompress();
    return 0;
  }
  if (rw > w || rh > h || rw < 1 || rh < 1) __builtin_trap();
  imaging::Bitmap24 bmp;
  if (FAILED(imaging::Bitmap24::Create(rw, rh, &bmp))) {
    codec.abortDecompress();
    return 0;
  }
  if (SUCCEEDED(codec.decompressInto(bmp))) {
    unsigned sum = 0;
    for (int32_t y = 0; y < rh; ++y) sum += bmp.row(y)[3 * (rw - 1)];
    (void)sum;
  }
  // The same data decoded whole: the reduced scale must not stick.
  imaging::Bitmap24 whole;
  if (SUCCEEDED(codec.decompress(jpeg, n, &whole)) && (whole.width() != w || whole.height() != h)) __builtin_trap();
  return 0;
}
