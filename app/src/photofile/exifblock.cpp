#include "photofile/exifblock.h"

#include <libexif/exif-loader.h>

#include <QFile>
#include <algorithm>

namespace fotheron {

namespace {

// The EXIF block sits at the start of the file; a file without one is not looked at further.
constexpr size_t kExifChunk = 16384, kExifMost = 256 * 1024;

// Feeds chunks from next() to libexif until it has the EXIF block.
template <class Next>
ExifBlock ExifFrom(Next next) {
  ExifLoader* loader = exif_loader_new();
  if (!loader) return nullptr;
  for (size_t total = 0; total < kExifMost;) {
    const unsigned char* chunk = nullptr;
    const size_t got = next(&chunk);
    if (got == 0) break;
    total += got;
    if (!exif_loader_write(loader, const_cast<unsigned char*>(chunk), static_cast<unsigned int>(got))) break;
  }
  ExifBlock data(exif_loader_get_data(loader));
  exif_loader_unref(loader);
  return data;
}

}  // namespace

ExifBlock ReadExifBlock(const QString& photoPath) {
  QFile f(photoPath);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  unsigned char buf[kExifChunk];
  return ExifFrom([&](const unsigned char** chunk) -> size_t {
    const qint64 got = f.read(reinterpret_cast<char*>(buf), sizeof buf);
    *chunk = buf;
    return got > 0 ? static_cast<size_t>(got) : 0;
  });
}

ExifBlock ReadExifBlockOfBytes(const unsigned char* data, size_t size) {
  size_t at = 0;
  return ExifFrom([&](const unsigned char** chunk) -> size_t {
    const size_t n = std::min(kExifChunk, size - at);
    *chunk = data + at;
    at += n;
    return n;
  });
}

}  // namespace fotheron
