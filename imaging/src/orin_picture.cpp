// OrinPicture: size, colour and pixel properties, Duplicate, and marshalling by value.
#include "orin_picture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include "marshal_records.h"
#include "orin/graphics.h"

namespace orin::imaging {

// OleTranslateColor's output is used only when the call succeeds; on failure the result is 0, so
// put_Pixel and resizeTo always get a definite colour.
COLORREF32 TranslateOrBlack(OLE_COLOR color) {
  COLORREF c = 0;
  return SUCCEEDED(OleTranslateColor(color, &c)) ? c : 0;
}

// Each property's get and put share one dispatch id, and Picture also has a put-by-reference
// entry, so both assignment forms reach put_Picture. In CropTo, argument 4 is optional and
// defaults to false. In CompositeOver, argument 4 (TransparentColor) is optional with no default.
// Every argument of GrabFromWindow and Threshold is optional. The static table is built once, on
// the first call.
const DispatchTable<IOrinPicture>& OrinPicture::Table() {
  static const DispatchTable<IOrinPicture> t{
      DispGet<&IOrinPicture::get_WidthPixels>(u"WidthPixels", 1),
      DispPut<&IOrinPicture::put_WidthPixels>(u"WidthPixels", 1),
      DispGet<&IOrinPicture::get_HeightPixels>(u"HeightPixels", 2),
      DispPut<&IOrinPicture::put_HeightPixels>(u"HeightPixels", 2),
      DispGet<&IOrinPicture::get_BackgroundColor>(u"BackgroundColor", 3),
      DispPut<&IOrinPicture::put_BackgroundColor>(u"BackgroundColor", 3),
      DispGet<&IOrinPicture::get_Pixel>(u"Pixel", 4).Named({u"x", u"y"}),
      DispPut<&IOrinPicture::put_Pixel>(u"Pixel", 4),
      DispGet<&IOrinPicture::get_Picture>(u"Picture", 5),
      DispPut<&IOrinPicture::put_Picture>(u"Picture", 5),
      DispPutRef<&IOrinPicture::put_Picture>(u"Picture", 5),
      DispGet<&IOrinPicture::get_AverageIntensity>(u"AverageIntensity", 6),
      DispMethod<&IOrinPicture::Duplicate>(u"Duplicate", 7, kRetval),
      DispMethod<&IOrinPicture::Difference>(u"Difference", 8).Named({u"DeltaPicture"}),
      DispMethod<&IOrinPicture::Load>(u"Load", 9).Named({u"FileName"}),
      DispMethod<&IOrinPicture::Store>(u"Store", 10).Named({u"FileName"}),
      DispMethod<&IOrinPicture::ScaleTo>(u"ScaleTo", 11).Named({u"WidthPixels", u"HeightPixels"}),
      DispMethod<&IOrinPicture::CropTo>(u"CropTo", 12, false, {Optional(4, Var::Bool(false))})
          .Named({u"LeftPixels", u"TopPixels", u"WidthPixels", u"HeightPixels", u"ClipElliptically"}),
      DispMethod<&IOrinPicture::CompositeOver>(u"CompositeOver", 13, false, {Optional(4)})
          .Named({u"ForegroundPicture", u"LeftPixels", u"TopPixels", u"Alpha", u"TransparentColor"}),
      DispMethod<&IOrinPicture::GrabFromWindow>(u"GrabFromWindow", 14, false, {Optional(0)}).Named({u"hWnd"}),
      DispMethod<&IOrinPicture::Threshold>(u"Threshold", 15, false, {Optional(0), Optional(1), Optional(2)})
          .Named({u"RedLevels", u"GreenLevels", u"BlueLevels"}),
      DispGet<&IOrinPicture::get__HBITMAP>(u"_HBITMAP", 16),
      DispPut<&IOrinPicture::put__HBITMAP>(u"_HBITMAP", 16),
      DispGet<&IOrinPicture::get__HICON>(u"_HICON", 17),
      DispPut<&IOrinPicture::put__HICON>(u"_HICON", 17),
      DispMethod<&IOrinPicture::SquashTo>(u"SquashTo", 18).Named({u"WidthPixels", u"HeightPixels"}),
      DispMethod<&IOrinPicture::Brighten>(u"Brighten", 19).Named({u"Factor"}),
      DispMethod<&IOrinPicture::Flip>(u"Flip", 20).Named({u"FlipVertically"}),
  };
  return t;
}

// The ComPtr owns the object before FinalConstruct runs. If the gate's init fails, *out still
// holds the object and the failure code is returned, so the caller's pointer releases it.
HRESULT OrinPicture::Create(ComPtr<OrinPicture>* out) {
  auto* p = new (std::nothrow) OrinPicture();
  if (!p) return E_OUTOFMEMORY;
  *out = ComPtr<OrinPicture>::Attach(p);
  return p->FinalConstruct();
}

// IOrinBuffer is answered by the embedded view_ rather than the table. The view's AddRef forwards
// to the picture, so the picture and the view share one count. A null out skips this branch and
// goes to QueryInterfaceTable.
HRESULT OrinPicture::QueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IOrinBuffer) {
    view_.AddRef();
    *out = static_cast<IOrinBuffer*>(&view_);
    return S_OK;
  }
  return QueryInterfaceTable(this, iid, out, Entry<IOrinPicture>(), Entry<IDispatch, IOrinPicture>(),
                             Entry<IMarshal>(), Entry<IOrinPictureReducedLoad>());
}

