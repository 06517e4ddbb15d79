// OrinPicture's reduced load: a JPEG photo decoded straight to a fraction of its size, for
// callers that make small pictures of big photos and would otherwise decode every pixel only to
// average most of them away.
#include "file_access.h"
#include "jpeg_codec.h"
#include "orin_buffer.h"
#include "orin_picture.h"

namespace orin::imaging {

HRESULT OrinPicture::LoadReduced(BSTR fileName, int16_t minLongerSide, int16_t* fullWidth, int16_t* fullHeight) {
  if (!fullWidth || !fullHeight) return E_POINTER;
  *fullWidth = *fullHeight = 0;
  // Bitmap files, and names Load does not read as JPEG, take Load's own road.
  auto whole = [&] {
    HRESULT hr = Load(fileName);
    if (SUCCEEDED(hr)) hr = get_WidthPixels(fullWidth);
    if (SUCCEEDED(hr)) hr = get_HeightPixels(fullHeight);
    return hr;
  };
  if (!fileName || !IsJpegName(fileName)) return whole();

  // A failed load leaves the picture empty.
  HRESULT hr = put_HeightPixels(0);
  if (SUCCEEDED(hr)) hr = put_WidthPixels(0);
  if (FAILED(hr)) return hr;
  ComPtr<OrinBuffer> data;
  hr = OrinBuffer::Create(&data);
  if (FAILED(hr)) return hr;
  hr = data->Load(fileName, Var::Missing(), Var::Missing());
  if (FAILED(hr)) return hr;

  data->_LockPointer();
  uint8_t* p = nullptr;
  int32_t n = 0;
  data->get__Pointer(&p);
  data->get_Length(&n);
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
    data->_UnlockPointer();
    return whole();
  }
  JpegCodec codec;
  hr = codec.init();
  int32_t w = 0, h = 0, rw = 0, rh = 0;
  if (SUCCEEDED(hr)) hr = codec.readHeader(p, static_cast<size_t>(n), &w, &h);
  if (SUCCEEDED(hr) && (w < 1 || h < 1 || w > 0x7FFF || h > 0x7FFF)) {
    codec.abortDecompress();
    hr = E_INVALIDARG;  // the sizes Load refuses
  }
  if (SUCCEEDED(hr)) hr = codec.reduceForLongerSide(minLongerSide, &rw, &rh);
  Bitmap24 bmp;
  if (SUCCEEDED(hr)) {
    hr = Bitmap24::Create(rw, rh, &bmp);
    if (FAILED(hr)) codec.abortDecompress();
  }
  if (SUCCEEDED(hr)) hr = codec.decompressInto(bmp);
  data->_UnlockPointer();
  if (FAILED(hr)) return hr;
  replace(std::move(bmp));
  *fullWidth = static_cast<int16_t>(w);
  *fullHeight = static_cast<int16_t>(h);
  return S_OK;
}

}  // namespace orin::imaging
