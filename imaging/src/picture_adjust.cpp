// The in-place operations: Difference, Threshold, Brighten, Flip and AverageIntensity.
#include <cmath>
#include <cstdlib>
#include <utility>
#include "orin/safearray.h"
#include "picture_ops.h"

namespace orin::imaging {

void DifferenceBytes(uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(std::abs(a[i] - b[i]));
}

HRESULT ApplyLevels(Bitmap24& bmp, int channel, const Variant& table) {
  if (table.vt != (VT_ARRAY | VT_UI1) || !table.parray) return E_INVALIDARG;
  const SafeArray* a = table.parray;
  if (a->cDims != 2 || a->cbElements != 1 || !a->pvData) return E_INVALIDARG;
  // bounds[0] is the first dimension (the ranges), bounds[1] the second (min, max, value).
  const uint32_t n = a->bounds[0].cElements;
  if (a->bounds[1].cElements != 3 || n < 1 || n > 32767) return E_INVALIDARG;
  const uint8_t* lo = static_cast<const uint8_t*>(a->pvData);
  const uint8_t* hi = lo + n;
  const uint8_t* value = hi + n;
  // The first matching range wins; a lookup table gives the same answer for every byte.
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) {
    map[v] = static_cast<uint8_t>(v);
    for (uint32_t i = 0; i < n; ++i)
      if (lo[i] <= v && v <= hi[i]) {
        map[v] = value[i];
        break;
      }
  }
  for (int32_t r = 0; r < bmp.height(); ++r) {
    uint8_t* p = bmp.row(r) + channel;
    for (int32_t x = 0; x < bmp.width(); ++x, p += 3) *p = map[*p];
  }
  return S_OK;
}

void BrightenPixels(Bitmap24& bmp, double factor) {
  if (factor == 0 || bmp.empty()) return;  // the limit of the gain as the factor goes to 0
  // The gain depends only on the pixel's channel sum (0 .. 765).
  double gain[766];
  for (int s = 0; s <= 765; ++s) gain[s] = 1 + factor * std::exp(s * (1 / factor) * (-1.0 / 765));
  auto scale = [](uint8_t c, double g) -> uint8_t {
    double v = c * g;
    if (!(v >= 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
  };
  for (int32_t r = 0; r < bmp.height(); ++r) {
    uint8_t* p = bmp.row(r);
    for (int32_t x = 0; x < bmp.width(); ++x, p += 3) {
      const double g = gain[p[0] + p[1] + p[2]];
      p[0] = scale(p[0], g);
      p[1] = scale(p[1], g);
      p[2] = scale(p[2], g);
    }
  }
}

void FlipVertical(Bitmap24& bmp) {
  const size_t n = static_cast<size_t>(3) * bmp.width();
  for (int32_t i = 0, j = bmp.height() - 1; i < j; ++i, --j) std::swap_ranges(bmp.row(i), bmp.row(i) + n, bmp.row(j));
}

void MirrorHorizontal(Bitmap24& bmp) {
  for (int32_t r = 0; r < bmp.height(); ++r) {
    uint8_t* p = bmp.row(r);
    for (int32_t i = 0, j = bmp.width() - 1; i < j; ++i, --j) std::swap_ranges(p + 3 * i, p + 3 * i + 3, p + 3 * j);
  }
}

double AverageIntensityOf(const Bitmap24& bmp) {
  if (bmp.empty()) return 0;
  uint64_t sum = 0;
  for (int32_t r = 0; r < bmp.height(); ++r) {
    const uint8_t* p = bmp.row(r);
    uint32_t rowSum = 0;  // at most 32767 * 765: fits
    for (int32_t i = 0; i < 3 * bmp.width(); ++i) rowSum += p[i];
    sum += rowSum;
  }
  return static_cast<double>(sum) / (static_cast<double>(bmp.height()) * bmp.width() * 765);
}

}  // namespace orin::imaging
