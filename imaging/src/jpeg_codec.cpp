#include "jpeg_codec.h"

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include "jpeg_limits.h"
#include "orin/errorinfo.h"

namespace orin::imaging {
namespace {

struct CodecError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the library's text of the last fatal error
};

void OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];  // 200 bytes; formatted and dropped
  (*cinfo->err->format_message)(cinfo, text);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<CodecError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Runs f with the error manager's jump target set to this frame. f must keep only trivially
// destructible locals: a fatal error leaves it without unwinding. False after a fatal error,
// whose text is left as the thread's error information for the E_FAIL the caller answers.
template <class F>
bool Guarded(CodecError& e, F&& f) {
  if (setjmp(e.jump)) {
    ReportError(E_FAIL, u"OrinJPEG", std::string("libjpeg: ") + e.message);
    return false;
  }
  f();
  return true;
}

// Memory destination: writes into [start, start + size); when that is full it grows through
// the owner's callback, or without one the overflow is a fatal error.
struct MemoryDestination {
  jpeg_destination_mgr pub;
  uint8_t* start;
  size_t size;
  size_t* written;
  JpegCodec::GrowFn grow;
  void* growContext;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->start + *d->written;
  d->pub.free_in_buffer = d->size - *d->written;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (!d->grow) ERREXIT(cinfo, JERR_BUFFER_SIZE);  // "Buffer passed to JPEG library is too small"
  // The whole buffer is written when the library asks for more room.
  const size_t used = d->size;
  const size_t next = used < 4096 ? 8192 : used * 2;
  uint8_t* start = d->grow(d->growContext, next);
  if (!start) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  d->start = start;
  d->size = next;
  d->pub.next_output_byte = start + used;
  d->pub.free_in_buffer = next - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  *d->written = d->size - d->pub.free_in_buffer;
}

// Memory source: offers all the data at once; past its end, a warning and an end-of-image
// marker, so cut-short data decodes as far as it goes.
struct MemorySource {
  jpeg_source_mgr pub;
  const uint8_t* start;
  size_t size;
  size_t consumed;
  bool ranOut;  // the end-of-image marker had to be made up
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};


void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<MemorySource*>(cinfo->src);
  if (s->consumed < s->size) {
    s->pub.next_input_byte = s->start + s->consumed;
    s->pub.bytes_in_buffer = s->size - s->consumed;
    s->consumed = s->size;
  } else {
    WARNMS(cinfo, JWRN_JPEG_EOF);  // "Premature end of JPEG file"
    s->ranOut = true;
    s->pub.next_input_byte = kEndOfImage;
    s->pub.bytes_in_buffer = 2;
  }
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  auto* s = reinterpret_cast<MemorySource*>(cinfo->src);
  while (static_cast<size_t>(n) > s->pub.bytes_in_buffer) {
    n -= static_cast<long>(s->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  s->pub.next_input_byte += n;
  s->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

}  // namespace

struct JpegState {
  jpeg_compress_struct c{};
  jpeg_decompress_struct d{};
  CodecError ce{}, de{};
  MemoryDestination dest{};
  MemorySource src{};
  bool cCreated = false, dCreated = false;
  bool grayscale = false;
  // Decoder choices made through the properties, applied again after each header (reading a
  // header resets the library's decompression parameters); -1 = not chosen.
  int dct = -1, upsample = -1, smoothing = -1;
  JpegDecodeLimits limits;  // scans read and working memory, per decode
};

JpegCodec::JpegCodec() : s_(new (std::nothrow) JpegState()) {
  if (!s_) {
    initResult_ = E_OUTOFMEMORY;
    return;
  }
  JpegState& s = *s_;
  s.c.err = jpeg_std_error(&s.ce.pub);
  s.ce.pub.error_exit = ErrorExit;
  s.ce.pub.output_message = OutputMessage;
  s.d.err = jpeg_std_error(&s.de.pub);
  s.de.pub.error_exit = ErrorExit;
  s.de.pub.output_message = OutputMessage;
  bool ok = Guarded(s.ce, [&] {
    jpeg_create_compress(&s.c);
    s.cCreated = true;
    s.c.input_components = 3;
    s.c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.c);
    jpeg_set_quality(&s.c, 50, FALSE);
  });
  ok = ok && Guarded(s.de, [&] {
    jpeg_create_decompress(&s.d);
    s.dCreated = true;
  });
  if (!ok) initResult_ = E_OUTOFMEMORY;
}

