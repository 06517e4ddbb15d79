#pragma once
// Thumbnails: the 100-pixel JPEG picture of each imported photo, in a "thumbnails" folder beside
// the photos, made through OrinPicture, OrinJPEG and OrinBuffer created by their ProgIDs. The
// import job runs the maker; the names come from thumbnailnames.h, the turning upright from
// orientation.h (both included here for the maker's callers).
//
// A ThumbnailMaker keeps one OrinPicture for its whole life (created on first use); each
// thumbnail is made in it and it keeps the last photo loaded. A maker is used by one thread at a
// time; the import runs one maker per worker thread. On the reduced road each photo file is read
// once, into memory the maker keeps: its EXIF orientation and its picture come from the same
// bytes. The maker's codec is made and set up once, on its first thumbnail.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <utility>
#include "photofile/orientation.h"
#include "photofile/thumbnailnames.h"

namespace orin {
struct IOrinPicture;
struct IOrinJPEG;
}

namespace fotheron {

// The thumbnail size of a w x h photo: the longer side becomes 100, the other keeps the aspect
// ratio, each rounded to the nearest integer with halves to even.
std::pair<int, int> ThumbnailSize(int width, int height);

class ThumbnailMaker {
 public:
  // Reduced decoding lets the JPEG decoder make the photo at 1/2, 1/4 or 1/8 of its size, the
  // smallest still at least four times the thumbnail, before the same scaling; the literal
  // road decodes every pixel first.
  enum class Decoding { Reduced, Literal };
  static constexpr int kThumbnailSide = 100;
  static constexpr int kReducedMargin = 4;

  explicit ThumbnailMaker(Decoding decoding = Decoding::Reduced);
  ~ThumbnailMaker();
  ThumbnailMaker(const ThumbnailMaker&) = delete;
  ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

  // Reads the whole photo file into the maker's memory and learns its content hash and whether
  // it was cut short (photocheck.h). loadAndScale of the same path then decodes these bytes
  // instead of reading the file again. False on failure; error then says why.
  bool readPhotoFile(const QString& photoPath, QString* error);
  QString lastHash() const { return hash_; }
  bool lastCutShort() const { return cutShort_; }

  // Loads the photo into the picture and scales it to its thumbnail size, turned upright as its
  // EXIF orientation says. False on failure; error then says why.
  bool loadAndScale(const QString& photoPath, QString* error);
  // The JPEG decoder's warnings during the last loadAndScale on the reduced road: damage in the
  // picture data it decoded past (cut short, garbled in the middle). 0 on the literal road.
  int lastDecodeWarnings() const { return warnings_; }
  // Creates the thumbnails folder when missing, compresses the picture (quality 92) and stores
  // it at the thumbnail path: written under a temporary name beside it and renamed over it, so
  // a thumbnail file is never half written. False on failure; error then says why.
  bool saveThumbnail(const ThumbnailNames& names, QString* error);

  // The picture the thumbnails are made in (null before first use).
  orin::IOrinPicture* picture() const { return picture_; }

 private:
  bool ensurePicture(QString* error);
  bool ensureCodec(QString* error);
  // Reads the whole photo file into bytes_; false with error set when it cannot be read.
  bool readPhoto(const QString& photoPath, size_t* size, QString* error);

  Decoding decoding_;
  orin::IOrinPicture* picture_ = nullptr;
  orin::IOrinJPEG* jpeg_ = nullptr;
  std::unique_ptr<unsigned char[]> bytes_;  // the last photo file read; its memory kept
  size_t capacity_ = 0;
  QString readPath_;  // the photo whose bytes are in bytes_, until loadAndScale took them
  size_t readSize_ = 0;
  QString hash_;
  bool cutShort_ = false;
  int warnings_ = 0;
};

}  // namespace fotheron
