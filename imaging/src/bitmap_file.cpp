#include "bitmap_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orin::imaging {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// Claims up to this many pixels are allowed whatever the file holds; above it, an uncompressed
// file must hold its rows and a run-length file at most kMaxRlePixelsPerByte pixels per byte
// of data. A run covers at most 255 pixels in two bytes, so files written run by run stay under
// 128; the limit leaves room for the odd skip.
constexpr uint64_t kBitmapPixelsWithoutRatioCheck = uint64_t{1} << 23;
constexpr uint64_t kMaxRlePixelsPerByte = 256;

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  int shift = 0;
  int bits = 0;
  uint32_t mask = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t operator()(uint32_t v) const {
    if (!bits) return 0;
    uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
    // Widen by repeating the bits, so that full scale stays full scale.
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
      out = (out << bits) | x;
      have += bits;
    }
    return static_cast<uint8_t>(out >> (have - 8));
  }
};

struct Palette {
  uint8_t bgr[256][3] = {};
  uint32_t count = 0;
};

// Decodes run-length data, handing each pixel that the data sets to put(x, y, index) with y
// counted from the bottom row as in the file. Stops quietly at the end of the data or of the
// bitmap; pixels the data never reaches are not visited.
template <class Put>
void DecodeRle(const uint8_t* p, const uint8_t* end, bool four, int32_t w, int32_t h, Put put) {
  int32_t x = 0, y = 0;
  auto one = [&](uint8_t v) {
    if (x < w && y < h) put(x, y, v);
    ++x;
  };
  while (p + 2 <= end && y < h) {
    uint8_t n = p[0], v = p[1];
    p += 2;
    if (n > 0) {
      for (int i = 0; i < n; ++i) one(four ? static_cast<uint8_t>((i & 1) ? v & 15 : v >> 4) : v);
    } else if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      return;
    } else if (v == 2) {
      if (p + 2 > end) return;
      x += p[0];
      y += p[1];
      p += 2;
    } else {
      size_t bytes = four ? (v + 1u) / 2 : v;
      if (static_cast<size_t>(end - p) < bytes) return;
      for (int i = 0; i < v; ++i) one(four ? static_cast<uint8_t>((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
      p += (bytes + 1) & ~size_t{1};  // runs are padded to 16 bits
    }
  }
}

}  // namespace

void EncodeBitmapHeaders(int32_t width, int32_t height, uint8_t out[kBitmapHeadersSize]) {
  uint32_t image = static_cast<uint32_t>(StrideOf(width)) * static_cast<uint32_t>(height);
  std::memset(out, 0, kBitmapHeadersSize);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out + 2, 54 + image);
  Put32(out + 10, 54);
  Put32(out + 14, 40);
  Put32(out + 18, static_cast<uint32_t>(width));
  Put32(out + 22, static_cast<uint32_t>(height));
  Put16(out + 26, 1);
  Put16(out + 28, 24);
  Put32(out + 34, image);
}

