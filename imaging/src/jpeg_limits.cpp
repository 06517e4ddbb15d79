#include "jpeg_limits.h"

#include <cstddef>
#include <jerror.h>

namespace orin::imaging {


void JpegDecodeLimits::install(jpeg_decompress_struct& d) {
  pub_.progress_monitor = &JpegDecodeLimits::Monitor;
  exceeded_ = false;
  d.progress = &pub_;
  d.mem->max_memory_to_use = kMaxJpegWorkingMemory;
}

void JpegDecodeLimits::Monitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= JpegScanLimit(d->image_width, d->image_height)) return;
  // The monitor is the first member, so its address is the object's.
  auto* self = reinterpret_cast<JpegDecodeLimits*>(cinfo->progress);
  self->exceeded_ = true;
  ERREXIT(cinfo, JERR_NOTIMPL);  // the error manager unwinds the decode
}

}  // namespace orin::imaging
