#pragma once
// OrinJPEG: the automation face of JpegCodec. A recursive state mutex serialises Compress,
// Decompress and every property, so one codec can be shared between threads but codes one
// image at a time.
#include <mutex>
#include "jpeg_codec.h"
#include "orin/module.h"
#include "orin/orincore.h"

namespace orin::imaging {

class OrinJPEG final : public IOrinJPEG {
 public:
  OrinJPEG() = default;
  HRESULT FinalConstruct() { return codec_.init(); }

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinJPEG>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinJPEG, Table())

  HRESULT Compress(IOrinPicture* uncompressedPicture, IOrinBuffer** compressedJPEG) override;
  HRESULT Decompress(IOrinBuffer* compressedJPEG, IOrinPicture** uncompressedPicture) override;
  HRESULT get_Grayscale(VARIANT_BOOL* grayscale) override;
  HRESULT put_Grayscale(VARIANT_BOOL grayscale) override;
  HRESULT get_Quality(int16_t* quality) override;
  HRESULT put_Quality(int16_t quality) override;
  HRESULT get_ForceBaseline(VARIANT_BOOL* forceBaseline) override;
  HRESULT put_ForceBaseline(VARIANT_BOOL forceBaseline) override;
  HRESULT get_DCT(EOrinJPEGDCT* method) override;
  HRESULT put_DCT(EOrinJPEGDCT method) override;
  HRESULT get_OptimizeCoding(VARIANT_BOOL* optimize) override;
  HRESULT put_OptimizeCoding(VARIANT_BOOL optimize) override;
  HRESULT get_Upsample(VARIANT_BOOL* upsample) override;
  HRESULT put_Upsample(VARIANT_BOOL upsample) override;
  HRESULT get_DecompressorSmoothing(VARIANT_BOOL* smoothing) override;
  HRESULT put_DecompressorSmoothing(VARIANT_BOOL smoothing) override;
  HRESULT get_CompressorSmoothing(int16_t* factor) override;
  HRESULT put_CompressorSmoothing(int16_t factor) override;

 private:
  ~OrinJPEG() = default;
  // The codec's on/off settings as properties, read and written under the state mutex.
  HRESULT getFlag(bool (JpegCodec::*read)() const, VARIANT_BOOL* value);
  HRESULT putFlag(void (JpegCodec::*write)(bool), VARIANT_BOOL value);

  RefCount refs_;
  ModuleRef module_;
  std::recursive_mutex state_;
  JpegCodec codec_;
  VARIANT_BOOL forceBaseline_ = VARIANT_FALSE;
};

}  // namespace orin::imaging
