// JPEG data of any content through OrinJPEG.Decompress, with one long-lived codec so that every
// failure must leave it reusable. Picture rows are read back to catch a wrongly shaped result.
#include <cstddef>
#include <cstdint>
#include "orin/module.h"
#include "orin/orincore.h"
#include "orin_buffer.h"
#include "orin_jpeg.h"

using namespace orin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IOrinJPEG* codec = [] {
    IOrinJPEG* c = nullptr;
    CreateInstanceOf<imaging::OrinJPEG>(IID_IOrinJPEG, reinterpret_cast<void**>(&c));
    return c;
  }();
  if (size > (1u << 20)) return 0;
  ComPtr<imaging::OrinBuffer> buffer;
  if (FAILED(imaging::OrinBuffer::Create(&buffer))) return 0;
  if (size && FAILED(buffer->assign(data, static_cast<int32_t>(size)))) return 0;
  // The first byte picks some decoder settings.
  if (size) {
    codec->put_Grayscale((data[0] & 1) ? VARIANT_TRUE : VARIANT_FALSE);
    codec->put_DCT(static_cast<EOrinJPEGDCT>((data[0] >> 1) & 3));
    codec->put_Upsample((data[0] & 8) ? VARIANT_TRUE : VARIANT_FALSE);
  }
  ComPtr<IOrinPicture> picture;
  if (SUCCEEDED(codec->Decompress(buffer.get(), picture.put()))) {
    double v;
    picture->get_AverageIntensity(&v);
  }
  return 0;
}
