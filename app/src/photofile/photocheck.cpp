#include "photofile/photocheck.h"

#include <xxhash.h>

namespace fotheron {

QString ContentHash(const unsigned char* data, size_t size) {
  const XXH128_hash_t h = XXH3_128bits(data, size);
  return QStringLiteral("%1%2").arg(h.high64, 16, 16, QLatin1Char('0')).arg(h.low64, 16, 16, QLatin1Char('0'));
}

bool JpegCutShort(const unsigned char* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;  // not a JPEG: the decoder says so
  // Within entropy-coded data every 0xFF byte is followed by 0x00 or a restart marker, so seen
  // from the end the first marker that is an end of image (0xD9) or a start of scan (0xDA)
  // tells: a scan whose end never came, or an image that ended.
  for (size_t i = size - 1; i >= 3; --i) {
    if (data[i - 1] != 0xFF) continue;
    if (data[i] == 0xD9) return false;
    if (data[i] == 0xDA) return true;
  }
  return true;  // no scan and no end at all
}

}  // namespace fotheron
