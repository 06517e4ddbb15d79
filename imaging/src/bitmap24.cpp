/*
 * Allocates, copies and fills 24-bit bottom-up pixel storage. Each pixel block is taken from
 * BlockCache and goes back to it through the Release deleter, which keeps the capacity that Take
 * reported. Create sets the geometry before asking for size(), zeroes every row's padding and only
 * then moves the bitmap out. clone and fill build on Create and fillSpan.
 */
#include "bitmap24.h"

#include <cstring>
#include "block_cache.h"

namespace orin::imaging {

HRESULT Bitmap24::Create(int32_t width, int32_t height, Bitmap24* out) {
  if (width < 1 || height < 1) return E_INVALIDARG;
  Bitmap24 b;
  b.width_ = width;
  b.height_ = height;
  b.stride_ = StrideOf(width);
  size_t capacity = 0;
  uint8_t* p = BlockCache::Take(b.size(), &capacity);
  if (!p) return E_OUTOFMEMORY;
  b.bits_ = std::unique_ptr<uint8_t, Release>(p, Release{capacity});
  // Width 5 gives 15 pixel bytes and stride 16, so one padding byte per row is zeroed; width 4
  // gives pad 0, and the loop is skipped.
  int32_t pad = b.stride_ - 3 * width;
  if (pad > 0)
    for (int32_t r = 0; r < height; ++r) std::memset(b.row(r) + 3 * width, 0, static_cast<size_t>(pad));
  *out = std::move(b);
  return S_OK;
}

void Bitmap24::Release::operator()(uint8_t* p) const { BlockCache::Give(p, capacity); }

HRESULT Bitmap24::clone(Bitmap24* out) const {
  if (empty()) {
    *out = Bitmap24();
    return S_OK;
  }
  Bitmap24 b;
  HRESULT hr = Create(width_, height_, &b);
  if (FAILED(hr)) return hr;
  std::memcpy(b.bits(), bits(), size());
  *out = std::move(b);
  return S_OK;
}

void Bitmap24::fillSpan(int32_t r, int32_t x0, int32_t x1, COLORREF32 color) {
  uint8_t* p = row(r);
  uint8_t b = static_cast<uint8_t>(color >> 16), g = static_cast<uint8_t>(color >> 8), red = static_cast<uint8_t>(color);
  // When all three bytes match (black, white, any grey), one memset writes the whole span.
  if (b == g && g == red) {
    if (x1 > x0) std::memset(p + 3 * x0, b, static_cast<size_t>(3 * (x1 - x0)));
    return;
  }
  for (int32_t x = x0; x < x1; ++x) {
    p[3 * x] = b;
    p[3 * x + 1] = g;
    p[3 * x + 2] = red;
  }
}

void Bitmap24::fill(COLORREF32 color) {
  if (empty()) return;
  fillSpan(0, 0, width_, color);
  // Copying the full stride also copies row 0's zero padding, so padding stays zero.
  for (int32_t r = 1; r < height_; ++r) std::memcpy(row(r), row(0), static_cast<size_t>(stride_));
}

}  // namespace orin::imaging
