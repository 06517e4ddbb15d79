// OrinPicture's conversions to and from the runtime's graphics: standard picture objects,
// bitmap and icon handles, and capturing a window.
#include <algorithm>
#include <cstring>
#include "orin/graphics.h"
#include "orin_picture.h"

namespace orin::imaging {
namespace {

// Copies a bitmap's top-left corner into dst (also aligned top-left); what the source does not
// cover stays as it is.
void BlitTopLeft(const BitmapDesc& src, Bitmap24& dst) {
  // Only the overlap is copied, because w and h are the smaller of each pair of sizes: a larger
  // source is cut off on its right and bottom, and a smaller one leaves the rest of dst as it was.
  const int32_t w = std::min(src.width, dst.width()), h = std::min(src.height, dst.height());
  // A 32-bit source gives 4 here, and the per-pixel loop below takes only the first three bytes of
  // each pixel; a 24-bit source copies each row in one block.
  const int32_t bytesPerPixel = src.bitsPerPixel / 8;
  for (int32_t t = 0; t < h; ++t) {
    // Both bitmaps hold their rows bottom-up, so counting t from the top edge means reading row
    // height - 1 - t in each. With heights 4 and 6, t = 0 copies source row 3 into destination row
    // 5, which aligns the two top edges.
    const uint8_t* s = src.bits + static_cast<size_t>(src.height - 1 - t) * src.stride;
    uint8_t* d = dst.row(dst.height() - 1 - t);
    if (bytesPerPixel == 3) {
      std::memcpy(d, s, static_cast<size_t>(3) * w);
    } else {
      for (int32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + bytesPerPixel * x, 3);
    }
  }
}

// Draws an icon stretched over the whole of dst: where the mask is set the colour is combined
// with what lies below (exclusive or), elsewhere it replaces it.
void DrawIconStretched(const BitmapDesc* color, const BitmapDesc* mask, Bitmap24& dst) {
  const int32_t W = dst.width(), H = dst.height();
  for (int32_t t = 0; t < H; ++t) {
    uint8_t* d = dst.row(H - 1 - t);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t c[3] = {0, 0, 0};
      bool transparent = false;
      if (color) {
        // Nearest-neighbour stretch: the target column is scaled to the source width and
        // truncated, with a 64-bit product so large sizes cannot overflow. For example, a 32-wide
        // icon drawn 100 wide maps x = 99 to 99 * 32 / 100 = 31.
        int32_t sx = static_cast<int32_t>(int64_t{x} * color->width / W);
        int32_t st = static_cast<int32_t>(int64_t{t} * color->height / H);
        std::memcpy(c, color->bits + static_cast<size_t>(color->height - 1 - st) * color->stride +
                           static_cast<size_t>(sx) * (color->bitsPerPixel / 8), 3);
      }
      if (mask) {
        int32_t sx = static_cast<int32_t>(int64_t{x} * mask->width / W);
        int32_t st = static_cast<int32_t>(int64_t{t} * mask->height / H);
        const uint8_t* m = mask->bits + static_cast<size_t>(mask->height - 1 - st) * mask->stride +
                           static_cast<size_t>(sx) * (mask->bitsPerPixel / 8);
        // A pixel counts as masked when any of the mask's first three bytes is nonzero.
        transparent = m[0] | m[1] | m[2];
      }
      // With no colour bitmap, c stays black. Masked pixels then keep what lies below, because XOR
      // with zero changes nothing, and unmasked pixels turn black.
      for (int k = 0; k < 3; ++k) d[3 * x + k] = transparent ? static_cast<uint8_t>(d[3 * x + k] ^ c[k]) : c[k];
    }
  }
}

// Turns a bitmap handle into 24-bit storage of the same size. A null or unreadable handle, or a
// zero side, gives an empty picture with S_OK rather than an error.
HRESULT BitmapFromHandle(OLE_HANDLE h, Bitmap24* out) {
  BitmapDesc d;
  if (!h || !GetBitmapDesc(h, &d) || d.width == 0 || d.height == 0) {
    *out = Bitmap24();  // nothing to show: the picture becomes empty
    return S_OK;
  }
  // Keeps both sides within the int16_t range in which the picture reports its pixel sizes.
  if (d.width > 0x7FFF || d.height > 0x7FFF) return E_INVALIDARG;
  Bitmap24 b;
  HRESULT hr = Bitmap24::Create(d.width, d.height, &b);
  if (FAILED(hr)) return hr;
  BlitTopLeft(d, b);
  *out = std::move(b);
  return S_OK;
}

}  // namespace

