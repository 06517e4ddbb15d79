#pragma once
// A photo's EXIF block, read with libexif from the start of a file or of its bytes in memory.
// Used by the orientation (thumbnails, photo window) and the date taken (photo window).
#include <libexif/exif-data.h>

#include <QString>
#include <cstddef>
#include <memory>

namespace fotheron {

struct ExifDataRelease {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifBlock = std::unique_ptr<ExifData, ExifDataRelease>;

// Null when the file cannot be read or carries no EXIF block.
ExifBlock ReadExifBlock(const QString& photoPath);
ExifBlock ReadExifBlockOfBytes(const unsigned char* data, size_t size);

}  // namespace fotheron
