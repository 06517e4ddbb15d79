/*
 * OrinJPEG exposes one JpegCodec through IOrinJPEG: Compress codes a picture read through its
 * IOrinBuffer view into a new buffer, and Decompress decodes a JPEG buffer into a new OrinPicture.
 * Each operation takes a pointer lock on the buffer before reading its address and length, so the
 * bytes cannot be resized away while the codec reads them, and then takes the state mutex so codec
 * calls are serialised as the codec requires. Property accessors lock the same mutex and forward
 * to the codec's settings; ForceBaseline is kept here and passed along each time quality is set.
 */
#include "orin_jpeg.h"

#include "orin_buffer.h"
#include "orin_picture.h"

namespace orin::imaging {

const DispatchTable<IOrinJPEG>& OrinJPEG::Table() {
  static const DispatchTable<IOrinJPEG> t{
      DispMethod<&IOrinJPEG::Compress>(u"Compress", 1, kRetval).Named({u"UncompressedPicture"}),
      DispMethod<&IOrinJPEG::Decompress>(u"Decompress", 2, kRetval).Named({u"CompressedJPEG"}),
      DispGet<&IOrinJPEG::get_Grayscale>(u"Grayscale", 3),
      DispPut<&IOrinJPEG::put_Grayscale>(u"Grayscale", 3),
      DispGet<&IOrinJPEG::get_Quality>(u"Quality", 4),
      DispPut<&IOrinJPEG::put_Quality>(u"Quality", 4),
      DispGet<&IOrinJPEG::get_ForceBaseline>(u"ForceBaseline", 5),
      DispPut<&IOrinJPEG::put_ForceBaseline>(u"ForceBaseline", 5),
      DispGet<&IOrinJPEG::get_DCT>(u"DCT", 6),
      DispPut<&IOrinJPEG::put_DCT>(u"DCT", 6),
      DispGet<&IOrinJPEG::get_OptimizeCoding>(u"OptimizeCoding", 7),
      DispPut<&IOrinJPEG::put_OptimizeCoding>(u"OptimizeCoding", 7),
      DispGet<&IOrinJPEG::get_Upsample>(u"Upsample", 8),
      DispPut<&IOrinJPEG::put_Upsample>(u"Upsample", 8),
      DispGet<&IOrinJPEG::get_DecompressorSmoothing>(u"DecompressorSmoothing", 9),
      DispPut<&IOrinJPEG::put_DecompressorSmoothing>(u"DecompressorSmoothing", 9),
      DispGet<&IOrinJPEG::get_CompressorSmoothing>(u"CompressorSmoothing", 10),
      DispPut<&IOrinJPEG::put_CompressorSmoothing>(u"CompressorSmoothing", 10),
  };
  return t;
}

HRESULT OrinJPEG::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IOrinJPEG>(), Entry<IDispatch, IOrinJPEG>());
}

