/*
 * Makes each photo's thumbnail in three steps on one ThumbnailMaker. readPhotoFile optionally
 * reads the file into bytes_ and records its hash. loadAndScale decodes and shrinks the photo in
 * the shared OrinPicture. saveThumbnail compresses that picture with the shared OrinJPEG and moves
 * the result into place. The picture and the codec are created on first need and released only by
 * the destructor. bytes_ grows but never shrinks, so one buffer serves every photo the maker
 * reads; readPath_ ties its contents to one path until loadAndScale uses them.
 */
#include "photofile/thumbnails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include "base/orintext.h"
#include "orin/orincore.h"
#include "orin/registry.h"
#include "photofile/orientation.h"
#include "photofile/photocheck.h"

namespace fotheron {

std::pair<int, int> ThumbnailSize(int width, int height) {
  // Example: 4000 x 3000 gives f = 40 and 100 x 75. 200 x 45 gives f = 2 and 100 x 22, since 22.5
  // rounds to even. A photo smaller than 100 is scaled up: 50 x 25 gives 100 x 50. loadAndScale
  // rejects a zero side before calling this.
  const double f = static_cast<double>(width > height ? width : height) / ThumbnailMaker::kThumbnailSide;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return {static_cast<int>(std::nearbyint(width / f)), static_cast<int>(std::nearbyint(height / f))};
}

ThumbnailMaker::ThumbnailMaker(Decoding decoding) : decoding_(decoding) {}

ThumbnailMaker::~ThumbnailMaker() {
  if (jpeg_) jpeg_->Release();
  if (picture_) picture_->Release();
}

bool ThumbnailMaker::ensurePicture(QString* error) {
  if (picture_) return true;
  orin::ComPtr<orin::IOrinPicture> pic;
  orin::HRESULT hr = orin::CreateObject(u"ORINCORE.OrinPicture", &pic);
  if (orin::FAILED(hr) || !pic) {
    *error = QStringLiteral("ORINCORE.OrinPicture cannot be created (%1)").arg(HResultText(hr));
    return false;
  }
  // detach hands the reference to picture_, which the destructor releases. On failure picture_
  // stays null and the next call tries again.
  picture_ = pic.detach();
  return true;
}

bool ThumbnailMaker::readPhoto(const QString& photoPath, size_t* size, QString* error) {
  *size = 0;
  QFile f(photoPath);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    *error = QStringLiteral("the photo cannot be read (%1)").arg(f.errorString());
    return false;
  }
  const qint64 n = f.size();
  // The sizes a buffer's Load takes: at least one byte, under 2 GB.
  if (n < 1 || n > 0x7FFFFFFF) {
    *error = QStringLiteral("the photo cannot be read (size %1)").arg(n);
    return false;
  }
  // Reallocates only when this file is larger than any read before. A failed allocation leaves no
  // buffer and a capacity of 0.
  if (static_cast<size_t>(n) > capacity_) {
    bytes_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
    capacity_ = bytes_ ? static_cast<size_t>(n) : 0;
    if (!bytes_) {
      *error = QStringLiteral("the photo cannot be read (out of memory)");
      return false;
    }
  }
  qint64 got = 0;
  while (got < n) {
    const qint64 r = f.read(reinterpret_cast<char*>(bytes_.get()) + got, n - got);
    if (r < 0) {
      *error = QStringLiteral("the photo cannot be read (%1)").arg(f.errorString());
      return false;
    }
    if (r == 0) break;  // the file got shorter: what is there is decoded
    got += r;
  }
  *size = static_cast<size_t>(got);
  return true;
}

bool ThumbnailMaker::readPhotoFile(const QString& photoPath, QString* error) {
  // Cleared first so that after a failed read, loadAndScale never decodes bytes left from another
  // photo.
  readPath_.clear();
  hash_.clear();
  cutShort_ = false;
  if (!readPhoto(photoPath, &readSize_, error)) return false;
  // The hash and the cut-short check cover the bytes actually read, which may be fewer than the
  // file size.
  hash_ = ContentHash(bytes_.get(), readSize_);
  cutShort_ = JpegCutShort(bytes_.get(), readSize_);
  readPath_ = photoPath;
  return true;
}

