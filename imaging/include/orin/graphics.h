#pragma once
// The runtime's small stand-ins for the platform graphics that pictures convert to and from:
// colour translation with system colours, bitmap handles, icon handles, capturable windows and
// the standard picture object. They live in liboringdi, one table per process, so that handles
// made by a program are understood by every component server it loads.
//
// Handles are small positive 32-bit numbers from a process-wide table (0 is none); a deleted
// handle is refused, never reused soon after.
#include <cstdint>
#include <functional>
#include "orin/dispatch.h"
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/orincore.h"

namespace orin {

// ---- colours ----------------------------------------------------------------------------
// A colour reference: 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }

// The current value of system colour `index` (0 … 30), the classic desktop scheme.
ORIN_API COLORREF GetSysColor(int index);
// Automation colour to colour reference: 0x80000000 | n names system colour n; 0x00BBGGRR and
// 0x02BBGGRR (palette-relative) are taken as they are; anything else is E_INVALIDARG.
ORIN_API HRESULT OleTranslateColor(OLE_COLOR color, COLORREF* out);

// ---- bitmaps ------------------------------------------------------------------------------
// A bitmap's description. Rows run bottom-up (row 0 is the bottom row) with `stride` bytes
// each, 4-byte aligned; pixels are blue-green-red (24 bits) or blue-green-red-unused (32).
struct BitmapDesc {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;  // 24 or 32
  int32_t stride;
  uint8_t* bits;         // valid while the handle is open
};

// A new bitmap, filled from `bits` (laid out as BitmapDesc says, rows bottom-up, or top-down
// when topDown) or zero-filled when bits is null. 0 with E_INVALIDARG / E_OUTOFMEMORY in *hr.
ORIN_API OLE_HANDLE CreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* bits,
                                 bool topDown = false, HRESULT* hr = nullptr);
// False for 0, unknown or deleted handles, and for icon handles.
ORIN_API bool GetBitmapDesc(OLE_HANDLE bitmap, BitmapDesc* out);
// Deletes a bitmap; false for a bad handle.
ORIN_API bool DeleteObject(OLE_HANDLE bitmap);

// ---- icons --------------------------------------------------------------------------------
// An icon is a colour bitmap and a mask of the same size (mask pixel non-zero: transparent,
// the screen shows through; zero: the colour pixel shows). The icon keeps copies of both.
// mask may be 0: an opaque icon. color may be 0: an icon without colour.
ORIN_API OLE_HANDLE CreateIconIndirect(OLE_HANDLE color, OLE_HANDLE mask, HRESULT* hr = nullptr);
// New copies of the icon's bitmaps (the caller deletes them); false for a bad icon handle.
ORIN_API bool GetIconInfo(OLE_HANDLE icon, OLE_HANDLE* color, OLE_HANDLE* mask);
ORIN_API bool DestroyIcon(OLE_HANDLE icon);

// ---- windows ------------------------------------------------------------------------------
// A capturable window: anything the runtime can name and draw into a 24-bit bottom-up surface.
struct WindowSource {
  std::function<void(int32_t* width, int32_t* height)> clientSize;
  // Draws the client area into bits (bottom-up rows of stride bytes) of width x height.
  std::function<void(uint8_t* bits, int32_t width, int32_t height, int32_t stride)> draw;
};
ORIN_API OLE_HANDLE RegisterWindow(WindowSource source);
ORIN_API bool UnregisterWindow(OLE_HANDLE window);
// The desktop window: captured through the source given to SetDisplay, when there is one.
ORIN_API OLE_HANDLE GetDesktopWindow();
ORIN_API void SetDisplay(WindowSource* display);  // null: no display (the default)
// Result of capturing a window when there is no display to capture from.
inline constexpr HRESULT ORIN_E_NODISPLAY = MakeHResult(0x80070015);  // system error "device not ready"
// Captures the client area into a new 24-bit bitmap. E_HANDLE for an unknown window,
// ORIN_E_NODISPLAY for the desktop without a display.
ORIN_API HRESULT CaptureWindow(OLE_HANDLE window, OLE_HANDLE* bitmap);

// Screen pixels per logical inch (96 on both axes).
ORIN_API int32_t ScreenPixelsPerInch(bool vertical);

// ---- the view-object interface ------------------------------------------------------------
// {4633A773-A267-491D-AD1E-692593CC241D}
inline constexpr IID IID_IOrinViewObject = {0x4633A773, 0xA267, 0x491D, {0xAD, 0x1E, 0x69, 0x25, 0x93, 0xCC, 0x24, 0x1D}};
// An object that draws its content into a 24-bit surface (content aspect, no target device).
struct IOrinViewObject : IUnknown {
  static constexpr const IID& kIID = IID_IOrinViewObject;
  virtual HRESULT Draw(uint8_t* bits, int32_t width, int32_t height, int32_t stride) = 0;

 protected:
  ~IOrinViewObject() = default;
};

// ---- the standard picture object ----------------------------------------------------------
constexpr int16_t PICTYPE_UNINITIALIZED = -1;
constexpr int16_t PICTYPE_NONE = 0;
constexpr int16_t PICTYPE_BITMAP = 1;
constexpr int16_t PICTYPE_METAFILE = 2;
constexpr int16_t PICTYPE_ICON = 3;

// A picture object holds one bitmap or icon handle; sizes are in hundredths of a millimetre.
struct IOrinPictureObject : IDispatch {
  static constexpr const IID& kIID = IID_IOrinPictureObject;
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;   // [0]
  virtual HRESULT get_Type(int16_t* type) = 0;          // [5]
  virtual HRESULT get_Width(int32_t* himetric) = 0;     // [3]
  virtual HRESULT get_Height(int32_t* himetric) = 0;    // [4]

 protected:
  ~IOrinPictureObject() = default;
};

// Wraps a handle in a new picture object (OleCreatePictureIndirect). With own, the object
// deletes the handle when it goes. Its size is the handle's pixel size at the screen resolution.
// type PICTYPE_NONE with handle 0 makes an empty picture object.
ORIN_API HRESULT CreatePictureObject(int16_t type, OLE_HANDLE handle, bool own, REFIID iid, void** out);

}  // namespace orin