HRESULT OrinJPEG::Compress(IOrinPicture* uncompressedPicture, IOrinBuffer** compressedJPEG) {
  if (!compressedJPEG) return E_POINTER;
  *compressedJPEG = nullptr;
  if (!uncompressedPicture) return E_POINTER;
  ComPtr<IOrinBuffer> view;
  // The picture's pixels are reached only through its byte view.
  HRESULT hr = uncompressedPicture->QueryInterface(IID_IOrinBuffer, view.putVoid());
  if (FAILED(hr)) return hr;
  // The lock lasts until Unlock's destructor runs, across every return below.
  view->_LockPointer();
  struct Unlock {
    IOrinBuffer* v;
    ~Unlock() { v->_UnlockPointer(); }
  } unlock{view.get()};
  int32_t size = 0;
  // Read under the pointer lock, so the length still matches the storage when coding starts.
  if (FAILED(hr = view->get_Length(&size))) return hr;

  std::lock_guard g(state_);
  int16_t w = 0, h = 0;
  uint8_t* bits = nullptr;
  if (FAILED(hr = uncompressedPicture->get_WidthPixels(&w)) || FAILED(hr = uncompressedPicture->get_HeightPixels(&h)) ||
      FAILED(hr = view->get__Pointer(&bits)))
    return hr;
  // An empty picture has nothing to code; a view smaller than its rows is not trusted.
  if (w < 1 || h < 1 || !bits || size < 1) return E_INVALIDARG;
  // Rows are taken to fill the view evenly: a 100 x 10 picture with a 3040-byte view gives stride
  // 304, at least 300; a 2000-byte view gives 200 and is refused.
  const int32_t stride = size / h;
  if (stride < 3 * w) return E_INVALIDARG;

  // The data is coded into the codec's own block and handed over in a buffer of its exact size.
  const uint8_t* coded = nullptr;
  size_t written = 0;
  // The start capacity follows the view's size: 30000 bytes start at 30000, 1000000 at 250000.
  hr = codec_.compressToScratch({bits, w, h, stride}, JpegStartCapacity(static_cast<size_t>(size)), &coded, &written);
  if (FAILED(hr)) return hr;
  // assign takes an int32_t count, so larger output cannot become a buffer.
  if (written > 0x7FFFFFFF) return E_OUTOFMEMORY;
  ComPtr<OrinBuffer> out;
  if (FAILED(hr = OrinBuffer::Create(&out))) return hr;
  // Copies from the codec's scratch block, which stays valid because state_ keeps any other codec
  // call out until here.
  if (FAILED(hr = out->assign(coded, static_cast<int32_t>(written)))) return hr;
  *compressedJPEG = out.detach();
  return S_OK;
}

HRESULT OrinJPEG::Decompress(IOrinBuffer* compressedJPEG, IOrinPicture** uncompressedPicture) {
  if (!uncompressedPicture) return E_POINTER;
  *uncompressedPicture = nullptr;
  if (!compressedJPEG) return E_POINTER;
  compressedJPEG->_LockPointer();
  struct Unlock {
    IOrinBuffer* v;
    ~Unlock() { v->_UnlockPointer(); }
  } unlock{compressedJPEG};
  uint8_t* data = nullptr;
  int32_t size = 0;
  HRESULT hr;
  if (FAILED(hr = compressedJPEG->get__Pointer(&data)) || FAILED(hr = compressedJPEG->get_Length(&size))) return hr;

  std::lock_guard g(state_);
  int32_t w = 0, h = 0;
  // A negative length is treated as empty. After a successful readHeader the codec is
  // mid-decompression, so every later path must end in decompressInto or abortDecompress.
  if (FAILED(hr = codec_.readHeader(data, size > 0 ? static_cast<size_t>(size) : 0, &w, &h))) return hr;
  ComPtr<OrinPicture> pic;
  hr = OrinPicture::Create(&pic);
  // Sizes a picture cannot take are refused as its size puts would refuse them.
  if (SUCCEEDED(hr) && (w > 0x7FFF || h > 0x7FFF)) hr = E_INVALIDARG;
  Bitmap24 bmp;
  if (SUCCEEDED(hr)) hr = Bitmap24::Create(w, h, &bmp);
  if (FAILED(hr)) {
    // Ends the decompression readHeader began, so the codec is idle for the next call.
    codec_.abortDecompress();
    return hr;
  }
  // The bitmap has exactly the size the header gave, as decompressInto requires.
  if (FAILED(hr = codec_.decompressInto(bmp))) return hr;
  if (FAILED(hr = pic->replace(std::move(bmp)))) return hr;
  *uncompressedPicture = pic.detach();
  return S_OK;
}

// Member pointers let every boolean property share the null check and locking.
HRESULT OrinJPEG::getFlag(bool (JpegCodec::*read)() const, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard g(state_);
  *value = ToVariantBool((codec_.*read)());
  return S_OK;
}

