/*
 * PhotoFile::open maps the file. For a JPEG it reads the header with libjpeg, takes the EXIF
 * orientation from the mapped bytes and works out the upright size; CMYK JPEGs and other formats
 * are sized by QImageReader instead. decode maps the upright region back to stored pixels, has
 * decodeJpeg decode only those rows and columns at a reduced scale, then maps the covered part
 * back and turns the picture with TurnUpright. Every decode reads the state that open sets.
 */
#include "photofile/photodecoder.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>
#include "photofile/orientation.h"

extern "C" {
#include <jpeglib.h>
}

namespace fotheron {

namespace {

// libjpeg reports a fault by calling error_exit, which must not return: it jumps back to the
// guarded step below. Steps hold no objects that need destroying, so the jump leaks nothing.
struct JpegError {
  // This must stay the first member: ErrorExit casts libjpeg's error manager pointer back to the
  // whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Keeps the fault's text in message, for error_, and then jumps back to the setjmp in guarded.
void ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings (a corrupt entropy segment, for instance) are not failures: the picture decoded so
// far is shown, as other viewers do.
void QuietOutput(j_common_ptr) {}

struct Decompressor {
  jpeg_decompress_struct d{};
  JpegError err{};
  volatile bool created = false;  // read after a jump back
  Decompressor() {
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = QuietOutput;
    err.message[0] = 0;
  }
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&d);
  }
  template <typename F>
  bool guarded(F&& step) {
    // setjmp returns 0 on the way in and nonzero when ErrorExit jumps back, which makes the step's
    // result false.
    if (setjmp(err.jump)) return false;
    step();
    return true;
  }
  QString message() const { return QString::fromLatin1(err.message); }
};

// The stored photo's pixels (x, y) of a width x height photo land at these upright ones.
QTransform StoredToUpright(int orientation, double w, double h) {
  // QTransform(m11, m12, m21, m22, dx, dy) maps (x, y) to (m11 x + m21 y + dx, m12 x + m22 y +
  // dy). For orientation 6 and a 4 x 3 photo, stored (0, 0) lands at (3, 0) and (4, 3) lands at
  // (0, 4).
  switch (orientation) {
    case 2: return QTransform(-1, 0, 0, 1, w, 0);
    case 3: return QTransform(-1, 0, 0, -1, w, h);
    case 4: return QTransform(1, 0, 0, -1, 0, h);
    case 5: return QTransform(0, 1, 1, 0, 0, 0);
    case 6: return QTransform(0, 1, -1, 0, h, 0);
    case 7: return QTransform(0, -1, -1, 0, h, w);
    case 8: return QTransform(0, -1, 1, 0, 0, w);
    default: return QTransform();
  }
}

QImage TurnUpright(QImage img, int orientation) {
  const QTransform quarter = QTransform().rotate(90);
  // Each case matches StoredToUpright's case of the same number, so the picture and its covered
  // rectangle turn alike. With Qt's downward y, a 90-degree rotation is clockwise.
  switch (orientation) {
    case 2: return img.mirrored(true, false);
    case 3: return img.mirrored(true, true);
    case 4: return img.mirrored(false, true);
    case 5: return img.transformed(quarter).mirrored(true, false);
    case 6: return img.transformed(quarter);
    case 7: return img.transformed(quarter).mirrored(false, true);
    case 8: return img.transformed(QTransform().rotate(270));
    default: return img;
  }
}

bool Transposes(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace

PhotoFile::PhotoFile() = default;

PhotoFile::~PhotoFile() { delete file_; }

bool PhotoFile::open(const QString& path) {
  // Every field is reset first, so a failed open leaves isOpen false and keeps nothing from the
  // previous file.
  delete file_;
  file_ = nullptr;
  data_ = nullptr;
  length_ = 0;
  size_ = stored_ = QSize();
  orientation_ = 1;
  jpeg_ = false;
  error_.clear();
  path_ = path;
  if (path.isEmpty()) {
    error_ = QStringLiteral("no file");
    return false;
  }
  file_ = new QFile(path);
  if (!file_->open(QIODevice::ReadOnly)) {
    error_ = file_->errorString();
    return false;
  }
  length_ = static_cast<size_t>(std::max<qint64>(0, file_->size()));
  // Fewer than 3 bytes cannot hold the start checked next. A failed map leaves data_ null, and the
  // file then goes to Qt's readers.
  if (length_ >= 3) data_ = file_->map(0, file_->size());
  // A JPEG starts with its SOI marker; anything else is left to Qt's readers.
  if (data_ && data_[0] == 0xFF && data_[1] == 0xD8 && data_[2] == 0xFF) {
    Decompressor j;
    int w = 0, h = 0;
    bool convertible = true;
    const bool ok = j.guarded([&] {
      jpeg_create_decompress(&j.d);
      j.created = true;
      jpeg_mem_src(&j.d, data_, static_cast<unsigned long>(length_));
      jpeg_read_header(&j.d, TRUE);
      w = static_cast<int>(j.d.image_width);
      h = static_cast<int>(j.d.image_height);
      // CMYK photos need Qt's reader, which turns them into RGB.
      convertible = j.d.jpeg_color_space != JCS_CMYK && j.d.jpeg_color_space != JCS_YCCK;
    });
    if (!ok) {
      error_ = j.message();
      return false;
    }
    if (w < 1 || h < 1) {
      error_ = QStringLiteral("empty picture");
      return false;
    }
    // A CMYK or YCCK JPEG keeps jpeg_ false and falls through to QImageReader below.
    jpeg_ = convertible;
    stored_ = QSize(w, h);
    orientation_ = ExifOrientationOfBytes(data_, length_);
    if (orientation_ < 1 || orientation_ > 8) orientation_ = 1;
    size_ = Transposes(orientation_) ? stored_.transposed() : stored_;
    if (jpeg_) return true;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QSize s = reader.size();
  if (!reader.canRead() || !s.isValid()) {
    error_ = reader.errorString();
    // Clears any size set by the JPEG branch, so isOpen is false after this failure.
    size_ = QSize();
    return false;
  }
  // reader.size() is the stored size. The reader will apply the transform, so a quarter turn swaps
  // the sides here too.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) s.transpose();
  size_ = s;
  return true;
}

double PhotoFile::decodeScale(double scale) const {
  if (!jpeg_) return 1;
  // Example: scale 0.3 gives ceil(2.4) = 3, so 3/8. The tiny subtraction keeps a product that
  // lands a hair above a whole eighth from rounding up a step.
  return std::clamp(std::ceil(scale * 8 - 1e-9), 1.0, 8.0) / 8;
}

QImage PhotoFile::decodeFitted(QSize box, QRectF* covered, const std::atomic<bool>* cancel) {
  if (!isOpen()) return QImage();
  double s = 1;
  // A box with a zero side decodes at scale 1. A 1920 x 1080 box and a 6000 x 4000 photo give
  // min(1, 0.32, 0.27) = 0.27, which decodes at 3/8.
  if (box.width() > 0 && box.height() > 0)
    s = std::min({1.0, double(box.width()) / size_.width(), double(box.height()) / size_.height()});
  return decode(QRect(), s, covered, cancel);
}

QImage PhotoFile::decode(QRect region, double scale, QRectF* covered, const std::atomic<bool>* cancel) {
  *covered = QRectF();
  if (!isOpen()) return QImage();
  const QRect whole(QPoint(0, 0), size_);
  region = region.isEmpty() ? whole : region.intersected(whole);
  if (region.isEmpty()) return QImage();
  if (!jpeg_) return decodeOther(region, covered);
  const QTransform toUpright = StoredToUpright(orientation_, stored_.width(), stored_.height());
  // The upright region is taken back to stored pixels, widened to whole pixels and clipped to the
  // stored photo.
  const QRect storedRegion = toUpright.inverted().mapRect(QRectF(region)).toAlignedRect() &
                             QRect(QPoint(0, 0), stored_);
  QRectF storedCovered;
  QImage img = decodeJpeg(storedRegion, static_cast<int>(decodeScale(scale) * 8), &storedCovered, cancel);
  if (img.isNull()) return img;
  *covered = toUpright.mapRect(storedCovered);
  return TurnUpright(std::move(img), orientation_);
}

QImage PhotoFile::decodeJpeg(QRect r, int eighths, QRectF* storedCovered, const std::atomic<bool>* cancel) {
  Decompressor j;
  JDIMENSION outW = 0, outH = 0, x0 = 0, cw = 0, y0 = 0, y1 = 0;
  const double W = stored_.width(), H = stored_.height();
  bool ok = j.guarded([&] {
    jpeg_create_decompress(&j.d);
    j.created = true;
    jpeg_mem_src(&j.d, data_, static_cast<unsigned long>(length_));
    jpeg_read_header(&j.d, TRUE);
    j.d.scale_num = static_cast<unsigned>(eighths);
    j.d.scale_denom = 8;
    // Four bytes per pixel in blue, green, red, padding order, which is Format_RGB32's layout in
    // memory on little-endian machines.
    j.d.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&j.d);
    outW = j.d.output_width;
    outH = j.d.output_height;
    // The part asked for, in the decoder's rows and columns; the columns widen to its blocks.
    x0 = static_cast<JDIMENSION>(std::floor(r.left() * outW / W));
    const auto x1 = std::min(outW, static_cast<JDIMENSION>(std::ceil((r.right() + 1) * outW / W)));
    y0 = static_cast<JDIMENSION>(std::floor(r.top() * outH / H));
    y1 = std::min(outH, static_cast<JDIMENSION>(std::ceil((r.bottom() + 1) * outH / H)));
    cw = x1 > x0 ? x1 - x0 : 1;
    // jpeg_crop_scanline may move x0 left and widen cw to block edges, so the covered rectangle is
    // built from the adjusted values.
    if (cw < outW) jpeg_crop_scanline(&j.d, &x0, &cw);
    if (y0 > 0) jpeg_skip_scanlines(&j.d, y0);
  });
  if (!ok) {
    error_ = j.message();
    return QImage();
  }
  if (y1 <= y0) return QImage();
  QImage img(static_cast<int>(cw), static_cast<int>(y1 - y0), QImage::Format_RGB32);
  if (img.isNull()) {
    error_ = QStringLiteral("out of memory for a %1 x %2 picture").arg(cw).arg(y1 - y0);
    return QImage();
  }
  unsigned char* bits = img.bits();
  const qsizetype stride = img.bytesPerLine();
  bool cancelled = false;
  ok = j.guarded([&] {
    // Up to 16 rows at a time go straight into the picture's lines. When jpeg_read_scanlines
    // returns fewer, the loop goes on from output_scanline. Cancel is seen only between batches.
    while (j.d.output_scanline < y1) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        cancelled = true;
        break;
      }
      JSAMPROW rows[16];
      const JDIMENSION at = j.d.output_scanline - y0;
      const JDIMENSION n = std::min<JDIMENSION>(16, y1 - j.d.output_scanline);
      for (JDIMENSION k = 0; k < n; ++k) rows[k] = bits + (at + k) * stride;
      jpeg_read_scanlines(&j.d, rows, n);
    }
    // Aborts rather than finishes, since the rows below y1 are never read.
    jpeg_abort_decompress(&j.d);
  });
  if (!ok) {
    error_ = j.message();
    return QImage();
  }
  if (cancelled) return QImage();
  *storedCovered = QRectF(x0 * W / outW, y0 * H / outH, cw * W / outW, (y1 - y0) * H / outH);
  return img;
}