// The size is read under state_, so a resize running on another thread is never seen half done.
HRESULT OrinPicture::get_WidthPixels(int16_t* width) {
  if (!width) return E_POINTER;
  std::lock_guard g(state_);
  *width = width_;
  return S_OK;
}

HRESULT OrinPicture::get_HeightPixels(int16_t* height) {
  if (!height) return E_POINTER;
  std::lock_guard g(state_);
  *height = height_;
  return S_OK;
}

// -1 is resizeTo's keep marker, which is why negatives are refused here. For example, 10 on a 4x3
// picture calls resizeTo(10, -1) and gives 10x3.
HRESULT OrinPicture::put_WidthPixels(int16_t width) {
  if (width < 0) return E_INVALIDARG;
  return resizeTo(width, -1);
}

HRESULT OrinPicture::put_HeightPixels(int16_t height) {
  if (height < 0) return E_INVALIDARG;
  return resizeTo(-1, height);
}

// An empty bitmap zeroes both sizes. Otherwise the sizes come from the bitmap, cast to int16_t.
void OrinPicture::replaceLocked(Bitmap24&& bmp) {
  if (bmp.empty()) {
    bmp_.reset();
    width_ = height_ = 0;
    return;
  }
  width_ = static_cast<int16_t>(bmp.width());
  height_ = static_cast<int16_t>(bmp.height());
  bmp_ = std::move(bmp);
}

// The gate is taken before state_, the same order as resizeTo, MarshalInterface and
// UnmarshalInterface. If beginReplace fails, nothing has changed. endResize runs only after state_
// is released.
HRESULT OrinPicture::replace(Bitmap24&& bmp) {
  HRESULT hr = gate_.beginReplace();
  if (FAILED(hr)) return hr;
  {
    std::lock_guard g(state_);
    replaceLocked(std::move(bmp));
  }
  gate_.endResize();
  return S_OK;
}

// A zero in either dimension frees the storage but keeps both sizes as given. For example, width 0
// on a 4x3 picture leaves 0x3 with no storage. Otherwise rows 0..keepH-1 keep their first keepW
// pixels (3 bytes each) and everything else is background. For example, 4x3 to 6x2 copies 12 bytes
// per row for rows 0 and 1, fills columns 4..5, and drops row 2. With no old storage, such as
// after 0x3, the new bitmap is all background.
HRESULT OrinPicture::resizeTo(int32_t w, int32_t h) {
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  if (w < 0) w = width_;
  if (h < 0) h = height_;
  if (w == 0 || h == 0) {
    bmp_.reset();
    width_ = static_cast<int16_t>(w);
    height_ = static_cast<int16_t>(h);
    return S_OK;
  }
  if (w == width_ && h == height_ && !bmp_.empty()) return S_OK;
  Bitmap24 next;
  HRESULT hr = Bitmap24::Create(w, h, &next);
  if (FAILED(hr)) return hr;
  // The background is translated once per resize, not once per row.
  const COLORREF32 bg = TranslateOrBlack(background_);
  const int32_t keepW = bmp_.empty() ? 0 : std::min<int32_t>(w, width_);
  const int32_t keepH = bmp_.empty() ? 0 : std::min<int32_t>(h, height_);
  for (int32_t r = 0; r < h; ++r) {
    if (r < keepH) {
      std::memcpy(next.row(r), bmp_.row(r), static_cast<size_t>(3) * keepW);
      next.fillSpan(r, keepW, w, bg);
    } else {
      next.fillSpan(r, 0, w, bg);
    }
  }
  bmp_ = std::move(next);
  width_ = static_cast<int16_t>(w);
  height_ = static_cast<int16_t>(h);
  return S_OK;
}

HRESULT OrinPicture::get_BackgroundColor(OLE_COLOR* color) {
  if (!color) return E_POINTER;
  std::lock_guard g(state_);
  *color = background_;
  return S_OK;
}

HRESULT OrinPicture::put_BackgroundColor(OLE_COLOR color) {
  std::lock_guard g(state_);
  background_ = color;
  return S_OK;
}

// *color is cleared first, so every failure returns 0. The bounds are checked again under the lock
// because the size can change between calls.
HRESULT OrinPicture::get_Pixel(int16_t x, int16_t y, OLE_COLOR* color) {
  if (!color) return E_POINTER;
  *color = 0;
  if (x < 0 || y < 0) return E_INVALIDARG;
  std::lock_guard g(state_);
  if (bmp_.empty() || x >= width_ || y >= height_) return E_INVALIDARG;
  *color = ColorAt(bmp_.row(y) + 3 * x);
  return S_OK;
}

