#pragma once
// OrinPicture: a 24-bit picture (bitmap24.h layout) with conversions, bitmap and JPEG files,
// the image operations, a byte view (IOrinBuffer over its storage) and marshalling by value.
//
// State: width and height (0 … 32767; storage exists exactly when both are at least 1), the
// background colour and the storage, guarded by the recursive state mutex. Every operation
// that replaces the storage goes through the pointer-lock gate first, so a pointer handed out
// through the byte view stays valid while its lock is held.
#include <memory>
#include <mutex>
#include "bitmap24.h"
#include "orin/module.h"
#include "orin/orincore.h"
#include "orin/stream.h"
#include "pointer_lock.h"

namespace orin::imaging {

class OrinPicture;

// The picture's storage seen as an IOrinBuffer; lives inside the picture and shares its count.
class PictureByteView final : public IOrinBuffer {
 public:
  explicit PictureByteView(OrinPicture* owner) : p_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, uint32_t count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, Variant* result,
                 EXCEPINFO* excep, uint32_t* argErr) override;

  HRESULT get_Length(int32_t* length) override;
  HRESULT put_Length(int32_t length) override;
  HRESULT get_Byte(int32_t index, uint8_t* value) override;
  HRESULT put_Byte(int32_t index, uint8_t value) override;
  HRESULT get__Pointer(uint8_t** pointer) override;
  HRESULT _LockPointer() override;
  HRESULT _UnlockPointer() override;
  HRESULT get_ByteArray(Variant* bytes) override;
  HRESULT put_ByteArray(Variant bytes) override;
  HRESULT get_BinaryString(BSTR* bytes) override;
  HRESULT put_BinaryString(BSTR bytes) override;
  HRESULT FillBuffer(uint8_t value) override;
  HRESULT Duplicate(IOrinBuffer** copyOfThisBuffer) override;
  HRESULT Load(BSTR fileName, Variant offset, Variant length) override;
  HRESULT Store(BSTR fileName, VARIANT_BOOL purgeExistingFileFirst, Variant offset) override;

 private:
  OrinPicture* p_;
};

class OrinPicture final : public IOrinPicture, public IMarshal, public IOrinPictureReducedLoad {
 public:
  OrinPicture() : view_(this) {}
  HRESULT FinalConstruct() { return gate_.init(); }
  static HRESULT Create(ComPtr<OrinPicture>* out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinPicture>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinPicture, Table())

  // IOrinPicture
  HRESULT get_WidthPixels(int16_t* width) override;
  HRESULT put_WidthPixels(int16_t width) override;
  HRESULT get_HeightPixels(int16_t* height) override;
  HRESULT put_HeightPixels(int16_t height) override;
  HRESULT get_BackgroundColor(OLE_COLOR* color) override;
  HRESULT put_BackgroundColor(OLE_COLOR color) override;
  HRESULT get_Pixel(int16_t x, int16_t y, OLE_COLOR* color) override;
  HRESULT put_Pixel(int16_t x, int16_t y, OLE_COLOR color) override;
  HRESULT get_Picture(IDispatch** picture) override;
  HRESULT put_Picture(IDispatch* picture) override;
  HRESULT get_AverageIntensity(double* intensity) override;
  HRESULT Duplicate(IOrinPicture** copyOfThisPicture) override;
  HRESULT Difference(IOrinPicture* deltaPicture) override;
  HRESULT Load(BSTR fileName) override;
  HRESULT Store(BSTR fileName) override;
  HRESULT ScaleTo(int16_t widthPixels, int16_t heightPixels) override;
  HRESULT CropTo(int16_t leftPixels, int16_t topPixels, int16_t widthPixels, int16_t heightPixels,
                 VARIANT_BOOL clipElliptically) override;
  HRESULT CompositeOver(IOrinPicture* foregroundPicture, int16_t leftPixels, int16_t topPixels, double alpha,
                        Variant transparentColor) override;
  HRESULT GrabFromWindow(Variant hWnd) override;
  HRESULT Threshold(Variant redLevels, Variant greenLevels, Variant blueLevels) override;
  HRESULT get__HBITMAP(OLE_HANDLE* bitmap) override;
  HRESULT put__HBITMAP(OLE_HANDLE bitmap) override;
  HRESULT get__HICON(OLE_HANDLE* icon) override;
  HRESULT put__HICON(OLE_HANDLE icon) override;
  HRESULT SquashTo(int16_t widthPixels, int16_t heightPixels) override;
  HRESULT Brighten(double factor) override;
  HRESULT Flip(VARIANT_BOOL flipVertically) override;

  // IOrinPictureReducedLoad (picture_reduced_load.cpp)
  HRESULT LoadReduced(BSTR fileName, int16_t minLongerSide, int16_t* fullWidth, int16_t* fullHeight) override;
  HRESULT LoadReducedBytes(const uint8_t* data, int32_t size, int16_t minLongerSide, int16_t* fullWidth,
                           int16_t* fullHeight) override;
  HRESULT get_LoadWarnings(int32_t* count) override;

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            CLSID* clsid) override;
  HRESULT GetMarshalSizeMax(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            uint32_t* size) override;
  HRESULT MarshalInterface(IStream* stream, REFIID iid, void* pv, uint32_t destContext, void* reserved,
                           uint32_t flags) override;
  HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** out) override;
  HRESULT ReleaseMarshalData(IStream* stream) override;
  HRESULT DisconnectObject(uint32_t reserved) override;

  // For the codec and the byte view (same module).
  // Replaces storage and size (through the resize gate, waiting for other threads' pointer
  // locks). An empty bitmap empties the picture. ORIN_E_OWNPOINTERLOCK, nothing changed, when
  // the calling thread holds a pointer lock on the picture.
  HRESULT replace(Bitmap24&& bmp);

 private:
  friend class PictureByteView;
  ~OrinPicture() = default;

  // Resize to w x h (-1: keep that dimension) keeping the left columns and bottom rows, filling with the background.
  HRESULT resizeTo(int32_t w, int32_t h);
  // Replaces storage and size; caller holds the resize and the state mutex.
  void replaceLocked(Bitmap24&& bmp);
  size_t byteSize() const { return bmp_.size(); }
  HRESULT loadBitmapFile(BSTR fileName);
  HRESULT loadJpegFile(BSTR fileName);
  HRESULT storeBitmapFile(BSTR fileName);
  HRESULT storeJpegFile(BSTR fileName);
  // The reduced load of bytes in memory; the caller holds reducedMutex_.
  HRESULT decodeReducedLocked(const uint8_t* data, size_t size, int16_t minLongerSide, int16_t* fullWidth,
                              int16_t* fullHeight);

  RefCount refs_;
  ModuleRef module_;
  std::recursive_mutex state_;
  int16_t width_ = 0, height_ = 0;
  OLE_COLOR background_ = 0;
  Bitmap24 bmp_;
  PointerLockGate gate_;
  PictureByteView view_;
  // Kept from one reduced load to the next, so that a run of photos loaded into one picture
  // reuses the decoder and the memory the files are read into (picture_reduced_load.cpp).
  struct ReducedScratch;
  struct ReducedScratchDeleter {
    void operator()(ReducedScratch* s) const;
  };
  std::mutex reducedMutex_;
  int32_t reducedWarnings_ = 0;  // the decoder's warnings on the last reduced load (reducedMutex_)
  std::unique_ptr<ReducedScratch, ReducedScratchDeleter> reduced_;
};

// The colour a picture writes for an automation colour: translated, or black when the
// translation refuses it.
COLORREF32 TranslateOrBlack(OLE_COLOR color);

}  // namespace orin::imaging