// Qt's readers decode whole; the part is cut out afterwards.
QImage PhotoFile::decodeOther(QRect region, QRectF* covered) {
  QImageReader reader(path_);
  reader.setAutoTransform(true);
  QImage img = reader.read();
  if (img.isNull()) {
    error_ = reader.errorString();
    return img;
  }
  // Qt's readers ignore scale and read the whole image. Pictures with alpha keep it premultiplied;
  // all others become Format_RGB32, as JPEG decodes do.
  img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (region != QRect(QPoint(0, 0), img.size())) img = img.copy(region);
  *covered = QRectF(region);
  return img;
}

bool WriteJpegRows(const QString& path, int width, int height, int quality,
                   const std::function<void(int y, unsigned char* rgb)>& row) {
  if (width < 1 || height < 1) return false;
  FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!out) return false;
  // The one row buffer that the callback fills. It is made before setjmp, so it survives a jump
  // back.
  std::vector<unsigned char> line(static_cast<size_t>(width) * 3);
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  volatile bool created = false;  // read after a jump back
  unsigned char* buf = line.data();
  volatile bool ok = true;
  if (setjmp(err.jump)) {
    ok = false;
  } else {
    jpeg_create_compress(&c);
    created = true;
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < height; ++y) {
      row(y, buf);
      JSAMPROW r = buf;
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
  }
  // The file is closed whether or not compression succeeded, and a failed close also makes the
  // result false.
  if (created) jpeg_destroy_compress(&c);
  return std::fclose(out) == 0 && ok;
}

}  // namespace fotheron
