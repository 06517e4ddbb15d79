/*
 * Reads a photo's EXIF orientation, from a file or from bytes in memory, through the shared EXIF
 * block reader, and turns an orin picture upright in place. OrientPicture copies the whole storage
 * first, sets the swapped size for orientations 5 to 8, and then writes each upright pixel from
 * its place in that copy.
 */
#include "photofile/orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "base/orintext.h"
#include "orin/orincore.h"
#include "photofile/exifblock.h"

namespace fotheron {

namespace {

// A null block, a missing entry, one that is not a SHORT, or a value outside 1 to 8 all give 1,
// upright. The value is read in the byte order that the block records.
int OrientationOf(const ExifBlock& data) {
  if (!data) return 1;
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2 && e->data) {
    const int v = exif_get_short(e->data, exif_data_get_byte_order(data.get()));
    if (v >= 1 && v <= 8) return v;
  }
  return 1;
}

}  // namespace

int ExifOrientation(const QString& photoPath) { return OrientationOf(ReadExifBlock(photoPath)); }

int ExifOrientationOfBytes(const unsigned char* data, size_t size) {
  return OrientationOf(ReadExifBlockOfBytes(data, size));
}

// Works on the picture's storage through its byte view: bottom-up rows of blue-green-red pixels.
bool OrientPicture(orin::IOrinPicture* pic, int orientation, QString* error) {
  if (orientation < 2 || orientation > 8) return true;
  int16_t w16 = 0, h16 = 0;
  pic->get_WidthPixels(&w16);
  pic->get_HeightPixels(&h16);
  const int w = w16, h = h16;
  // A picture with no pixels has nothing to turn, so this counts as success.
  if (w < 1 || h < 1) return true;
  orin::ComPtr<orin::IOrinBuffer> view;
  orin::HRESULT hr = pic->QueryInterface(orin::IID_IOrinBuffer, view.putVoid());
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the picture has no byte view (%1)").arg(HResultText(hr));
    return false;
  }
  // A row holds 3 bytes per pixel, padded to a multiple of 4: width 5 gives 15 bytes, rounded up
  // to 16.
  auto stride = [](int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; };
  // The loop below overwrites the same storage it reads from, so the source pixels come from this
  // copy.
  std::vector<uint8_t> src(stride(w) * static_cast<size_t>(h));
  uint8_t* p = nullptr;
  view->_LockPointer();
  hr = view->get__Pointer(&p);
  if (orin::SUCCEEDED(hr) && p) std::memcpy(src.data(), p, src.size());
  view->_UnlockPointer();
  if (orin::FAILED(hr) || !p) {
    *error = QStringLiteral("the picture's storage cannot be read (%1)").arg(HResultText(hr));
    return false;
  }
  const bool turned = orientation >= 5;
  const int ow = turned ? h : w, oh = turned ? w : h;
  // Orientations 5 to 8 swap the sides, so the new size is set before any pixels are written. The
  // pointer is then fetched again rather than reused.
  if (turned) {
    hr = pic->put_WidthPixels(static_cast<int16_t>(ow));
    if (orin::SUCCEEDED(hr)) hr = pic->put_HeightPixels(static_cast<int16_t>(oh));
    if (orin::FAILED(hr)) {
      *error = QStringLiteral("the picture cannot be turned (%1)").arg(HResultText(hr));
      return false;
    }
  }
  view->_LockPointer();
  hr = view->get__Pointer(&p);
  if (orin::SUCCEEDED(hr) && p) {
    const size_t ss = stride(w), os = stride(ow);
    for (int y = 0; y < oh; ++y) {
      uint8_t* out = p + static_cast<size_t>(oh - 1 - y) * os;  // top-down row y
      for (int x = 0; x < ow; ++x) {
        int sx = x, sy = y;  // the source pixel, top-down
        // Each case finds the stored pixel for upright (x, y). For orientation 6 and a 4 x 3
        // photo, upright (0, 0) takes stored (0, 2), the bottom-left pixel: a quarter turn
        // clockwise.
        switch (orientation) {
          case 2: sx = w - 1 - x; break;
          case 3: sx = w - 1 - x, sy = h - 1 - y; break;
          case 4: sy = h - 1 - y; break;
          case 5: sx = y, sy = x; break;
          case 6: sx = y, sy = h - 1 - x; break;
          case 7: sx = w - 1 - y, sy = h - 1 - x; break;
          case 8: sx = w - 1 - y, sy = x; break;
        }
        // The source is bottom-up as well, so the stored row is h - 1 - sy, just as the target row
        // is oh - 1 - y.
        std::memcpy(out + 3 * static_cast<size_t>(x), src.data() + static_cast<size_t>(h - 1 - sy) * ss + 3 * static_cast<size_t>(sx), 3);
      }
    }
  }
  view->_UnlockPointer();
  if (orin::FAILED(hr) || !p) {
    *error = QStringLiteral("the picture's storage cannot be written (%1)").arg(HResultText(hr));
    return false;
  }
  return true;
}

}  // namespace fotheron
