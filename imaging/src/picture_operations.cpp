// OrinPicture's image operations: argument checks, locking and the resize protocol around the
// plain operations of picture_ops.h.
#include "orin/graphics.h"
#include "orin_picture.h"
#include "picture_ops.h"

namespace orin::imaging {
namespace {

// Two interface pointers are the same object when their IUnknown pointers match; a failed query
// counts as two different objects.
bool SameObject(IUnknown* a, IUnknown* b) {
  ComPtr<IUnknown> ua, ub;
  if (FAILED(a->QueryInterface(IID_IUnknown, ua.putVoid())) || FAILED(b->QueryInterface(IID_IUnknown, ub.putVoid())))
    return false;
  return ua.get() == ub.get();
}

// Holds a pointer lock on another picture's byte view and reads its size and storage under it.
class ForeignPixels {
 public:
  HRESULT open(IOrinPicture* pic) {
    HRESULT hr = pic->QueryInterface(IID_IOrinBuffer, view_.putVoid());
    if (FAILED(hr)) return hr;
    // locked_ is set straight after locking, so the destructor unlocks even when a later step
    // returns early. The sizes and pointer are read under this lock, so they describe the same
    // storage.
    view_->_LockPointer();
    locked_ = true;
    int16_t w = 0, h = 0;
    if (FAILED(hr = pic->get_WidthPixels(&w)) || FAILED(hr = pic->get_HeightPixels(&h))) return hr;
    uint8_t* p = nullptr;
    int32_t length = 0;
    if (FAILED(hr = view_->get__Pointer(&p)) || FAILED(hr = view_->get_Length(&length))) return hr;
    pixels_ = {p, w, h, StrideOf(w)};
    // Trust only what the storage really holds.
    if (!p || w < 1 || h < 1 || static_cast<int64_t>(length) < int64_t{pixels_.stride} * h) pixels_.bits = nullptr;
    return S_OK;
  }
  ~ForeignPixels() {
    if (locked_) view_->_UnlockPointer();
  }
  const PixelsView& pixels() const { return pixels_; }