HRESULT DecodeBitmapFile(const uint8_t* data, size_t size, Bitmap24* out) {
  if (size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return E_FAIL;
  const uint8_t* info = data + 14;
  uint32_t headerSize = Get32(info);
  int64_t width, height;
  uint32_t bpp, compression = BI_RGB, colorsUsed = 0;
  size_t entrySize = 4;
  if (headerSize == 12) {
    width = Get16(info + 4);
    height = static_cast<int16_t>(Get16(info + 6));
    bpp = Get16(info + 10);
    entrySize = 3;
  } else if (headerSize >= 40 && headerSize <= size - 14) {
    width = static_cast<int32_t>(Get32(info + 4));
    height = static_cast<int32_t>(Get32(info + 8));
    bpp = Get16(info + 14);
    compression = Get32(info + 16);
    colorsUsed = Get32(info + 32);
  } else {
    return E_FAIL;
  }
  if (headerSize > size - 14) return E_FAIL;
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width < 1 || height < 1) return E_FAIL;
  if (width > 0x7FFF || height > 0x7FFF) return E_INVALIDARG;
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);

  bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
  bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  if (!paletted && bpp != 16 && bpp != 24 && bpp != 32) return E_FAIL;
  if (compression == BI_RLE8 && bpp != 8) return E_FAIL;
  if (compression == BI_RLE4 && bpp != 4) return E_FAIL;
  if (compression != BI_RGB && !rle && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS) return E_FAIL;
  if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && bpp != 16 && bpp != 32) return E_FAIL;
  if (topDown && rle) return E_FAIL;

  // Colour table or bit-field masks follow the info header.
  size_t tablePos = 14 + headerSize;
  Palette pal;
  Field red, green, blue;
  size_t tableBytes = 0;
  if (paletted) {
    uint32_t maxColors = 1u << bpp;
    uint32_t count = colorsUsed == 0 || colorsUsed > maxColors ? maxColors : colorsUsed;
    size_t avail = (size - std::min(size, tablePos)) / entrySize;
    pal.count = static_cast<uint32_t>(std::min<size_t>(count, avail));
    for (uint32_t i = 0; i < pal.count; ++i) std::memcpy(pal.bgr[i], data + tablePos + i * entrySize, 3);
    tableBytes = static_cast<size_t>(count) * entrySize;
  } else if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    // The masks sit at the same place for an info header and inside the larger headers.
    if (size < 14 + 40 + 12) return E_FAIL;
    red = Field(Get32(data + 54));
    green = Field(Get32(data + 58));
    blue = Field(Get32(data + 62));
    if (headerSize == 40) tableBytes = compression == BI_ALPHABITFIELDS ? 16 : 12;
    if (!red.mask && !green.mask && !blue.mask) return E_FAIL;
  } else if (bpp == 16) {
    red = Field(0x7C00);
    green = Field(0x03E0);
    blue = Field(0x001F);
  }

  size_t dataPos = tablePos + tableBytes;
  uint32_t offBits = Get32(data + 10);
  if (offBits >= tablePos && offBits < size) dataPos = offBits;
  if (dataPos > size) dataPos = size;
  const uint8_t* pixels = data + dataPos;
  const size_t avail = size - dataPos;

  // A file that claims a huge picture but holds only a sliver of its pixels is damaged or
  // hostile: refuse it before the pixels are allocated.
  const uint64_t count = uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h);
  if (count > kBitmapPixelsWithoutRatioCheck) {
    if (rle ? count / std::max<size_t>(avail, 1) > kMaxRlePixelsPerByte
            : avail < (((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4) * static_cast<uint64_t>(h) / 8)
      return E_FAIL;
  }

  Bitmap24 bmp;
  HRESULT hr = Bitmap24::Create(w, h, &bmp);
  if (FAILED(hr)) return hr;
  bmp.fill(0);

  auto paletteColor = [&](uint32_t i, uint8_t* dst) {
    if (i < pal.count) std::memcpy(dst, pal.bgr[i], 3);
    else std::memset(dst, 0, 3);
  };

  if (rle) {
    // Straight into the picture: pixels the data never sets stay black.
    DecodeRle(pixels, pixels + avail, compression == BI_RLE4, w, h,
              [&](int32_t x, int32_t y, uint8_t index) { paletteColor(index, bmp.row(y) + 3 * x); });
    *out = std::move(bmp);
    return S_OK;
  }

  const size_t srcStride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  const int32_t rows = static_cast<int32_t>(std::min<size_t>(h, avail / srcStride));
  for (int32_t fr = 0; fr < rows; ++fr) {
    const uint8_t* src = pixels + static_cast<size_t>(fr) * srcStride;
    uint8_t* dst = bmp.row(topDown ? h - 1 - fr : fr);
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const uint32_t mask = (1u << bpp) - 1;
        for (int32_t x = 0; x < w; ++x) {
          size_t bit = static_cast<size_t>(x) * bpp;
          uint32_t v = (src[bit / 8] >> (8 - bpp - bit % 8)) & mask;
          paletteColor(v, dst + 3 * x);
        }
        break;
      }
      case 16:
      case 32:
        if (bpp == 32 && compression == BI_RGB) {
          for (int32_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
        } else {
          for (int32_t x = 0; x < w; ++x) {
            uint32_t v = bpp == 16 ? Get16(src + 2 * x) : Get32(src + 4 * x);
            dst[3 * x] = blue(v);
            dst[3 * x + 1] = green(v);
            dst[3 * x + 2] = red(v);
          }
        }
        break;
      case 24:
        std::memcpy(dst, src, static_cast<size_t>(3) * w);
        break;
    }
  }
  *out = std::move(bmp);
  return S_OK;
}

}  // namespace orin::imaging
