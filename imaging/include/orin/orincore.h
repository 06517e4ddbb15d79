#pragma once
// The interfaces of ORINCORE: IOrinBuffer, IOrinPicture, IOrinJPEG and EOrinJPEGDCT.
// Members are declared in slot order (after IDispatch); properties are get_X / put_X pairs, each
// get followed directly by its put. Every member returns a result code.
//
// Objects are created through the class registry:
//   ComPtr<IOrinPicture> pic;  CreateObject(u"ORINCORE.OrinPicture", &pic);
#include <cstdint>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

// A picture's storage cannot be replaced while the calling thread itself holds a pointer lock on
// it (the replacement would wait for that very lock): system error "resource deadlock would occur".
inline constexpr HRESULT ORIN_E_OWNPOINTERLOCK = MakeHResult(0x80070023);

// An automation colour: 0x00BBGGRR, or 0x80000000 | n for system colour n.
using OLE_COLOR = uint32_t;
// A 32-bit handle of the runtime's graphics stand-ins (bitmaps, icons, windows); 0 is none.
using OLE_HANDLE = int32_t;

// A sizable array of bytes. Callers that use _Pointer bracket the use with _LockPointer and
// _UnlockPointer; while any pointer lock is held the buffer is never resized.
struct IOrinBuffer : IDispatch {
  static constexpr const IID& kIID = IID_IOrinBuffer;
  virtual HRESULT get_Length(int32_t* length) = 0;                            // [1]
  virtual HRESULT put_Length(int32_t length) = 0;                             // [1]
  virtual HRESULT get_Byte(int32_t index, uint8_t* value) = 0;                // [2]
  virtual HRESULT put_Byte(int32_t index, uint8_t value) = 0;                 // [2]
  virtual HRESULT get__Pointer(uint8_t** pointer) = 0;                        // [3]
  virtual HRESULT _LockPointer() = 0;                                         // [4]
  virtual HRESULT _UnlockPointer() = 0;                                       // [5]
  virtual HRESULT get_ByteArray(Variant* bytes) = 0;                          // [6]
  virtual HRESULT put_ByteArray(Variant bytes) = 0;                           // [6]
  virtual HRESULT get_BinaryString(BSTR* bytes) = 0;                          // [7]
  virtual HRESULT put_BinaryString(BSTR bytes) = 0;                           // [7]
  virtual HRESULT FillBuffer(uint8_t value) = 0;                              // [8]
  virtual HRESULT Duplicate(IOrinBuffer** copyOfThisBuffer) = 0;              // [9]
  // Offset and Length are optional: pass Var::Missing().
  virtual HRESULT Load(BSTR fileName, Variant offset, Variant length) = 0;    // [10]
  // PurgeExistingFileFirst counts as set only when exactly VARIANT_TRUE (the default).
  virtual HRESULT Store(BSTR fileName, VARIANT_BOOL purgeExistingFileFirst, Variant offset) = 0;  // [11]

 protected:
  ~IOrinBuffer() = default;
};

// A 24-bit picture: bottom-up rows of blue-green-red pixels, stride = 3 * width rounded up to a
// multiple of 4. Colours are OLE_COLOR values (0x00BBGGRR). The object also answers IOrinBuffer
// (its storage bytes) and IMarshal (by value).
struct IOrinPicture : IDispatch {
  static constexpr const IID& kIID = IID_IOrinPicture;
  virtual HRESULT get_WidthPixels(int16_t* width) = 0;                        // [1]
  virtual HRESULT put_WidthPixels(int16_t width) = 0;                         // [1]
  virtual HRESULT get_HeightPixels(int16_t* height) = 0;                      // [2]
  virtual HRESULT put_HeightPixels(int16_t height) = 0;                       // [2]
  virtual HRESULT get_BackgroundColor(OLE_COLOR* color) = 0;                  // [3]
  virtual HRESULT put_BackgroundColor(OLE_COLOR color) = 0;                   // [3]
  virtual HRESULT get_Pixel(int16_t x, int16_t y, OLE_COLOR* color) = 0;      // [4]
  virtual HRESULT put_Pixel(int16_t x, int16_t y, OLE_COLOR color) = 0;       // [4]
  // The standard picture object of the runtime (IOrinPictureObject, orin/graphics.h).
  virtual HRESULT get_Picture(IDispatch** picture) = 0;                       // [5]
  virtual HRESULT put_Picture(IDispatch* picture) = 0;                        // [5]
  virtual HRESULT get_AverageIntensity(double* intensity) = 0;                // [6]
  virtual HRESULT Duplicate(IOrinPicture** copyOfThisPicture) = 0;            // [7]
  virtual HRESULT Difference(IOrinPicture* deltaPicture) = 0;                 // [8]
  virtual HRESULT Load(BSTR fileName) = 0;                                    // [9]
  virtual HRESULT Store(BSTR fileName) = 0;                                   // [10]
  virtual HRESULT ScaleTo(int16_t widthPixels, int16_t heightPixels) = 0;     // [11]
  virtual HRESULT CropTo(int16_t leftPixels, int16_t topPixels, int16_t widthPixels,
                         int16_t heightPixels, VARIANT_BOOL clipElliptically) = 0;  // [12]
  virtual HRESULT CompositeOver(IOrinPicture* foregroundPicture, int16_t leftPixels,
                                int16_t topPixels, double alpha, Variant transparentColor) = 0;  // [13]
  virtual HRESULT GrabFromWindow(Variant hWnd) = 0;                           // [14]
  virtual HRESULT Threshold(Variant redLevels, Variant greenLevels, Variant blueLevels) = 0;  // [15]
  virtual HRESULT get__HBITMAP(OLE_HANDLE* bitmap) = 0;                       // [16]
  virtual HRESULT put__HBITMAP(OLE_HANDLE bitmap) = 0;                        // [16]
  virtual HRESULT get__HICON(OLE_HANDLE* icon) = 0;                           // [17]
  virtual HRESULT put__HICON(OLE_HANDLE icon) = 0;                            // [17]
  virtual HRESULT SquashTo(int16_t widthPixels, int16_t heightPixels) = 0;    // [18]
  virtual HRESULT Brighten(double factor) = 0;                                // [19]
  virtual HRESULT Flip(VARIANT_BOOL flipVertically) = 0;                      // [20]

