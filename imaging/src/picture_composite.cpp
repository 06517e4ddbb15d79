// CompositeOver's clipped alpha blend with a transparent key.
#include <algorithm>
#include "picture_ops.h"

namespace orin::imaging {
namespace {

// alpha 1 gives the foreground and 0 the background. Results are clamped to 0..255 and truncated,
// so 0.5 with 200 over 100 gives 150.
uint8_t Blend(double alpha, uint8_t fg, uint8_t bg) {
  double v = alpha * fg + (1 - alpha) * bg;
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// The overlap along one axis: source start, target start and count (<= 0: nothing).
void Clip(int32_t offset, int32_t fgSize, int32_t dstSize, int32_t* srcStart, int32_t* dstStart, int32_t* count) {
  // For example, offset -3, fgSize 10 and dstSize 5 give source 3, target 0 and count min(7, 5) =
  // 5.
  if (offset < 0) {
    *srcStart = -offset;
    *dstStart = 0;
    *count = std::min(fgSize + offset, dstSize);
  } else {
    *srcStart = 0;
    *dstStart = offset;
    *count = std::min(fgSize, dstSize - offset);
  }
}

}  // namespace

// The key is compared as three raw bytes, and matching foreground pixels leave the target
// unchanged. Foreground rows step by fg.stride, not by the width.
void CompositeOnto(Bitmap24& dst, const PixelsView& fg, int32_t L, int32_t T, double alpha, const uint8_t* key) {
  if (dst.empty() || !fg.bits) return;
  int32_t sx, dx, nx, sy, dy, ny;
  Clip(L, fg.width, dst.width(), &sx, &dx, &nx);
  Clip(T, fg.height, dst.height(), &sy, &dy, &ny);
  if (nx <= 0 || ny <= 0) return;
  for (int32_t j = 0; j < ny; ++j) {
    const uint8_t* s = fg.bits + static_cast<size_t>(sy + j) * fg.stride + 3 * sx;
    uint8_t* d = dst.row(dy + j) + 3 * dx;
    for (int32_t i = 0; i < nx; ++i, s += 3, d += 3) {
      if (key && s[0] == key[0] && s[1] == key[1] && s[2] == key[2]) continue;
      d[0] = Blend(alpha, s[0], d[0]);
      d[1] = Blend(alpha, s[1], d[1]);
      d[2] = Blend(alpha, s[2], d[2]);
    }
  }
}

}  // namespace orin::imaging
