// OrinPicture's reduced load: a JPEG photo decoded straight to a fraction of its size, for
// callers that make small pictures of big photos and would otherwise decode every pixel only to
// average most of them away. From a file or from the file's bytes in memory.
//
// A picture that loads photo after photo (a thumbnail maker) keeps its decoder and the memory
// the files are read into, so a long run of photos costs no allocation, zeroing or page faults
// per photo beyond the pictures themselves.
#include <cstdlib>
#include <new>
#include "bitmap_file.h"
#include "file_access.h"
#include "jpeg_codec.h"
#include "orin_picture.h"

namespace orin::imaging {

struct OrinPicture::ReducedScratch {
  JpegCodec codec;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;  // the last file read, its memory kept
  size_t capacity = 0;

  // Room for n bytes of file; null when it cannot be had. The old contents are not kept.
  uint8_t* room(size_t n) {
    if (n > capacity) {
      bytes.reset(static_cast<uint8_t*>(std::malloc(n)));
      capacity = bytes ? n : 0;
    }
    return bytes.get();
  }
};

void OrinPicture::ReducedScratchDeleter::operator()(ReducedScratch* s) const { delete s; }

HRESULT OrinPicture::LoadReduced(BSTR fileName, int16_t minLongerSide, int16_t* fullWidth, int16_t* fullHeight) {
  if (!fullWidth || !fullHeight) return E_POINTER;
  *fullWidth = *fullHeight = 0;
  {
    std::lock_guard g(reducedMutex_);
    reducedWarnings_ = 0;  // also for the roads that do not decode here
  }
  // Bitmap files, and names Load does not read as JPEG, take Load's own road.
  auto whole = [&] {
    HRESULT hr = Load(fileName);
    if (SUCCEEDED(hr)) hr = get_WidthPixels(fullWidth);
    if (SUCCEEDED(hr)) hr = get_HeightPixels(fullHeight);
    return hr;
  };
  if (!fileName || !IsJpegName(fileName)) return whole();
  // A failed load leaves the picture empty.
  HRESULT hr = put_HeightPixels(0);
  if (SUCCEEDED(hr)) hr = put_WidthPixels(0);
  if (FAILED(hr)) return hr;
  // The file is read as a buffer's Load reads it (the same checks and failures).
  File f;
  int32_t start = 0, count = 0;
  hr = OpenLoadRange(fileName, Var::Missing(), Var::Missing(), &f, &start, &count);
  if (FAILED(hr)) return hr;
  std::unique_lock g(reducedMutex_);
  if (!reduced_) {
    reduced_.reset(new (std::nothrow) ReducedScratch());
    if (!reduced_) return E_OUTOFMEMORY;
  }
  uint8_t* p = reduced_->room(static_cast<size_t>(count));
  if (!p) return E_OUTOFMEMORY;
  hr = f.readAt(start, p, static_cast<size_t>(count));
  if (FAILED(hr)) return hr;
  f.close();
  if (count >= 2 && p[0] == 'B' && p[1] == 'M') {
    g.unlock();
    return whole();
  }
  return decodeReducedLocked(p, static_cast<size_t>(count), minLongerSide, fullWidth, fullHeight);
}

HRESULT OrinPicture::LoadReducedBytes(const uint8_t* data, int32_t size, int16_t minLongerSide, int16_t* fullWidth,
                                      int16_t* fullHeight) {
  if (!fullWidth || !fullHeight) return E_POINTER;
  *fullWidth = *fullHeight = 0;
  HRESULT hr = put_HeightPixels(0);
  if (SUCCEEDED(hr)) hr = put_WidthPixels(0);
  if (FAILED(hr)) return hr;
  if (!data) return E_POINTER;
  if (size < 1) return E_INVALIDARG;
  std::lock_guard g(reducedMutex_);
  if (!reduced_) {
    reduced_.reset(new (std::nothrow) ReducedScratch());
    if (!reduced_) return E_OUTOFMEMORY;
  }
  return decodeReducedLocked(data, static_cast<size_t>(size), minLongerSide, fullWidth, fullHeight);
}

HRESULT OrinPicture::decodeReducedLocked(const uint8_t* p, size_t n, int16_t minLongerSide, int16_t* fullWidth,
                                         int16_t* fullHeight) {
  Bitmap24 bmp;
  HRESULT hr = S_OK;
  int32_t w = 0, h = 0;
  reducedWarnings_ = 0;
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
    // Bitmap data, even under a JPEG name, loads whole.
    hr = DecodeBitmapFile(p, n, &bmp);
    if (FAILED(hr)) return hr;
    w = bmp.width();
    h = bmp.height();
  } else {
    JpegCodec& codec = reduced_->codec;
    hr = codec.init();
    int32_t rw = 0, rh = 0;
    if (SUCCEEDED(hr)) hr = codec.readHeader(p, n, &w, &h);
    if (SUCCEEDED(hr) && (w < 1 || h < 1 || w > 0x7FFF || h > 0x7FFF)) {
      codec.abortDecompress();
      hr = E_INVALIDARG;  // the sizes Load refuses
    }
    if (SUCCEEDED(hr)) hr = codec.reduceForLongerSide(minLongerSide, &rw, &rh);
    if (SUCCEEDED(hr)) {
      hr = Bitmap24::Create(rw, rh, &bmp);
      if (FAILED(hr)) codec.abortDecompress();
    }
    if (SUCCEEDED(hr)) hr = codec.decompressInto(bmp);
    reducedWarnings_ = codec.decodeWarnings();
    if (FAILED(hr)) return hr;
  }
  hr = replace(std::move(bmp));
  if (FAILED(hr)) return hr;
  *fullWidth = static_cast<int16_t>(w);
  *fullHeight = static_cast<int16_t>(h);
  return S_OK;
}

HRESULT OrinPicture::get_LoadWarnings(int32_t* count) {
  if (!count) return E_POINTER;
  std::lock_guard g(reducedMutex_);
  *count = reducedWarnings_;
  return S_OK;
}

}  // namespace orin::imaging
