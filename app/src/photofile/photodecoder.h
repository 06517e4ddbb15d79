#pragma once
// Decoding a photo file for the screen. A JPEG is decoded by libjpeg-turbo at the smallest of its
// reduced sizes (n/8 of the photo, n = 1 to 8) that still gives the scale asked for, and only the
// rows and columns of the part asked for, so a 108-megapixel photo shown on a screen costs a
// screen's worth of memory, not 432 MB. Other picture files go through Qt's readers whole. The
// pictures come out upright (the EXIF orientation applied), as QImage::Format_RGB32.
//
// A PhotoFile is used by one thread at a time; any number of them may decode at once.
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>

class QFile;

namespace fotheron {

class PhotoFile {
 public:
  PhotoFile();
  ~PhotoFile();
  PhotoFile(const PhotoFile&) = delete;
  PhotoFile& operator=(const PhotoFile&) = delete;

  // Opens the file and reads its header and orientation. False when it cannot be read as a
  // picture; error() then says why.
  bool open(const QString& path);
  bool isOpen() const { return size_.isValid(); }
  const QString& error() const { return error_; }
  // The photo's size upright, in its own pixels.
  QSize size() const { return size_; }
  int orientation() const { return orientation_; }
  bool isJpeg() const { return jpeg_; }

  // The scale a decode asked for `scale` (photo pixels to picture pixels) is made at: the
  // smallest reduced size at or above it, never above 1. Pictures other than JPEGs decode whole.
  double decodeScale(double scale) const;

  // Decodes the part `region` of the photo (upright photo pixels; empty: the whole photo) at a
  // scale of at least `scale`. *covered receives the part of the photo the picture shows (the
  // region widened to the decoder's blocks), in upright photo pixels. A null picture on failure
  // (error() says why) or when cancel became true between rows.
  QImage decode(QRect region, double scale, QRectF* covered, const std::atomic<bool>* cancel = nullptr);

  // The same, fitted into `box` (the largest scale at which the whole photo fits in it, at most 1).
  QImage decodeFitted(QSize box, QRectF* covered, const std::atomic<bool>* cancel = nullptr);

 private:
  QImage decodeJpeg(QRect storedRegion, int eighths, QRectF* storedCovered, const std::atomic<bool>* cancel);
  QImage decodeOther(QRect region, QRectF* covered);

  QString path_;
  QString error_;
  QFile* file_ = nullptr;
  const unsigned char* data_ = nullptr;  // the file, mapped
  size_t length_ = 0;
  QSize stored_;  // the photo's size as stored, before turning upright
  QSize size_;
  int orientation_ = 1;
  bool jpeg_ = false;
};

// Writes a JPEG of width x height (quality 1 to 100) one row at a time: row(y, rgb) fills
// 3 * width bytes of red, green and blue. Memory stays at one row whatever the size, which is
// how the tests and the benchmarks make photos of 100 megapixels and more. False on failure.
bool WriteJpegRows(const QString& path, int width, int height, int quality,
                   const std::function<void(int y, unsigned char* rgb)>& row);

}  // namespace fotheron