// A colour that OleTranslateColor refuses is written as black.
HRESULT OrinPicture::put_Pixel(int16_t x, int16_t y, OLE_COLOR color) {
  if (x < 0 || y < 0) return E_INVALIDARG;
  std::lock_guard g(state_);
  if (bmp_.empty() || x >= width_ || y >= height_) return E_INVALIDARG;
  SetColorAt(bmp_.row(y) + 3 * x, TranslateOrBlack(color));
  return S_OK;
}

// This object's state_ is taken before the copy's state_. The copy is new and not yet handed out,
// so no other thread can hold its mutex. If the clone fails, the ComPtr releases the copy.
HRESULT OrinPicture::Duplicate(IOrinPicture** copyOfThisPicture) {
  if (!copyOfThisPicture) return E_POINTER;
  *copyOfThisPicture = nullptr;
  ComPtr<OrinPicture> copy;
  HRESULT hr = Create(&copy);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard g(state_);
    Bitmap24 bits;
    hr = bmp_.clone(&bits);
    if (FAILED(hr)) return hr;
    std::lock_guard g2(copy->state_);
    copy->bmp_ = std::move(bits);
    copy->width_ = width_;
    copy->height_ = height_;
  }
  *copyOfThisPicture = copy.detach();
  return S_OK;
}

// ---- marshalling ----------------------------------------------------------------------------

HRESULT OrinPicture::GetUnmarshalClass(REFIID, void*, uint32_t, void*, uint32_t, CLSID* clsid) {
  // Naming this class makes the receiving side create an OrinPicture and feed it the bytes that
  // MarshalInterface wrote.
  if (!clsid) return E_POINTER;
  *clsid = CLSID_OrinPicture;
  return S_OK;
}

// The size is taken from pv's byte view when pv is given, otherwise from this picture. It is the
// storage length plus a fixed 8 bytes, so 48 bytes of storage reports 56.
HRESULT OrinPicture::GetMarshalSizeMax(REFIID, void* pv, uint32_t, void*, uint32_t, uint32_t* size) {
  if (!size) return E_POINTER;
  *size = 0;
  // The marshalled interface's byte view tells the storage size.
  IUnknown* target = pv ? static_cast<IUnknown*>(pv) : static_cast<IUnknown*>(static_cast<IOrinPicture*>(this));
  ComPtr<IOrinBuffer> view;
  HRESULT hr = target->QueryInterface(IID_IOrinBuffer, view.putVoid());
  if (FAILED(hr)) return hr;
  int32_t length = 0;
  hr = view->get_Length(&length);
  if (FAILED(hr)) return hr;
  *size = static_cast<uint32_t>(length) + 8;
  return S_OK;
}

// gate_.lock() takes a pointer lock, so no resize or replace can swap the storage while it is
// written. The picture's own state is written whatever pv is. The gate is unlocked on failure too,
// because hr is only returned after the unlock.
HRESULT OrinPicture::MarshalInterface(IStream* stream, REFIID, void*, uint32_t, void*, uint32_t) {
  if (!stream) return E_POINTER;
  gate_.lock();
  HRESULT hr;
  {
    std::lock_guard g(state_);
    hr = WritePictureRecord(stream, {width_, height_, background_}, bmp_.bits(), bmp_.size());
  }
  gate_.unlock();
  return hr;
}

// The storage is fully read before any state changes, so a short or failing stream leaves the
// picture untouched. A zero dimension gives empty storage but keeps the header's sizes, for
// example 0x5.
HRESULT OrinPicture::UnmarshalInterface(IStream* stream, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  PictureRecordHeader h;
  HRESULT hr = ReadPictureRecordHeader(stream, &h);
  if (FAILED(hr)) return hr;
  if (h.width < 0 || h.height < 0) return E_INVALIDARG;
  Bitmap24 bits;
  if (h.width > 0 && h.height > 0) {
    // Never trust the sizes: the stream must hold the storage before it is allocated.
    const uint64_t need = static_cast<uint64_t>(StrideOf(h.width)) * static_cast<uint64_t>(h.height);
    uint64_t left = 0;
    bool known = false;
    StreamRemaining(stream, &left, &known);
    if (known && left < need) return STG_E_READFAULT;
    hr = Bitmap24::Create(h.width, h.height, &bits);
    if (FAILED(hr)) return hr;
    hr = ReadExact(stream, bits.bits(), bits.size());
    if (FAILED(hr)) return hr;
  }
  {
    ResizeScope resize(gate_);
    std::lock_guard g(state_);
    bmp_ = std::move(bits);
    width_ = h.width;
    height_ = h.height;
    background_ = h.background;
  }
  // The requested interface is handed out only after the new state is in place.
  return QueryInterface(iid, out);
}

// The data travels by value in the stream, so nothing outside it needs releasing or disconnecting.
HRESULT OrinPicture::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT OrinPicture::DisconnectObject(uint32_t) { return S_OK; }

}  // namespace orin::imaging
