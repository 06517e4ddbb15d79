#pragma once
// The picture operations as plain functions over pixel storage (bitmap24.h). OrinPicture calls
// them under its state mutex; they check nothing that the picture has already checked.
#include <cstdint>
#include "bitmap24.h"
#include "orin/hresult.h"
#include "orin/variant.h"

namespace orin::imaging {

// Area-averaging resample of src (oldWidth x oldHeight; empty storage reads as black) to a new
// W x H bitmap. Weights, their order of accumulation and the final truncation are fixed, so
// results are exact to the unit.
HRESULT ScaleArea(const Bitmap24& src, int32_t oldWidth, int32_t oldHeight, int32_t W, int32_t H, Bitmap24* out);

// One source pixel per target pixel: (trunc(x * oldW / W), trunc(y * oldH / H)).
HRESULT SquashPick(const Bitmap24& src, int32_t W, int32_t H, Bitmap24* out);

// The W x H rectangle whose top-left corner is (L, T) in drawing coordinates (T from the top
// edge), over a background fill, clipped to the inscribed ellipse when asked.
HRESULT CropRect(const Bitmap24& src, int32_t L, int32_t T, int32_t W, int32_t H, bool ellipse,
                 COLORREF32 background, Bitmap24* out);

// A view of a foreground's storage for compositing.
struct PixelsView {
  const uint8_t* bits;
  int32_t width, height, stride;
};
// Blends fg into dst with its pixel (x, y) on dst's (x + L, y + T), storage coordinates; only
// the overlap. key: blue, green, red of the transparent colour, or null.
void CompositeOnto(Bitmap24& dst, const PixelsView& fg, int32_t L, int32_t T, double alpha, const uint8_t* key);

// Every byte becomes |a - b|.
void DifferenceBytes(uint8_t* a, const uint8_t* b, size_t n);

// Validates a level table (a 2-D byte array held directly, N x 3, 1 <= N <= 32767) and applies
// it to channel `channel` (0 blue, 1 green, 2 red). E_INVALIDARG for a bad table.
HRESULT ApplyLevels(Bitmap24& bmp, int channel, const Variant& table);

// Brightening with gain 1 + F * e^(-(s / F) / 765); F = 0 leaves the picture as it is.
void BrightenPixels(Bitmap24& bmp, double factor);

void FlipVertical(Bitmap24& bmp);
void MirrorHorizontal(Bitmap24& bmp);

// Sum of all channel bytes / (width * height * 765); 0 for an empty bitmap.
double AverageIntensityOf(const Bitmap24& bmp);

}  // namespace orin::imaging