JpegCodec::~JpegCodec() {
  if (!s_) return;
  if (s_->cCreated) jpeg_destroy_compress(&s_->c);
  if (s_->dCreated) jpeg_destroy_decompress(&s_->d);
}

HRESULT JpegCodec::compress(const CompressSource& src, uint8_t* dest, size_t capacity, size_t* written, GrowFn grow,
                            void* growContext) {
  *written = 0;
  if (FAILED(initResult_)) return initResult_;
  // An empty picture has no rows to code (and no row size to compute).
  if (src.width < 1 || src.height < 1 || !src.bits) return E_INVALIDARG;
  JpegState& s = *s_;
  jpeg_compress_struct& c = s.c;
  const bool gray = s.grayscale;
  std::unique_ptr<uint8_t[]> grayRow;
  if (gray) {
    grayRow.reset(new (std::nothrow) uint8_t[static_cast<size_t>(src.width)]);
    if (!grayRow) return E_OUTOFMEMORY;
  }
  s.dest.pub.init_destination = InitDestination;
  s.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  s.dest.pub.term_destination = TermDestination;
  s.dest.start = dest;
  s.dest.size = capacity;
  s.dest.written = written;
  s.dest.grow = grow;
  s.dest.growContext = growContext;
  c.dest = &s.dest.pub;
  c.image_width = static_cast<JDIMENSION>(src.width);
  c.image_height = static_cast<JDIMENSION>(src.height);
  // Colour rows go in as they lie: blue-green-red, read top row first.
  if (!gray) c.in_color_space = JCS_EXT_BGR;
  uint8_t* grayBuf = grayRow.get();
  bool ok = Guarded(s.ce, [&] {
    jpeg_start_compress(&c, TRUE);
    JSAMPROW rows[16];
    while (c.next_scanline < c.image_height) {
      JDIMENSION n = 0;
      if (gray) {
        const uint8_t* p = src.bits + static_cast<size_t>(src.height - 1 - c.next_scanline) * src.stride;
        for (int32_t x = 0; x < src.width; ++x, p += 3) grayBuf[x] = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
        rows[0] = grayBuf;
        n = 1;
      } else {
        for (; n < 16 && c.next_scanline + n < c.image_height; ++n)
          rows[n] = const_cast<uint8_t*>(src.bits) +
                    static_cast<size_t>(src.height - 1 - (c.next_scanline + n)) * src.stride;
      }
      jpeg_write_scanlines(&c, rows, n);
    }
    jpeg_finish_compress(&c);
  });
  if (!gray) c.in_color_space = JCS_RGB;
  if (!ok) {
    jpeg_abort_compress(&c);
    *written = 0;
    return E_FAIL;
  }
  return S_OK;
}

uint8_t* JpegCodec::GrowScratch(void* self, size_t capacity) {
  auto* codec = static_cast<JpegCodec*>(self);
  if (capacity <= codec->scratchCapacity_) return codec->scratch_.get();
  auto* p = static_cast<uint8_t*>(std::realloc(codec->scratch_.get(), capacity));
  if (!p) return nullptr;
  codec->scratch_.release();
  codec->scratch_.reset(p);
  codec->scratchCapacity_ = capacity;
  return p;
}

HRESULT JpegCodec::compressToScratch(const CompressSource& src, size_t startCapacity, const uint8_t** data,
                                     size_t* written) {
  *data = nullptr;
  *written = 0;
  uint8_t* dest = GrowScratch(this, std::max<size_t>(startCapacity, 1));
  if (!dest) return E_OUTOFMEMORY;
  HRESULT hr = compress(src, dest, scratchCapacity_, written, &GrowScratch, this);
  if (SUCCEEDED(hr)) *data = scratch_.get();
  return hr;
}