HRESULT OrinJPEG::putFlag(void (JpegCodec::*write)(bool), VARIANT_BOOL value) {
  std::lock_guard g(state_);
  (codec_.*write)(value == VARIANT_TRUE);
  return S_OK;
}

HRESULT OrinJPEG::get_Grayscale(VARIANT_BOOL* grayscale) { return getFlag(&JpegCodec::grayscale, grayscale); }
HRESULT OrinJPEG::put_Grayscale(VARIANT_BOOL grayscale) { return putFlag(&JpegCodec::setGrayscale, grayscale); }

HRESULT OrinJPEG::get_Quality(int16_t* quality) {
  if (!quality) return E_POINTER;
  std::lock_guard g(state_);
  *quality = static_cast<int16_t>(codec_.quality());
  return S_OK;
}

HRESULT OrinJPEG::put_Quality(int16_t quality) {
  // Only 0 to 100 reaches the codec, together with the stored baseline choice.
  if (quality < 0 || quality > 100) return E_INVALIDARG;
  std::lock_guard g(state_);
  codec_.setQuality(quality, forceBaseline_ == VARIANT_TRUE);
  return S_OK;
}

HRESULT OrinJPEG::get_ForceBaseline(VARIANT_BOOL* forceBaseline) {
  if (!forceBaseline) return E_POINTER;
  std::lock_guard g(state_);
  *forceBaseline = forceBaseline_;
  return S_OK;
}

HRESULT OrinJPEG::put_ForceBaseline(VARIANT_BOOL forceBaseline) {
  std::lock_guard g(state_);
  forceBaseline_ = forceBaseline;
  // The current quality is re-applied so the new baseline choice takes effect at once.
  codec_.setQuality(codec_.quality(), forceBaseline == VARIANT_TRUE);
  return S_OK;
}

HRESULT OrinJPEG::get_DCT(EOrinJPEGDCT* method) {
  if (!method) return E_POINTER;
  std::lock_guard g(state_);
  *method = static_cast<EOrinJPEGDCT>(codec_.dctMethod());
  return S_OK;
}

HRESULT OrinJPEG::put_DCT(EOrinJPEGDCT method) {
  std::lock_guard g(state_);
  codec_.setDctMethod(method);  // other values are ignored
  return S_OK;
}

HRESULT OrinJPEG::get_OptimizeCoding(VARIANT_BOOL* optimize) { return getFlag(&JpegCodec::optimizeCoding, optimize); }
HRESULT OrinJPEG::put_OptimizeCoding(VARIANT_BOOL optimize) { return putFlag(&JpegCodec::setOptimizeCoding, optimize); }

HRESULT OrinJPEG::get_Upsample(VARIANT_BOOL* upsample) { return getFlag(&JpegCodec::upsample, upsample); }
HRESULT OrinJPEG::put_Upsample(VARIANT_BOOL upsample) { return putFlag(&JpegCodec::setUpsample, upsample); }

HRESULT OrinJPEG::get_DecompressorSmoothing(VARIANT_BOOL* smoothing) { return getFlag(&JpegCodec::decompressorSmoothing, smoothing); }
HRESULT OrinJPEG::put_DecompressorSmoothing(VARIANT_BOOL smoothing) { return putFlag(&JpegCodec::setDecompressorSmoothing, smoothing); }

HRESULT OrinJPEG::get_CompressorSmoothing(int16_t* factor) {
  if (!factor) return E_POINTER;
  std::lock_guard g(state_);
  *factor = static_cast<int16_t>(codec_.compressorSmoothing());
  return S_OK;
}

HRESULT OrinJPEG::put_CompressorSmoothing(int16_t factor) {
  std::lock_guard g(state_);
  // The factor goes to the codec as given; any range handling is the codec's.
  codec_.setCompressorSmoothing(factor);
  return S_OK;
}

}  // namespace orin::imaging
