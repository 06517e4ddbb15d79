#pragma once
// The orientation of a photo: its EXIF orientation value, read with libexif, and the turning of a
// picture upright by it. Called by the thumbnail maker after scaling.
#include <QString>
#include <cstddef>

namespace orin {
struct IOrinPicture;
}

namespace fotheron {

// The EXIF orientation (1 to 8) of a photo file; 1 when the file has none or cannot be read.
int ExifOrientation(const QString& photoPath);
// The same from the file's bytes already in memory (only its start is looked at).
int ExifOrientationOfBytes(const unsigned char* data, size_t size);

// Turns a picture upright: orientation is the EXIF value (2 to 8; 1 is upright already, and
// values out of range leave it as it is). False on failure; error then says why.
bool OrientPicture(orin::IOrinPicture* pic, int orientation, QString* error);

}  // namespace fotheron