HRESULT JpegCodec::readHeader(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (FAILED(initResult_)) return initResult_;
  JpegState& s = *s_;
  jpeg_decompress_struct& d = s.d;
  s.src.pub.init_source = InitSource;
  s.src.pub.fill_input_buffer = FillInputBuffer;
  s.src.pub.skip_input_data = SkipInputData;
  s.src.pub.resync_to_restart = jpeg_resync_to_restart;
  s.src.pub.term_source = TermSource;
  s.src.pub.next_input_byte = nullptr;
  s.src.pub.bytes_in_buffer = 0;
  s.src.start = data;
  s.src.size = data ? size : 0;
  s.src.consumed = 0;
  s.src.ranOut = false;
  d.src = &s.src.pub;
  s.limits.install(d);
  bool ok = Guarded(s.de, [&] { jpeg_read_header(&d, TRUE); });
  if (!ok) {
    jpeg_abort_decompress(&d);
    return E_FAIL;
  }
  // A frame that claims far more pixels than its data can describe is damaged or hostile, and
  // is refused before its pixels are allocated.
  if (!JpegClaimPlausible(d.image_width, d.image_height, size)) {
    jpeg_abort_decompress(&d);
    return ReportError(E_FAIL, u"OrinJPEG",
                       "the JPEG header claims " + std::to_string(d.image_width) + " x " +
                           std::to_string(d.image_height) + " pixels, more than its " + std::to_string(size) +
                           " bytes can describe");
  }
  *width = static_cast<int32_t>(d.image_width);
  *height = static_cast<int32_t>(d.image_height);
  return S_OK;
}

int JpegCodec::decodeWarnings() const {
  // Reset by the library when it starts reading a header.
  return s_ ? static_cast<int>(s_->de.pub.num_warnings) : 0;
}

void JpegCodec::abortDecompress() {
  if (s_ && s_->dCreated) jpeg_abort_decompress(&s_->d);
}

namespace {
// A side of the image as the decoder's scale gives it (the whole side unless reduced).
JDIMENSION ScaledSize(const jpeg_decompress_struct& d, JDIMENSION side) {
  if (d.scale_num == 0 || d.scale_denom == 0 || d.scale_num >= d.scale_denom) return side;
  return static_cast<JDIMENSION>((uint64_t{side} * d.scale_num + d.scale_denom - 1) / d.scale_denom);
}
// Whether the scans read so far hold every component's DC coefficients to within their last
// bit. libjpeg's progressive script sends the DC values without their lowest bit first and
// that bit only after most of the AC data; a DC value short of it is at most one quantisation
// step low, an eighth of a step in each pixel of its 8 x 8 block (under one grey level at the
// DC steps of photographs), so the decode stops there.
bool DcKnown(const jpeg_decompress_struct& d) {
  if (!d.coef_bits) return false;
  for (int c = 0; c < d.num_components; ++c) {
    const int bits = d.coef_bits[c][0];  // the DC's missing low bits; -1 while none has come
    if (bits < 0 || bits > 1) return false;
  }
  return true;
}
}  // namespace

HRESULT JpegCodec::reduceForLongerSide(int32_t minLongerSide, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (FAILED(initResult_)) return initResult_;
  jpeg_decompress_struct& d = s_->d;
  if (d.image_width == 0 || d.image_height == 0) return E_UNEXPECTED;
  const uint64_t longer = std::max(d.image_width, d.image_height);
  unsigned denom = 8;
  while (denom > 1 && (longer + denom - 1) / denom < static_cast<uint64_t>(std::max(minLongerSide, 1))) denom /= 2;
  d.scale_num = 1;
  d.scale_denom = denom;
  *width = static_cast<int32_t>(ScaledSize(d, d.image_width));
  *height = static_cast<int32_t>(ScaledSize(d, d.image_height));
  return S_OK;
}