 protected:
  ~IOrinPicture() = default;
};

enum EOrinJPEGDCT : int32_t {
  orinjpegDefaultDCT = 0,   // integer, slow and accurate
  orinjpegFastDCT = 1,      // integer, fast
  orinjpegAccurateDCT = 2,  // floating point
};

// A JPEG codec: one compressor and one decompressor per object, reused by every call.
struct IOrinJPEG : IDispatch {
  static constexpr const IID& kIID = IID_IOrinJPEG;
  virtual HRESULT Compress(IOrinPicture* uncompressedPicture, IOrinBuffer** compressedJPEG) = 0;    // [1]
  virtual HRESULT Decompress(IOrinBuffer* compressedJPEG, IOrinPicture** uncompressedPicture) = 0;  // [2]
  virtual HRESULT get_Grayscale(VARIANT_BOOL* grayscale) = 0;                 // [3]
  virtual HRESULT put_Grayscale(VARIANT_BOOL grayscale) = 0;                  // [3]
  virtual HRESULT get_Quality(int16_t* quality) = 0;                          // [4]
  virtual HRESULT put_Quality(int16_t quality) = 0;                           // [4]
  virtual HRESULT get_ForceBaseline(VARIANT_BOOL* forceBaseline) = 0;         // [5]
  virtual HRESULT put_ForceBaseline(VARIANT_BOOL forceBaseline) = 0;          // [5]
  virtual HRESULT get_DCT(EOrinJPEGDCT* method) = 0;                          // [6]
  virtual HRESULT put_DCT(EOrinJPEGDCT method) = 0;                           // [6]
  virtual HRESULT get_OptimizeCoding(VARIANT_BOOL* optimize) = 0;             // [7]
  virtual HRESULT put_OptimizeCoding(VARIANT_BOOL optimize) = 0;              // [7]
  virtual HRESULT get_Upsample(VARIANT_BOOL* upsample) = 0;                   // [8]
  virtual HRESULT put_Upsample(VARIANT_BOOL upsample) = 0;                    // [8]
  virtual HRESULT get_DecompressorSmoothing(VARIANT_BOOL* smoothing) = 0;     // [9]
  virtual HRESULT put_DecompressorSmoothing(VARIANT_BOOL smoothing) = 0;      // [9]
  virtual HRESULT get_CompressorSmoothing(int16_t* factor) = 0;               // [10]
  virtual HRESULT put_CompressorSmoothing(int16_t factor) = 0;                // [10]

 protected:
  ~IOrinJPEG() = default;
};

// Loading a photo for a small picture of it. The JPEG is decoded at the smallest of libjpeg's
// reduced scales (1/8, 1/4, 1/2) whose longer side is still at least minLongerSide pixels, so
// the decoder never makes the pixels a small picture would throw away; a photo that is already
// small loads whole. Bitmap files load as Load loads them. fullWidth and fullHeight receive
// the photo's own size, which size rules are worked out from. A failed load leaves the picture
// empty, as Load does. Answered by OrinPicture beside IOrinPicture; not dispatched.
// LoadReducedBytes does the same from a file's bytes already in memory (a caller that also
// reads other parts of the file reads it once): bitmap data ("BM") loads whole, anything else
// is decoded as JPEG. The bytes are only read during the call.
// get_LoadWarnings gives how many warnings the JPEG decoder gave during the last reduced load:
// damage it decoded past (data cut short, a bad code, bytes out of place, a restart marker out of
// step). The picture still loads; each place the data went wrong counts. 0 for bitmap data and
// for scans a progressive photo at an eighth does not read.
struct IOrinPictureReducedLoad : IUnknown {
  static constexpr const IID& kIID = IID_IOrinPictureReducedLoad;
  virtual HRESULT LoadReduced(BSTR fileName, int16_t minLongerSide, int16_t* fullWidth, int16_t* fullHeight) = 0;
  virtual HRESULT LoadReducedBytes(const uint8_t* data, int32_t size, int16_t minLongerSide, int16_t* fullWidth,
                                   int16_t* fullHeight) = 0;
  virtual HRESULT get_LoadWarnings(int32_t* count) = 0;

 protected:
  ~IOrinPictureReducedLoad() = default;
};

// EOrinJPEGDCT travels through dispatch as a 32-bit integer.
namespace dispatch_detail {
template <> struct VtOf<EOrinJPEGDCT> { static constexpr VARTYPE vt = VT_I4; };
template <> inline EOrinJPEGDCT Scalar<EOrinJPEGDCT>(const Variant& v) { return static_cast<EOrinJPEGDCT>(v.lVal); }
template <> inline void StoreResult<EOrinJPEGDCT>(Variant* out, EOrinJPEGDCT value) {
  VariantInit(out);
  out->vt = VT_I4;
  out->lVal = value;
}
}  // namespace dispatch_detail

}  // namespace orin