// An empty picture gives a null object with S_OK. Otherwise a new bitmap handle is built from the
// storage while the state lock is held, and it is wrapped in a picture object.
HRESULT OrinPicture::get_Picture(IDispatch** picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  std::lock_guard g(state_);
  if (bmp_.empty()) return S_OK;
  HRESULT hr;
  OLE_HANDLE h = CreateBitmap(bmp_.width(), bmp_.height(), 24, bmp_.bits(), false, &hr);
  if (!h) return hr;
  IOrinPictureObject* obj = nullptr;
  hr = CreatePictureObject(PICTYPE_BITMAP, h, true, IID_IOrinPictureObject, reinterpret_cast<void**>(&obj));
  if (FAILED(hr)) {
    // If the object cannot be made, the handle is deleted here, so a failure leaks nothing.
    DeleteObject(h);
    return hr;
  }
  *picture = obj;
  return S_OK;
}

HRESULT OrinPicture::put_Picture(IDispatch* picture) {
  ComPtr<IOrinPictureObject> obj;
  OLE_HANDLE handle = 0;
  if (picture) {
    HRESULT hr = picture->QueryInterface(IID_IOrinPictureObject, obj.putVoid());
    if (FAILED(hr)) return hr;
    obj->get_Handle(&handle);
  }
  // Both a null picture and an object without a handle empty this picture.
  if (!handle) return replace(Bitmap24());
  int16_t type = PICTYPE_NONE;
  obj->get_Type(&type);
  if (type != PICTYPE_BITMAP && type != PICTYPE_ICON) return E_INVALIDARG;
  int32_t hw = 0, hh = 0;
  obj->get_Width(&hw);
  obj->get_Height(&hh);
  // The object's sizes are in 0.01 mm, and 2540 of those make an inch; adding 1270 rounds to the
  // nearest pixel. At 96 pixels per inch, 2540 gives (243840 + 1270) / 2540 = 96.
  const int64_t w = (int64_t{ScreenPixelsPerInch(false)} * hw + 1270) / 2540;
  const int64_t h = (int64_t{ScreenPixelsPerInch(true)} * hh + 1270) / 2540;
  if (w >= 32768 || h >= 32768) return E_INVALIDARG;
  // Sizes that round below one pixel empty the picture instead of failing.
  if (w < 1 || h < 1) return replace(Bitmap24());
  Bitmap24 next;
  HRESULT hr = Bitmap24::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), &next);
  if (FAILED(hr)) return hr;
  if (type == PICTYPE_BITMAP) {
    // A bitmap starts black and gets the handle's top-left corner, so an unreadable handle leaves
    // it all black.
    next.fill(0);
    BitmapDesc d;
    if (GetBitmapDesc(handle, &d)) BlitTopLeft(d, next);
  } else {
    OLE_HANDLE color = 0, mask = 0;
    // GetIconInfo hands out a colour bitmap and a mask bitmap, and this method deletes both after
    // drawing.
    if (!GetIconInfo(handle, &color, &mask)) return E_HANDLE;
    {
      // The state lock is held only while background_ is read, because next is still local.
      std::lock_guard g(state_);
      next.fill(background_ & 0x00FFFFFF);  // the stored colour, untranslated
    }
    BitmapDesc cd, md;
    // Either bitmap may be missing; DrawIconStretched treats a null as absent.
    bool hasColor = color && GetBitmapDesc(color, &cd), hasMask = mask && GetBitmapDesc(mask, &md);
    DrawIconStretched(hasColor ? &cd : nullptr, hasMask ? &md : nullptr, next);
    if (color) DeleteObject(color);
    if (mask) DeleteObject(mask);
  }
  // Replacing the storage goes through the gate, so no pointer handed out dangles.
  return replace(std::move(next));
}