HRESULT JpegCodec::decompressInto(Bitmap24& bmp) {
  JpegState& s = *s_;
  jpeg_decompress_struct& d = s.d;
  const int32_t W = bmp.width(), H = bmp.height();
  if (bmp.empty() || static_cast<JDIMENSION>(W) != ScaledSize(d, d.image_width) ||
      static_cast<JDIMENSION>(H) != ScaledSize(d, d.image_height)) {
    abortDecompress();
    return E_INVALIDARG;
  }
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    d.out_color_space = JCS_CMYK;  // converted to colour below
  } else if (d.num_components == 1 || (s.grayscale && d.num_components == 3)) {
    d.out_color_space = JCS_GRAYSCALE;
  } else if (d.num_components == 3) {
    d.out_color_space = JCS_EXT_BGR;
  } else {
    // Two components, or an unknown colour space: nothing a picture can show.
    const int components = d.num_components;
    abortDecompress();
    return ReportError(E_FAIL, u"OrinJPEG",
                       "a JPEG of " + std::to_string(components) + " colour components cannot be shown");
  }
  if (s.dct >= 0) d.dct_method = static_cast<J_DCT_METHOD>(s.dct);
  if (s.upsample >= 0) d.do_fancy_upsampling = s.upsample ? TRUE : FALSE;
  if (s.smoothing >= 0) d.do_block_smoothing = s.smoothing ? TRUE : FALSE;

  std::unique_ptr<uint8_t[]> cmykRow;
  if (cmyk) {
    cmykRow.reset(new (std::nothrow) uint8_t[static_cast<size_t>(W) * 4]);
    if (!cmykRow) {
      abortDecompress();
      return E_OUTOFMEMORY;
    }
  }
  const bool adobe = d.saw_Adobe_marker;
  uint8_t* cmykBuf = cmykRow.get();
  bool shapeOk = true, cutShort = false;
  MemorySource& src = s.src;
  // A progressive photo decoded at an eighth needs only the DC coefficient of each block (the
  // 1 x 1 inverse transform reads nothing else), and its DC scans come first: the scans after
  // them, most of the file, are not decoded. See DcKnown for where it stops.
  const bool dcOnly = d.progressive_mode && d.scale_num * 8 == d.scale_denom;
  d.buffered_image = dcOnly ? TRUE : FALSE;
  bool ok = Guarded(s.de, [&] {
    jpeg_start_decompress(&d);
    if (dcOnly) {
      for (;;) {
        const int got = jpeg_consume_input(&d);
        if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED) break;
        if (got == JPEG_SCAN_COMPLETED && DcKnown(d)) break;
      }
      jpeg_start_output(&d, d.input_scan_number);
    }
    const int comps = d.out_color_space == JCS_CMYK ? 4 : d.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    if (d.output_width != static_cast<JDIMENSION>(W) || d.output_height != static_cast<JDIMENSION>(H) ||
        d.output_components != comps) {
      shapeOk = false;  // never write rows of another shape into the picture
      return;
    }
    // Data cut short (or a frame larger than its scan): in a single-scan image every block
    // after the end of the data is empty, so a few
    // block rows further on the output settles into one repeated row. From there the rest is
    // copied instead of decoded, which keeps a tiny file that claims a huge size cheap.
    const bool singleScan = !jpeg_has_multiple_scans(&d);
    const JDIMENSION settle = 4 * DCTSIZE * static_cast<JDIMENSION>(d.max_v_samp_factor);
    JDIMENSION ranOutAt = 0;
    bool ranOut = false;
    JSAMPROW rows[16];
    while (d.output_scanline < d.output_height) {
      // The scan's data is over when the source had to make up the end, or when the decoder
      // met a marker other than a restart marker inside the scan.
      const int marker = d.unread_marker;
      const bool dataOver = src.ranOut || (marker != 0 && !(marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7));
      if (singleScan && dataOver) {
        if (!ranOut) {
          ranOut = true;
          ranOutAt = d.output_scanline;
        } else if (d.output_scanline >= ranOutAt + settle && d.output_scanline >= 2) {
          const int32_t last = H - static_cast<int32_t>(d.output_scanline);  // storage row just written
          const uint8_t* r = bmp.row(last);
          const size_t n = static_cast<size_t>(3) * W;
          bool flat = std::memcmp(r, bmp.row(last + 1), n) == 0;
          for (size_t i = 3; flat && i < n; i += 3) flat = std::memcmp(r, r + i, 3) == 0;
          if (flat) {
            for (int32_t row = last - 1; row >= 0; --row) std::memcpy(bmp.row(row), r, n);
            cutShort = true;
            return;
          }
        }
      }
      // Scanlines come top-down; the picture's top row is its last storage row.
      JDIMENSION first = d.output_scanline, n = 0;
      if (comps == 4) {
        rows[0] = cmykBuf;
        n = 1;
      } else {
        for (; n < 16 && first + n < d.output_height; ++n) rows[n] = bmp.row(H - 1 - static_cast<int32_t>(first + n));
      }
      JDIMENSION got = jpeg_read_scanlines(&d, rows, n);
      for (JDIMENSION k = 0; k < got; ++k) {
        uint8_t* row = bmp.row(H - 1 - static_cast<int32_t>(first + k));
        if (comps == 1) {
          for (int32_t x = W - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
        } else if (comps == 4) {
          const uint8_t* p = cmykBuf;
          for (int32_t x = 0; x < W; ++x, p += 4) {
            // Adobe writers store the inks inverted.
            unsigned C = p[0], M = p[1], Y = p[2], K = p[3];
            if (!adobe) C = 255 - C, M = 255 - M, Y = 255 - Y, K = 255 - K;
            row[3 * x] = static_cast<uint8_t>(Y * K / 255);
            row[3 * x + 1] = static_cast<uint8_t>(M * K / 255);
            row[3 * x + 2] = static_cast<uint8_t>(C * K / 255);
          }
        }
      }
    }
    if (dcOnly) {
      // The scans not read stay unread: the decode ends here.
      jpeg_finish_output(&d);
      cutShort = true;
      return;
    }
    jpeg_finish_decompress(&d);
  });
  d.buffered_image = FALSE;
  if (ok && cutShort) abortDecompress();
  if (!ok || !shapeOk) {
    abortDecompress();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT JpegCodec::decompress(const uint8_t* data, size_t size, Bitmap24* out) {
  int32_t w = 0, h = 0;
  HRESULT hr = readHeader(data, size, &w, &h);
  if (FAILED(hr)) return hr;
  if (w > 0x7FFF || h > 0x7FFF || w < 1 || h < 1) {
    abortDecompress();
    return E_INVALIDARG;
  }
  Bitmap24 bmp;
  hr = Bitmap24::Create(w, h, &bmp);
  if (FAILED(hr)) {
    abortDecompress();
    return hr;
  }
  hr = decompressInto(bmp);
  if (FAILED(hr)) return hr;
  *out = std::move(bmp);
  return S_OK;
}

bool JpegCodec::grayscale() const { return s_ && s_->grayscale; }

void JpegCodec::setGrayscale(bool on) {
  if (!s_ || !s_->cCreated) return;
  JpegState& s = *s_;
  s.grayscale = on;
  s.c.input_components = on ? 1 : 3;
  s.c.in_color_space = on ? JCS_GRAYSCALE : JCS_RGB;
  s.d.out_color_space = on ? JCS_GRAYSCALE : JCS_RGB;
  Guarded(s.ce, [&] { jpeg_default_colorspace(&s.c); });
}

void JpegCodec::setQuality(int q, bool forceBaseline) {
  quality_ = q;
  if (!s_ || !s_->cCreated) return;
  Guarded(s_->ce, [&] { jpeg_set_quality(&s_->c, q, forceBaseline ? TRUE : FALSE); });
}

int JpegCodec::dctMethod() const { return s_ && s_->cCreated ? static_cast<int>(s_->c.dct_method) : 0; }

void JpegCodec::setDctMethod(int method) {
  if (!s_ || method < 0 || method > 2) return;
  s_->c.dct_method = static_cast<J_DCT_METHOD>(method);
  s_->d.dct_method = static_cast<J_DCT_METHOD>(method);
  s_->dct = method;
}

bool JpegCodec::optimizeCoding() const { return s_ && s_->c.optimize_coding; }
void JpegCodec::setOptimizeCoding(bool on) {
  if (s_) s_->c.optimize_coding = on ? TRUE : FALSE;
}
bool JpegCodec::upsample() const { return s_ && s_->d.do_fancy_upsampling; }
void JpegCodec::setUpsample(bool on) {
  if (!s_) return;
  s_->d.do_fancy_upsampling = on ? TRUE : FALSE;
  s_->upsample = on;
}
bool JpegCodec::decompressorSmoothing() const { return s_ && s_->d.do_block_smoothing; }
void JpegCodec::setDecompressorSmoothing(bool on) {
  if (!s_) return;
  s_->d.do_block_smoothing = on ? TRUE : FALSE;
  s_->smoothing = on;
}
int JpegCodec::compressorSmoothing() const { return s_ ? s_->c.smoothing_factor : 0; }
void JpegCodec::setCompressorSmoothing(int factor) {
  if (s_) s_->c.smoothing_factor = factor;
}

}  // namespace orin::imaging
