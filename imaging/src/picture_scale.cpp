// ScaleTo's area averaging and SquashTo's pick resample.
#include <algorithm>
#include <cmath>
#include <vector>
#include "picture_ops.h"

namespace orin::imaging {
namespace {

// The source range and weights of one target index along one axis. The weights are the same
// values, computed the same way, as a direct evaluation per pixel would give.
struct AxisSpan {
  int32_t first = 0;
  std::vector<double> weights;  // for sources first, first + 1, ...
};

std::vector<AxisSpan> AxisWeights(int32_t oldN, int32_t newN) {
  std::vector<AxisSpan> spans(static_cast<size_t>(newN));
  const double s = static_cast<double>(oldN) / newN;
  for (int32_t t = 0; t < newN; ++t) {
    const double p0 = t * s, p1 = (t + 1) * s;
    int32_t a = static_cast<int32_t>(std::floor(p0));
    int32_t b = static_cast<int32_t>(std::ceil(p0));
    int32_t c = static_cast<int32_t>(std::floor(p1));
    int32_t d = static_cast<int32_t>(std::ceil(p1));
    if (c < b) b = c;
    if (d > oldN) d = oldN;
    AxisSpan& span = spans[static_cast<size_t>(t)];
    span.first = a;
    for (int32_t r = a; r < d; ++r) {
      double w;
      if (r < b) w = b - p0;
      else if (r < c) w = 1;
      else w = p1 - std::floor(p1);
      w = w / s;
      if (w > 1) w = 1;
      span.weights.push_back(w);
    }
  }
  return spans;
}

// Byte values as doubles, read instead of converted in the innermost loop.
struct ByteDoubles {
  double v[256];
  ByteDoubles() {
    for (int i = 0; i < 256; ++i) v[i] = i;
  }
};
const ByteDoubles kByte;

uint8_t Channel(double acc) {
  if (!(acc > 0)) return 0;
  if (acc >= 255) return 255;
  return static_cast<uint8_t>(acc);
}

}  // namespace

HRESULT ScaleArea(const Bitmap24& src, int32_t oldWidth, int32_t oldHeight, int32_t W, int32_t H, Bitmap24* out) {
  Bitmap24 dst;
  HRESULT hr = Bitmap24::Create(W, H, &dst);
  if (FAILED(hr)) return hr;
  if (src.empty() || oldWidth < 1 || oldHeight < 1) {
    dst.fill(0);
    *out = std::move(dst);
    return S_OK;
  }
  std::vector<AxisSpan> xs, ys;
  try {
    xs = AxisWeights(oldWidth, W);
    ys = AxisWeights(oldHeight, H);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Each target pixel sums its rows in order and, within a row, its columns in order. The
  // target pixels of one row are summed side by side, one source row at a time, so the source
  // is read as a stream instead of in short pieces of many rows.
  std::vector<double> acc;
  try {
    acc.resize(static_cast<size_t>(3) * W);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (int32_t y = 0; y < H; ++y) {
    const AxisSpan& ry = ys[static_cast<size_t>(y)];
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t j = 0; j < ry.weights.size(); ++j) {
      const double wy = ry.weights[j];
      const uint8_t* srow = src.row(ry.first + static_cast<int32_t>(j));
      double* a = acc.data();
      for (int32_t x = 0; x < W; ++x, a += 3) {
        const AxisSpan& rx = xs[static_cast<size_t>(x)];
        const double* wxs = rx.weights.data();
        const size_t nx = rx.weights.size();
        const uint8_t* p = srow + 3 * rx.first;
        double red = a[2], green = a[1], blue = a[0];
        for (size_t i = 0; i < nx; ++i, p += 3) {
          const double w = wxs[i] * wy;
          red += w * kByte.v[p[2]];
          green += w * kByte.v[p[1]];
          blue += w * kByte.v[p[0]];
        }
        a[0] = blue;
        a[1] = green;
        a[2] = red;
      }
    }
    uint8_t* drow = dst.row(y);
    for (int32_t i = 0; i < 3 * W; ++i) drow[i] = Channel(acc[static_cast<size_t>(i)]);
  }
  *out = std::move(dst);
  return S_OK;
}

HRESULT SquashPick(const Bitmap24& src, int32_t W, int32_t H, Bitmap24* out) {
  Bitmap24 dst;
  HRESULT hr = Bitmap24::Create(W, H, &dst);
  if (FAILED(hr)) return hr;
  if (src.empty()) {
    dst.fill(0);
    *out = std::move(dst);
    return S_OK;
  }
  const double rx = static_cast<double>(src.width()) / W;
  const double ry = static_cast<double>(src.height()) / H;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* srow = src.row(static_cast<int32_t>(y * ry));
    uint8_t* drow = dst.row(y);
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t* p = srow + 3 * static_cast<int32_t>(x * rx);
      drow[3 * x] = p[0];
      drow[3 * x + 1] = p[1];
      drow[3 * x + 2] = p[2];
    }
  }
  *out = std::move(dst);
  return S_OK;
}

}  // namespace orin::imaging
