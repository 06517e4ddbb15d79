// CropTo's rectangle with the optional elliptic clip.
#include "picture_ops.h"

#include <cstring>

namespace orin::imaging {
namespace {

// Whether pixel (x, yTop) of a W x H area lies inside the inscribed ellipse: its centre is
// tested against the ellipse through the area's edges.
bool InsideEllipse(int32_t x, int32_t yTop, int32_t W, int32_t H) {
  const double rx = W / 2.0, ry = H / 2.0;
  const double dx = (x + 0.5 - rx) / rx, dy = (yTop + 0.5 - ry) / ry;
  return dx * dx + dy * dy <= 1.0;
}

}  // namespace

HRESULT CropRect(const Bitmap24& src, int32_t L, int32_t T, int32_t W, int32_t H, bool ellipse,
                 COLORREF32 background, Bitmap24* out) {
  Bitmap24 dst;
  HRESULT hr = Bitmap24::Create(W, H, &dst);
  if (FAILED(hr)) return hr;
  dst.fill(background);
  for (int32_t yTop = 0; yTop < H; ++yTop) {
    const uint8_t* s = src.row(src.height() - 1 - (T + yTop)) + 3 * L;
    uint8_t* d = dst.row(H - 1 - yTop);
    if (!ellipse) {
      std::memcpy(d, s, static_cast<size_t>(3) * W);
      continue;
    }
    for (int32_t x = 0; x < W; ++x)
      if (InsideEllipse(x, yTop, W, H)) std::memcpy(d + 3 * x, s + 3 * x, 3);
  }
  *out = std::move(dst);
  return S_OK;
}

}  // namespace orin::imaging
