#pragma once
// What the import learns from a photo's bytes while it has them in memory anyway: a hash of
// the whole file (the same photo under another name or in another folder is found by it), and
// whether the JPEG data stops before its end (a file cut short by a full card or an aborted copy;
// the decoder makes up the missing rest as grey).
#include <QString>
#include <cstddef>

namespace fotheron {

// 32 hex digits: a 128-bit non-cryptographic hash of the bytes (XXH3), fast enough to cost the
// import next to nothing. It finds copies, it does not defend against forgeries.
QString ContentHash(const unsigned char* data, size_t size);

// True when JPEG bytes lack their end-of-image marker after the last scan: the file was cut
// short. Bytes some cameras append after the marker do not count.
bool JpegCutShort(const unsigned char* data, size_t size);

}  // namespace fotheron