bool ThumbnailMaker::loadAndScale(const QString& photoPath, QString* error) {
  if (!ensurePicture(error)) return false;
  // The bytes read ahead serve this load only: a later load reads the file as it is then.
  const bool haveBytes = readPath_ == photoPath;
  readPath_.clear();
  warnings_ = 0;
  orin::HRESULT hr = orin::E_FAIL;
  int16_t w = 0, h = 0;
  int orientation = 1;
  orin::ComPtr<orin::IOrinPictureReducedLoad> reduced;
  // When the picture does not offer the reduced-load interface, the Reduced setting falls back to
  // the literal road.
  if (decoding_ == Decoding::Reduced &&
      orin::SUCCEEDED(picture_->QueryInterface(orin::IID_IOrinPictureReducedLoad, reduced.putVoid())) && reduced) {
    // readSize_ counts only when haveBytes is true; otherwise readPhoto refills both bytes_ and n.
    size_t n = readSize_;
    if (!haveBytes && !readPhoto(photoPath, &n, error)) {
      picture_->put_HeightPixels(0);  // a failed load leaves the picture empty
      picture_->put_WidthPixels(0);
      return false;
    }
    // The decoder is asked for at least 100 x 4 = 400 pixels and reports in w and h the size it
    // decoded, which the scaling below starts from.
    hr = reduced->LoadReducedBytes(bytes_.get(), static_cast<int32_t>(n),
                                   static_cast<int16_t>(kThumbnailSide * kReducedMargin), &w, &h);
    // The orientation comes from the same bytes, so the file is not opened a second time.
    if (orin::SUCCEEDED(hr)) orientation = ExifOrientationOfBytes(bytes_.get(), n);
    int32_t warnings = 0;
    if (orin::SUCCEEDED(hr) && orin::SUCCEEDED(reduced->get_LoadWarnings(&warnings))) warnings_ = warnings;
  } else {
    // The literal road hands the path to Load and reads the orientation from the file separately;
    // warnings_ stays 0.
    orin::Bstr name = BstrOf(photoPath);
    hr = picture_->Load(name.get());
    if (orin::SUCCEEDED(hr)) orientation = ExifOrientation(photoPath);
    if (orin::SUCCEEDED(hr)) hr = picture_->get_WidthPixels(&w);
    if (orin::SUCCEEDED(hr)) hr = picture_->get_HeightPixels(&h);
  }
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the photo cannot be read (%1)").arg(HResultText(hr));
    return false;
  }
  if (w < 1 || h < 1) {
    *error = QStringLiteral("the photo is empty");
    return false;
  }
  const auto [tw, th] = ThumbnailSize(w, h);
  // The orientation is applied after scaling, so only the small picture is turned.
  hr = picture_->ScaleTo(static_cast<int16_t>(tw), static_cast<int16_t>(th));
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the photo cannot be scaled to %1 x %2 (%3)").arg(tw).arg(th).arg(HResultText(hr));
    return false;
  }
  return OrientPicture(picture_, orientation, error);
}

bool ThumbnailMaker::ensureCodec(QString* error) {
  if (jpeg_) return true;
  orin::ComPtr<orin::IOrinJPEG> jpeg;
  orin::HRESULT hr = orin::CreateObject(u"ORINCORE.OrinJPEG", &jpeg);
  if (orin::FAILED(hr) || !jpeg) {
    *error = QStringLiteral("ORINCORE.OrinJPEG cannot be created (%1)").arg(HResultText(hr));
    return false;
  }
  // The codec's settings, in this order; they stay in it for every later thumbnail.
  hr = jpeg->put_CompressorSmoothing(0);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_DCT(orin::orinjpegDefaultDCT);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_DecompressorSmoothing(orin::VARIANT_TRUE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_ForceBaseline(orin::VARIANT_FALSE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Grayscale(orin::VARIANT_FALSE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_OptimizeCoding(orin::VARIANT_TRUE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Quality(92);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Upsample(orin::VARIANT_TRUE);
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("ORINCORE.OrinJPEG cannot be set up (%1)").arg(HResultText(hr));
    return false;
  }
  jpeg_ = jpeg.detach();
  return true;
}

bool ThumbnailMaker::saveThumbnail(const ThumbnailNames& names, QString* error) {
  if (!ensurePicture(error)) return false;
  // mkpath also makes any missing parent folders.
  if (!QFileInfo::exists(names.thumbnailFolder) && !QDir().mkpath(names.thumbnailFolder)) {
    *error = QStringLiteral("Could not create the folder ") + names.thumbnailFolder;
    return false;
  }
  if (!ensureCodec(error)) return false;
  orin::ComPtr<orin::IOrinBuffer> data;
  // Compresses whatever picture_ holds, which is the result of the last loadAndScale.
  orin::HRESULT hr = jpeg_->Compress(picture_, data.put());
  if (orin::FAILED(hr) || !data) {
    *error = QStringLiteral("Could not make thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)").arg(HResultText(hr));
    return false;
  }
  // The temporary file lies in the thumbnails folder itself, so the rename below stays within one
  // file system.
  const QString temporary = ThumbnailTemporaryName(names.thumbnailPath);
  orin::Bstr tmpName = BstrOf(temporary);
  hr = data->Store(tmpName.get(), orin::VARIANT_TRUE, orin::Var::Missing());
  if (orin::FAILED(hr)) {
    QFile::remove(temporary);
    *error = QStringLiteral("Could not save thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)").arg(HResultText(hr));
    return false;
  }
  // rename() replaces the old thumbnail in one step: readers see the old file or the new one.
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(names.thumbnailPath).constData()) != 0) {
    // errno is saved before QFile::remove can change it.
    const int err = errno;
    QFile::remove(temporary);
    *error = QStringLiteral("Could not save thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)")
                                                                   .arg(QString::fromLocal8Bit(std::strerror(err)));
    return false;
  }
  return true;
}

}  // namespace fotheron