 private:
  ComPtr<IOrinBuffer> view_;
  bool locked_ = false;
  PixelsView pixels_{nullptr, 0, 0, 0};
};

}  // namespace

HRESULT OrinPicture::ScaleTo(int16_t widthPixels, int16_t heightPixels) {
  if (widthPixels < 1 || heightPixels < 1) return E_INVALIDARG;
  // The resize gate is taken before the state mutex, in the same order as in the other resizing
  // methods here.
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  if (widthPixels == width_ && heightPixels == height_) return S_OK;
  Bitmap24 next;
  // The stored width_ and height_ are passed explicitly because the storage may be empty, and
  // empty storage reads as black.
  HRESULT hr = ScaleArea(bmp_, width_, height_, widthPixels, heightPixels, &next);
  if (FAILED(hr)) return hr;
  replaceLocked(std::move(next));
  return S_OK;
}

HRESULT OrinPicture::SquashTo(int16_t widthPixels, int16_t heightPixels) {
  if (widthPixels < 1 || heightPixels < 1) return E_INVALIDARG;
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  if (widthPixels == width_ && heightPixels == height_) return S_OK;
  Bitmap24 next;
  HRESULT hr = SquashPick(bmp_, widthPixels, heightPixels, &next);
  if (FAILED(hr)) return hr;
  replaceLocked(std::move(next));
  return S_OK;
}

HRESULT OrinPicture::CropTo(int16_t leftPixels, int16_t topPixels, int16_t widthPixels, int16_t heightPixels,
                            VARIANT_BOOL clipElliptically) {
  if (leftPixels < 0 || topPixels < 0 || widthPixels < 1 || heightPixels < 1) return E_INVALIDARG;
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  // The rectangle must lie inside the picture. With a width of 100, a left edge of 60 and a crop
  // width of 50, 60 + 50 = 110 > 100, so the crop is refused.
  if (bmp_.empty() || width_ < leftPixels + widthPixels || height_ < topPixels + heightPixels) return E_INVALIDARG;
  Bitmap24 next;
  HRESULT hr = CropRect(bmp_, leftPixels, topPixels, widthPixels, heightPixels, clipElliptically == VARIANT_TRUE,
                        TranslateOrBlack(background_), &next);
  if (FAILED(hr)) return hr;
  replaceLocked(std::move(next));
  return S_OK;
}

HRESULT OrinPicture::CompositeOver(IOrinPicture* foregroundPicture, int16_t leftPixels, int16_t topPixels,
                                   double alpha, Variant transparentColor) {
  if (!foregroundPicture) return E_POINTER;
  // Written as a negated range test, so a NaN alpha is refused too.
  if (!(alpha >= 0 && alpha <= 1)) return E_INVALIDARG;
  ComPtr<IOrinBuffer> probe;
  HRESULT hr = foregroundPicture->QueryInterface(IID_IOrinBuffer, probe.putVoid());
  if (FAILED(hr)) return hr;
  uint8_t key[3];
  bool hasKey = false;
  if (!IsMissing(transparentColor)) {
    Var v;
    hr = VariantChangeType(&v, &transparentColor, 0, VT_I4);
    if (FAILED(hr)) return hr;
    COLORREF c = 0;
    hr = OleTranslateColor(static_cast<OLE_COLOR>(v.lVal), &c);
    if (FAILED(hr)) return hr;
    // A COLORREF keeps red in its low byte. So 0x00FF8040 gives the key blue 0xFF, green 0x80, red
    // 0x40, in the blue-green-red order that CompositeOnto expects.
    key[0] = static_cast<uint8_t>(c >> 16);
    key[1] = static_cast<uint8_t>(c >> 8);
    key[2] = static_cast<uint8_t>(c);
    hasKey = true;
  }
  if (SameObject(static_cast<IOrinPicture*>(this), foregroundPicture)) {
    // Over itself: a pointer lock on the foreground would hold off this picture's own resize
    // gate for ever, so the blend reads from a copy instead.
    ResizeScope resize(gate_);
    std::lock_guard g(state_);
    Bitmap24 copy;
    // The clone is made under both locks, so the foreground matches the storage that is being
    // blended.
    hr = bmp_.clone(&copy);
    if (FAILED(hr)) return hr;
    PixelsView fg{copy.bits(), copy.width(), copy.height(), copy.stride()};
    CompositeOnto(bmp_, fg, leftPixels, topPixels, alpha, hasKey ? key : nullptr);
    return S_OK;
  }
  // fg is declared before the gate and the state lock, so the foreground's pointer lock is taken
  // first and released last, after both of them.
  ForeignPixels fg;
  hr = fg.open(foregroundPicture);
  if (FAILED(hr)) return hr;
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  CompositeOnto(bmp_, fg.pixels(), leftPixels, topPixels, alpha, hasKey ? key : nullptr);
  return S_OK;
}

HRESULT OrinPicture::Difference(IOrinPicture* deltaPicture) {
  if (!deltaPicture) return E_POINTER;
  ForeignPixels other;
  HRESULT hr = other.open(deltaPicture);
  if (FAILED(hr)) return hr;
  std::lock_guard g(state_);
  const PixelsView& o = other.pixels();
  if (o.width != width_ || o.height != height_) return E_INVALIDARG;
  // Empty storage here, or unusable storage on the other side, leaves the picture as it was.
  if (bmp_.empty() || !o.bits) return S_OK;
  DifferenceBytes(bmp_.bits(), o.bits, bmp_.size());
  return S_OK;
}

HRESULT OrinPicture::Threshold(Variant redLevels, Variant greenLevels, Variant blueLevels) {
  std::lock_guard g(state_);
  if (bmp_.empty()) return S_OK;
  // Arguments come red first, but ApplyLevels numbers the channels blue 0, green 1, red 2. A
  // failing table leaves the earlier channels already changed.
  const Variant* tables[3] = {&blueLevels, &greenLevels, &redLevels};
  for (int channel = 0; channel < 3; ++channel) {
    if (IsMissing(*tables[channel])) continue;
    HRESULT hr = ApplyLevels(bmp_, channel, *tables[channel]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT OrinPicture::Brighten(double factor) {
  // Also refuses a NaN factor.
  if (!(factor >= 0)) return E_INVALIDARG;
  std::lock_guard g(state_);
  BrightenPixels(bmp_, factor);
  return S_OK;
}

HRESULT OrinPicture::Flip(VARIANT_BOOL flipVertically) {
  std::lock_guard g(state_);
  if (bmp_.empty()) return S_OK;
  // Any nonzero VARIANT_BOOL flips vertically, not only VARIANT_TRUE; zero mirrors left to right.
  if (flipVertically != 0) FlipVertical(bmp_);
  else MirrorHorizontal(bmp_);
  return S_OK;
}

HRESULT OrinPicture::get_AverageIntensity(double* intensity) {
  if (!intensity) return E_POINTER;
  *intensity = 0;
  std::lock_guard g(state_);
  *intensity = AverageIntensityOf(bmp_);
  return S_OK;
}

}  // namespace orin::imaging