// Each call makes a new handle from the storage. An empty picture gives 0 with S_OK.
HRESULT OrinPicture::get__HBITMAP(OLE_HANDLE* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = 0;
  std::lock_guard g(state_);
  if (bmp_.empty()) return S_OK;
  HRESULT hr;
  *bitmap = CreateBitmap(bmp_.width(), bmp_.height(), 24, bmp_.bits(), false, &hr);
  return *bitmap ? S_OK : hr;
}

HRESULT OrinPicture::put__HBITMAP(OLE_HANDLE bitmap) {
  Bitmap24 next;
  HRESULT hr = BitmapFromHandle(bitmap, &next);
  if (FAILED(hr)) return hr;
  return replace(std::move(next));
}

HRESULT OrinPicture::get__HICON(OLE_HANDLE* icon) {
  if (!icon) return E_POINTER;
  std::lock_guard g(state_);
  if (bmp_.empty()) return S_OK;
  HRESULT hr;
  OLE_HANDLE color = CreateBitmap(bmp_.width(), bmp_.height(), 24, bmp_.bits(), false, &hr);
  if (!color) return hr;
  OLE_HANDLE h = CreateIconIndirect(color, 0, &hr);  // no mask: every pixel shows
  // The colour bitmap is needed only while the icon is made, so it is deleted whether or not that
  // succeeded.
  DeleteObject(color);
  if (!h) return hr;
  *icon = h;
  return S_OK;
}

// A null icon empties the picture. Only the icon's colour bitmap is loaded, and its mask plays no
// part.
HRESULT OrinPicture::put__HICON(OLE_HANDLE icon) {
  if (!icon) return put__HBITMAP(0);
  OLE_HANDLE color = 0, mask = 0;
  if (!GetIconInfo(icon, &color, &mask)) return E_HANDLE;
  HRESULT hr = put__HBITMAP(color);  // an icon without colour empties the picture
  if (color) DeleteObject(color);
  if (mask) DeleteObject(mask);
  return hr;
}

// A missing argument captures the desktop window. Any other value is either an object that draws
// itself, or a value converted to a 32-bit window handle.
HRESULT OrinPicture::GrabFromWindow(Variant hWnd) {
  OLE_HANDLE window = GetDesktopWindow();
  if (!IsMissing(hWnd)) {
    Var v;
    HRESULT hr = VariantCopyInd(&v, &hWnd);
    if (FAILED(hr)) return hr;
    if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal) {
      ComPtr<IOrinViewObject> view;
      if (SUCCEEDED(v.punkVal->QueryInterface(IID_IOrinViewObject, view.putVoid()))) {
        // The object draws into the picture, which keeps its size.
        std::lock_guard g(state_);
        // An empty picture has nothing to draw into, so Draw is not called.
        if (bmp_.empty()) return S_OK;
        return view->Draw(bmp_.bits(), bmp_.width(), bmp_.height(), bmp_.stride());
      }
    }
    hr = VariantChangeType(&v, &hWnd, 0, VT_I4);
    if (FAILED(hr)) return hr;
    window = v.lVal;
  }
  OLE_HANDLE shot = 0;
  HRESULT hr = CaptureWindow(window, &shot);
  if (FAILED(hr)) return hr;
  Bitmap24 next;
  hr = BitmapFromHandle(shot, &next);
  // The capture is deleted before the result is checked, so a failed conversion does not leak it.
  DeleteObject(shot);
  if (FAILED(hr)) return hr;
  return replace(std::move(next));
}

}  // namespace orin::imaging
