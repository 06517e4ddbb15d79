// OrinPicture's files: bitmap files recognised by their content, JPEG files by the name's
// extension (".jpg" or ".jpeg", any case).
#include <cstdlib>
#include <cstring>
#include <memory>
#include "bitmap_file.h"
#include "file_access.h"
#include "jpeg_codec.h"
#include "orin_buffer.h"
#include "orin/errorinfo.h"
#include "orin/replacing_file.h"
#include "orin_picture.h"

namespace orin::imaging {
namespace {

// The largest bitmap file worth reading: 32767 x 32767 pixels of 32 bits and generous headers.
constexpr int64_t kMaxBitmapFile = int64_t{32767} * 32767 * 4 + (int64_t{1} << 20);

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

HRESULT OrinPicture::Load(BSTR fileName) {
  // A failed Load leaves the picture empty.
  HRESULT hr = put_HeightPixels(0);
  if (SUCCEEDED(hr)) hr = put_WidthPixels(0);
  if (FAILED(hr)) return hr;
  if (!fileName) return E_POINTER;
  File f;
  hr = File::OpenRead(fileName, &f);
  if (FAILED(hr)) return hr;
  uint8_t head[14];
  size_t got = 0;
  hr = f.readAt(0, head, sizeof head, &got);
  if (FAILED(hr)) return hr;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') {
    int64_t size = 0;
    hr = f.size(&size);
    if (FAILED(hr)) return hr;
    if (size > kMaxBitmapFile) return E_INVALIDARG;
    std::unique_ptr<uint8_t, FreeDeleter> data(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
    if (!data) return E_OUTOFMEMORY;
    size_t have = 0;
    hr = f.readAt(0, data.get(), static_cast<size_t>(size), &have);
    if (FAILED(hr)) return hr;
    f.close();
    Bitmap24 bmp;
    hr = DecodeBitmapFile(data.get(), have, &bmp);
    if (FAILED(hr)) return hr;
    data.reset();
    return replace(std::move(bmp));
  }
  f.close();
  if (!IsJpegName(fileName))
    return ReportError(E_INVALIDARG, u"OrinPicture",
                       "\"" + FileNameOf(fileName) + "\" is neither a bitmap file nor named .jpg or .jpeg");
  return loadJpegFile(fileName);
}

HRESULT OrinPicture::loadJpegFile(BSTR fileName) {
  ComPtr<OrinBuffer> data;
  HRESULT hr = OrinBuffer::Create(&data);
  if (FAILED(hr)) return hr;
  hr = data->Load(fileName, Var::Missing(), Var::Missing());
  if (FAILED(hr)) return hr;
  JpegCodec codec;
  hr = codec.init();
  if (FAILED(hr)) return hr;
  Bitmap24 bmp;
  data->_LockPointer();
  uint8_t* p = nullptr;
  int32_t n = 0;
  data->get__Pointer(&p);
  data->get_Length(&n);
  hr = codec.decompress(p, static_cast<size_t>(n), &bmp);
  data->_UnlockPointer();
  if (FAILED(hr)) return hr;
  return replace(std::move(bmp));
}

HRESULT OrinPicture::Store(BSTR fileName) {
  if (!fileName) return E_POINTER;
  return IsJpegName(fileName) ? storeJpegFile(fileName) : storeBitmapFile(fileName);
}

namespace {

// Writes the parts as the new version of the file: the old file stays whole until the new one
// is complete and synced, and a failure (a full disk) leaves it as it was, with no temporary
// file behind.
HRESULT ReplaceFileWith(BSTR fileName, std::initializer_list<std::pair<const void*, size_t>> parts) {
  ReplacingFile file;
  int err = file.Open(FileNameOf(fileName));
  for (const auto& [data, size] : parts)
    if (!err) err = file.Write(data, size);
  if (!err) err = file.Commit();
  if (!err) return S_OK;
  const char* why = strerrordesc_np(err);
  return ReportError(HResultFromErrno(err), u"OrinPicture",
                     "cannot write \"" + FileNameOf(fileName) + "\": " + (why ? why : "system error"));
}

}  // namespace

HRESULT OrinPicture::storeBitmapFile(BSTR fileName) {
  std::lock_guard g(state_);
  // Nothing to store: fail without touching an existing file.
  if (bmp_.empty()) return ReportError(E_FAIL, u"OrinPicture", "the picture is empty: there is nothing to store");
  uint8_t headers[kBitmapHeadersSize];
  EncodeBitmapHeaders(width_, height_, headers);
  return ReplaceFileWith(fileName, {{headers, sizeof headers}, {bmp_.bits(), bmp_.size()}});
}

HRESULT OrinPicture::storeJpegFile(BSTR fileName) {
  JpegCodec codec;
  HRESULT hr = codec.init();
  if (FAILED(hr)) return hr;
  const uint8_t* coded = nullptr;  // the codec's own block, ours until the codec goes
  size_t written = 0;
  gate_.lock();
  {
    std::lock_guard g(state_);
    hr = codec.compressToScratch({bmp_.bits(), bmp_.width(), bmp_.height(), bmp_.stride()},
                                 JpegStartCapacity(bmp_.size()), &coded, &written);
  }
  gate_.unlock();
  if (FAILED(hr)) return hr;
  return ReplaceFileWith(fileName, {{coded, written}});
}

}  // namespace orin::imaging
