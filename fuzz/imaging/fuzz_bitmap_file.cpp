// Bitmap files of any content: the reader must answer with a result code and never touch
// memory outside the data or the pixels it allocated.
#include <cstddef>
#include <cstdint>
#include "bitmap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orin::imaging::Bitmap24 bmp;
  orin::HRESULT hr = orin::imaging::DecodeBitmapFile(data, size, &bmp);
  if (orin::SUCCEEDED(hr) && !bmp.empty()) {
    // Touch the first and last pixel so a wrongly sized result shows.
    volatile uint8_t a = bmp.bits()[0], b = bmp.bits()[bmp.size() - 1];
    (void)a;
    (void)b;
  }
  return 0;
}
