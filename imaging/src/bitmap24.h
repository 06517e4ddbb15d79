#pragma once
// Bitmap24: the pixel storage of a picture. Rows run bottom-up (row 0 is the bottom row of
// the shown image); pixel x of a row is bytes 3x .. 3x+2, blue, green, red; each row is padded
// to stride = 3 * width rounded up to a multiple of 4 bytes. Padding bytes are kept zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include "orin/hresult.h"

namespace orin::imaging {

using COLORREF32 = uint32_t;  // 0x00BBGGRR

constexpr int32_t StrideOf(int32_t width) { return (3 * width + 3) & ~3; }

class Bitmap24 {
 public:
  Bitmap24() = default;
  Bitmap24(Bitmap24&&) noexcept = default;
  Bitmap24& operator=(Bitmap24&&) noexcept = default;

  // A new width x height bitmap (both at least 1) whose pixels are left unset and whose row
  // padding is zero. E_OUTOFMEMORY when the memory cannot be had.
  static HRESULT Create(int32_t width, int32_t height, Bitmap24* out);
  // A byte copy (padding included).
  HRESULT clone(Bitmap24* out) const;

  bool empty() const { return !bits_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  size_t size() const { return static_cast<size_t>(stride_) * static_cast<size_t>(height_); }
  uint8_t* bits() { return bits_.get(); }
  const uint8_t* bits() const { return bits_.get(); }
  uint8_t* row(int32_t r) { return bits_.get() + static_cast<size_t>(r) * stride_; }
  const uint8_t* row(int32_t r) const { return bits_.get() + static_cast<size_t>(r) * stride_; }
  void reset() { *this = Bitmap24(); }

  // Sets every pixel to the colour (padding stays zero).
  void fill(COLORREF32 color);
  // Sets pixels [x0, x1) of row r to the colour.
  void fillSpan(int32_t r, int32_t x0, int32_t x1, COLORREF32 color);

 private:
  // Pixel blocks come from and go back to the block cache.
  struct Release {
    Release() noexcept {}
    explicit Release(size_t c) noexcept : capacity(c) {}
    void operator()(uint8_t* p) const;
    size_t capacity = 0;
  };
  int32_t width_ = 0, height_ = 0, stride_ = 0;
  std::unique_ptr<uint8_t, Release> bits_;
};

inline uint32_t ColorAt(const uint8_t* px) { return px[2] | (px[1] << 8) | (uint32_t(px[0]) << 16); }
inline void SetColorAt(uint8_t* px, COLORREF32 c) {
  px[0] = static_cast<uint8_t>(c >> 16);
  px[1] = static_cast<uint8_t>(c >> 8);
  px[2] = static_cast<uint8_t>(c);
}

}  // namespace orin::imaging
