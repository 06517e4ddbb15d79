#pragma once
// Bounds on what one JPEG decode may cost, so that a small hostile file cannot stall a caller:
// how many scans a decode reads, how many pixels a file of a given size may claim, and how much
// working memory the library may take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

namespace orin::imaging {

// Real encoders write a handful of scans (ten for libjpeg's progressive script); a file with
// hundreds is made to stall the decoder, each scan costing a pass over the whole image (about
// 0.4 ns per pixel). A decode may read kMaxJpegScans scans, fewer for large frames so that
// scans x pixels stays within kJpegScanPixelBudget (about half a second), but never fewer
// than kMinJpegScanLimit.
constexpr int kMaxJpegScans = 500;
constexpr int kMinJpegScanLimit = 32;
constexpr uint64_t kJpegScanPixelBudget = uint64_t{1} << 30;

inline int JpegScanLimit(uint64_t width, uint64_t height) {
  const uint64_t pixels = width * height;
  const uint64_t byBudget = pixels ? kJpegScanPixelBudget / pixels : kMaxJpegScans;
  if (byBudget >= kMaxJpegScans) return kMaxJpegScans;
  return byBudget <= kMinJpegScanLimit ? kMinJpegScanLimit : static_cast<int>(byBudget);
}

// Working memory the library may take for one decode (progressive coefficient buffers).
constexpr long kMaxJpegWorkingMemory = 256L << 20;

// Claims up to this many pixels are allowed whatever the file's size: cheap enough either way.
constexpr uint64_t kPixelsWithoutRatioCheck = uint64_t{1} << 23;
// Above that, at most this many pixels per byte of file. Our encoder's most compressible output
// (a flat grey picture with optimized coding) reaches 255 (bench/imaging/jpeg_ratio); the limit
// leaves four times that for other encoders' progressive files.
constexpr uint64_t kMaxJpegPixelsPerByte = 1024;

// Whether a frame of width x height in a file of size bytes is within those bounds.
inline bool JpegClaimPlausible(uint64_t width, uint64_t height, size_t size) {
  const uint64_t pixels = width * height;
  return pixels <= kPixelsWithoutRatioCheck || pixels / (size ? size : 1) <= kMaxJpegPixelsPerByte;
}

// Makes the decoder stop with an error once it starts more scans than JpegScanLimit allows for
// the frame (through libjpeg's progress monitor), and caps its working memory. Call before jpeg_read_header; the object
// must outlive the decode. exceeded() tells afterwards whether the scan limit stopped it.
class JpegDecodeLimits {
 public:
  void install(jpeg_decompress_struct& d);
  bool exceeded() const { return exceeded_; }

 private:
  static void Monitor(j_common_ptr cinfo);
  jpeg_progress_mgr pub_{};  // first member: libjpeg hands back its address
  bool exceeded_ = false;
};

}  // namespace orin::imaging
