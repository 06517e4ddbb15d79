#pragma once
// JpegCodec: one long-lived libjpeg compressor and decompressor, driven through the libjpeg 6b
// interface of libjpeg-turbo with our own memory source and destination managers.
//
// Errors: the codec error manager turns every fatal library error into a non-local exit
// (longjmp) back to the operation, which aborts the library object (leaving it idle and
// reusable) and reports E_FAIL. Library messages are formatted and dropped; warnings are only
// counted.
//
// Pixels: pictures are bottom-up blue-green-red rows; JPEG scanlines run top-down. The codec
// hands libjpeg-turbo the picture's rows directly, in top-down order, with the extended
// blue-green-red colour space, so no row is copied or converted for colour data.
//
// Not thread-safe: the owner serialises calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include "bitmap24.h"
#include "orin/hresult.h"

namespace orin::imaging {

struct JpegState;

// Source rows for compression: bottom-up rows of a 24-bit picture.
struct CompressSource {
  const uint8_t* bits;
  int32_t width, height, stride;
};

// Where a compressed result starts: photographs compress to a fraction of their storage, so a
// quarter of it (at least 64 KiB); the output grows when the data needs more.
inline size_t JpegStartCapacity(size_t storage) {
  return storage < 65536 ? storage : std::max<size_t>(65536, storage / 4);
}

class JpegCodec {
 public:
  JpegCodec();
  ~JpegCodec();
  JpegCodec(const JpegCodec&) = delete;
  JpegCodec& operator=(const JpegCodec&) = delete;

  // E_OUTOFMEMORY when the library objects could not be created.
  HRESULT init() const { return initResult_; }

  // Enlarges the output to at least newCapacity bytes, keeping what was written; gives the new
  // start or null when the memory cannot be had.
  using GrowFn = uint8_t* (*)(void* context, size_t newCapacity);

  // Compresses into dest[0 .. capacity); *written gets the size of the JPEG data. Output that
  // does not fit is handed to grow, or without one is E_FAIL ("Buffer passed to JPEG library is
  // too small"). E_INVALIDARG for an empty picture.
  HRESULT compress(const CompressSource& src, uint8_t* dest, size_t capacity, size_t* written,
                   GrowFn grow = nullptr, void* growContext = nullptr);

  // Compresses into the codec's own output block, which it keeps between calls (so its memory
  // stays in hand) and enlarges as needed, starting at startCapacity. *data stays valid until
  // the next call.
  HRESULT compressToScratch(const CompressSource& src, size_t startCapacity, const uint8_t** data, size_t* written);

  // Reads the header of data and reports the image size (no pixels decoded yet). The codec is
  // then mid-decompression until decompressInto or abortDecompress.
  HRESULT readHeader(const uint8_t* data, size_t size, int32_t* width, int32_t* height);
  // Decodes the image whose header was just read into bmp (of exactly that size).
  HRESULT decompressInto(Bitmap24& bmp);
  void abortDecompress();
  // The warnings the library gave since the last header was read: damage it decoded past (data
  // cut short, a bad Huffman code, bytes before a marker, a restart out of step).
  int decodeWarnings() const;
  // After readHeader: decode at the smallest of the reduced scales 1/8, 1/4 and 1/2 whose longer
  // side is still at least minLongerSide (else whole), and report the size decompressInto then
  // expects. Reading the next header goes back to the whole size.
  HRESULT reduceForLongerSide(int32_t minLongerSide, int32_t* width, int32_t* height);

  // Convenience: the whole decode into a new bitmap. E_INVALIDARG for images of 32768 pixels
  // or more in either direction, E_OUTOFMEMORY when the bitmap cannot be had.
  HRESULT decompress(const uint8_t* data, size_t size, Bitmap24* out);

  // Settings (properties of OrinJPEG).
  bool grayscale() const;
  void setGrayscale(bool on);
  int quality() const { return quality_; }
  void setQuality(int q, bool forceBaseline);
  int dctMethod() const;
  void setDctMethod(int method);
  bool optimizeCoding() const;
  void setOptimizeCoding(bool on);
  bool upsample() const;
  void setUpsample(bool on);
  bool decompressorSmoothing() const;
  void setDecompressorSmoothing(bool on);
  int compressorSmoothing() const;
  void setCompressorSmoothing(int factor);

 private:
  static uint8_t* GrowScratch(void* self, size_t capacity);

  std::unique_ptr<JpegState> s_;
  HRESULT initResult_ = S_OK;
  struct FreeBlock {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeBlock> scratch_;
  size_t scratchCapacity_ = 0;
  int quality_ = 50;
};

}  // namespace orin::imaging
