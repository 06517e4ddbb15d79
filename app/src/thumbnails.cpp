/*
 * Makes a photo's thumbnail through orin picture objects. ThumbnailMaker keeps one picture object
 * for its whole life. loadAndScale reads a photo into it, either reduced or whole, scales it so
 * the longer side is kThumbnailSide, and turns it upright by the EXIF orientation. saveThumbnail
 * then compresses whatever that picture holds to JPEG, writes it under a temporary name beside the
 * thumbnail and renames it into place.
 */
#include "thumbnails.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <signal.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include "orin/orincore.h"
#include "orin/registry.h"

namespace fotheron {

namespace {

// Hands over the QString's UTF-16 units as they are, with the length taken from size(), so no
// conversion to another encoding takes place.
orin::Bstr BstrOf(const QString& s) {
  return orin::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())));
}

// A failure's code in words: system errors (facility 7) as the system says them ("No space left
// on device"), the rest by name.
QString Hex(orin::HRESULT hr) {
  const uint32_t u = static_cast<uint32_t>(hr);
  const uint32_t err = u & 0xFFFFu;
  // These facility-7 values are the names E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY, E_INVALIDARG.
  const bool named = err == 0x05 || err == 0x06 || err == 0x0E || err == 0x57;
  // A system error is reported as strerror of its low 16 bits; the four named codes and every
  // other facility go through orin::HResultName.
  if ((u & 0xFFFF0000u) == 0x80070000u && !named) return QString::fromLocal8Bit(std::strerror(static_cast<int>(err)));
  return QString::fromStdString(orin::HResultName(hr));
}

// Temporary thumbnail names: ".<name>.<pid>-<n>.tmp" beside the thumbnail.
const QRegularExpression& TemporaryPattern() {
  static const QRegularExpression re(QStringLiteral("^\\..+_small\\.jpg\\.(\\d+)-\\d+\\.tmp$"));
  return re;
}

QString TemporaryNameFor(const QString& thumbnailPath) {
  // Shared by every call and atomic, so two writes of the same thumbnail from different threads of
  // this process never share a temporary name.
  static QAtomicInteger<int> counter;
  const QFileInfo fi(thumbnailPath);
  return fi.dir().filePath(QStringLiteral(".%1.%2-%3.tmp")
                               .arg(fi.fileName())
                               .arg(static_cast<long long>(::getpid()))
                               .arg(counter.fetchAndAddRelaxed(1)));
}

// Turns a picture upright: orientation is the EXIF value (2 to 8; 1 is upright already). Works
// on the picture's storage through its byte view: bottom-up rows of blue-green-red pixels.
bool Orient(orin::IOrinPicture* pic, int orientation, QString* error) {
  // Orientation 1, and any value outside 2 to 8, leaves the picture as it is and counts as
  // success.
  if (orientation < 2 || orientation > 8) return true;
  int16_t w16 = 0, h16 = 0;
  pic->get_WidthPixels(&w16);
  pic->get_HeightPixels(&h16);
  const int w = w16, h = h16;
  if (w < 1 || h < 1) return true;
  orin::ComPtr<orin::IOrinBuffer> view;
  orin::HRESULT hr = pic->QueryInterface(orin::IID_IOrinBuffer, view.putVoid());
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the picture has no byte view (%1)").arg(Hex(hr));
    return false;
  }
  // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes, which round up to 16.
  auto stride = [](int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; };
  // The whole picture is copied out first because the output is written into the same storage, and
  // a turn changes the row length. Writing in place would overwrite pixels that are still to be
  // read.
  std::vector<uint8_t> src(stride(w) * static_cast<size_t>(h));
  uint8_t* p = nullptr;
  // The unlock runs before the failure check, so the lock is released whether or not the copy
  // succeeded.
  view->_LockPointer();
  hr = view->get__Pointer(&p);
  if (orin::SUCCEEDED(hr) && p) std::memcpy(src.data(), p, src.size());
  view->_UnlockPointer();
  if (orin::FAILED(hr) || !p) {
    *error = QStringLiteral("the picture's storage cannot be read (%1)").arg(Hex(hr));
    return false;
  }
  // Orientations 5 to 8 swap width and height; 2 to 4 only mirror the picture or turn it half
  // round.
  const bool turned = orientation >= 5;
  const int ow = turned ? h : w, oh = turned ? w : h;
  if (turned) {
    // The picture is resized before the second lock, so the rows written below use the new width's
    // stride os.
    hr = pic->put_WidthPixels(static_cast<int16_t>(ow));
    if (orin::SUCCEEDED(hr)) hr = pic->put_HeightPixels(static_cast<int16_t>(oh));
    if (orin::FAILED(hr)) {
      *error = QStringLiteral("the picture cannot be turned (%1)").arg(Hex(hr));
      return false;
    }
  }
  view->_LockPointer();
  hr = view->get__Pointer(&p);
  if (orin::SUCCEEDED(hr) && p) {
    const size_t ss = stride(w), os = stride(ow);
    for (int y = 0; y < oh; ++y) {
      // y counts from the top, but storage is bottom-up, so top-down row y is storage row oh - 1 -
      // y; the source is read the same way, at row h - 1 - sy.
      uint8_t* out = p + static_cast<size_t>(oh - 1 - y) * os;  // top-down row y
      for (int x = 0; x < ow; ++x) {
        int sx = x, sy = y;  // the source pixel, top-down
        switch (orientation) {
          case 2: sx = w - 1 - x; break;
          case 3: sx = w - 1 - x, sy = h - 1 - y; break;
          case 4: sy = h - 1 - y; break;
          case 5: sx = y, sy = x; break;
          // For orientation 6 with a 4 x 3 source, the output is 3 x 4, and its top-left pixel (0,
          // 0) takes source pixel (0, 2), the source's bottom-left: a quarter turn clockwise.
          case 6: sx = y, sy = h - 1 - x; break;
          case 7: sx = w - 1 - y, sy = h - 1 - x; break;
          case 8: sx = w - 1 - y, sy = x; break;
        }
        std::memcpy(out + 3 * static_cast<size_t>(x), src.data() + static_cast<size_t>(h - 1 - sy) * ss + 3 * static_cast<size_t>(sx), 3);
      }
    }
  }
  view->_UnlockPointer();
  if (orin::FAILED(hr) || !p) {
    *error = QStringLiteral("the picture's storage cannot be written (%1)").arg(Hex(hr));
    return false;
  }
  return true;
}

}  // namespace

ThumbnailNames ThumbnailNames::of(const QString& folder, const QString& fileName) {
  ThumbnailNames n;
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot < 0 ? fileName : fileName.left(dot);
  n.photoPath = folder + QLatin1Char('/') + fileName;
  n.thumbnailFolder = folder + QStringLiteral("/thumbnails");
  n.thumbnailPath = n.thumbnailFolder + QLatin1Char('/') + stem + QStringLiteral("_small.jpg");
  return n;
}

QStringList JpegFilesOf(const QString& folder) {
  QDir dir(folder);
  // Hidden and system entries are listed as well, and the extension test ignores case, so both
  // ".JPEG" and ".jpg" count.
  const QStringList all = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  QStringList jpegs;
  for (const QString& name : all) {
    if (name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
      jpegs << name;
  }
  // By the names' bytes: the same order in every locale and on every run.
  std::sort(jpegs.begin(), jpegs.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return jpegs;
}

std::pair<int, int> ThumbnailSize(int width, int height) {
  // f is the longer side divided by kThumbnailSide, so the longer side comes out as kThumbnailSide
  // and the other keeps the ratio; were the side 160, 4000 x 3000 gives f = 25 and 160 x 120.
  const double f = static_cast<double>(width > height ? width : height) / ThumbnailMaker::kThumbnailSide;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return {static_cast<int>(std::nearbyint(width / f)), static_cast<int>(std::nearbyint(height / f))};
}

int ExifOrientation(const QString& photoPath) {
  QFile f(photoPath);
  // Every failure, from an unreadable file to a missing or malformed tag, gives 1, so the picture
  // is left as it is.
  if (!f.open(QIODevice::ReadOnly)) return 1;
  ExifLoader* loader = exif_loader_new();
  if (!loader) return 1;
  // The EXIF block sits at the start of the file; a file without one is not read to its end.
  constexpr qint64 kChunk = 16384, kMost = 256 * 1024;
  char buf[kChunk];
  // At most 16 chunks of 16 KiB are read. exif_loader_write returns 0 once the loader wants no
  // more bytes, which ends the loop early.
  for (qint64 total = 0; total < kMost;) {
    const qint64 got = f.read(buf, kChunk);
    if (got <= 0) break;
    total += got;
    if (!exif_loader_write(loader, reinterpret_cast<unsigned char*>(buf), static_cast<unsigned int>(got))) break;
  }
  ExifData* data = exif_loader_get_data(loader);
  exif_loader_unref(loader);
  if (!data) return 1;
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Only a SHORT entry with at least one value and two bytes of data is read, and values outside 1
  // to 8 are ignored.
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2 && e->data) {
    const int v = exif_get_short(e->data, exif_data_get_byte_order(data));
    if (v >= 1 && v <= 8) orientation = v;
  }
  exif_data_unref(data);
  return orientation;
}

bool IsThumbnailTemporary(const QString& fileName) { return TemporaryPattern().match(fileName).hasMatch(); }

ThumbnailMaker::ThumbnailMaker(Decoding decoding) : decoding_(decoding) {}

ThumbnailMaker::~ThumbnailMaker() {
  if (picture_) picture_->Release();
}

bool ThumbnailMaker::ensurePicture(QString* error) {
  // Created on first use and reused for every later photo this maker handles.
  if (picture_) return true;
  orin::ComPtr<orin::IOrinPicture> pic;
  orin::HRESULT hr = orin::CreateObject(u"ORINCORE.OrinPicture", &pic);
  if (orin::FAILED(hr) || !pic) {
    *error = QStringLiteral("ORINCORE.OrinPicture cannot be created (%1)").arg(Hex(hr));
    return false;
  }
  // detach moves the reference out of the ComPtr so it is not released when pic goes out of scope;
  // the destructor releases it instead.
  picture_ = pic.detach();
  return true;
}

bool ThumbnailMaker::loadAndScale(const QString& photoPath, QString* error) {
  if (!ensurePicture(error)) return false;
  orin::Bstr name = BstrOf(photoPath);
  orin::HRESULT hr = orin::E_FAIL;
  int16_t w = 0, h = 0;
  orin::ComPtr<orin::IOrinPictureReducedLoad> reduced;
  // Reduced decoding lets the codec load the photo already shrunk toward kThumbnailSide times
  // kReducedMargin and report that size in w and h. When the picture lacks this interface, the
  // whole photo is loaded instead.
  if (decoding_ == Decoding::Reduced &&
      orin::SUCCEEDED(picture_->QueryInterface(orin::IID_IOrinPictureReducedLoad, reduced.putVoid())) && reduced) {
    hr = reduced->LoadReduced(name.get(), static_cast<int16_t>(kThumbnailSide * kReducedMargin), &w, &h);
  } else {
    hr = picture_->Load(name.get());
    if (orin::SUCCEEDED(hr)) hr = picture_->get_WidthPixels(&w);
    if (orin::SUCCEEDED(hr)) hr = picture_->get_HeightPixels(&h);
  }
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the photo cannot be read (%1)").arg(Hex(hr));
    return false;
  }
  if (w < 1 || h < 1) {
    *error = QStringLiteral("the photo is empty");
    return false;
  }
  // The size comes from the unturned dimensions. A later quarter turn only swaps them, so the
  // longer side stays kThumbnailSide.
  const auto [tw, th] = ThumbnailSize(w, h);
  hr = picture_->ScaleTo(static_cast<int16_t>(tw), static_cast<int16_t>(th));
  if (orin::FAILED(hr)) {
    *error = QStringLiteral("the photo cannot be scaled to %1 x %2 (%3)").arg(tw).arg(th).arg(Hex(hr));
    return false;
  }
  // Turning after scaling works on the small picture. The tag is read from the photo file itself,
  // so if that read fails the thumbnail is left unturned.
  return Orient(picture_, ExifOrientation(photoPath), error);
}

bool ThumbnailMaker::saveThumbnail(const ThumbnailNames& names, QString* error) {
  if (!ensurePicture(error)) return false;
  if (!QFileInfo::exists(names.thumbnailFolder) && !QDir().mkpath(names.thumbnailFolder)) {
    *error = QStringLiteral("Could not create the folder ") + names.thumbnailFolder;
    return false;
  }
  orin::ComPtr<orin::IOrinJPEG> jpeg;
  orin::HRESULT hr = orin::CreateObject(u"ORINCORE.OrinJPEG", &jpeg);
  if (orin::FAILED(hr) || !jpeg) {
    *error = QStringLiteral("ORINCORE.OrinJPEG cannot be created (%1)").arg(Hex(hr));
    return false;
  }
  // The codec's settings, in this order.
  hr = jpeg->put_CompressorSmoothing(0);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_DCT(orin::orinjpegDefaultDCT);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_DecompressorSmoothing(orin::VARIANT_TRUE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_ForceBaseline(orin::VARIANT_FALSE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Grayscale(orin::VARIANT_FALSE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_OptimizeCoding(orin::VARIANT_TRUE);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Quality(92);
  if (orin::SUCCEEDED(hr)) hr = jpeg->put_Upsample(orin::VARIANT_TRUE);
  orin::ComPtr<orin::IOrinBuffer> data;
  // Each setting is applied only if every earlier one succeeded, so the first failure skips the
  // rest and Compress, and its code reaches the message.
  if (orin::SUCCEEDED(hr)) hr = jpeg->Compress(picture_, data.put());
  if (orin::FAILED(hr) || !data) {
    *error = QStringLiteral("Could not make thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)").arg(Hex(hr));
    return false;
  }
  const QString temporary = TemporaryNameFor(names.thumbnailPath);
  orin::Bstr tmpName = BstrOf(temporary);
  // The temporary sits in the thumbnail's own folder, so the rename below stays within one file
  // system.
  hr = data->Store(tmpName.get(), orin::VARIANT_TRUE, orin::Var::Missing());
  if (orin::FAILED(hr)) {
    QFile::remove(temporary);
    *error = QStringLiteral("Could not save thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)").arg(Hex(hr));
    return false;
  }
  // rename() replaces the old thumbnail in one step: readers see the old file or the new one.
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(names.thumbnailPath).constData()) != 0) {
    // errno is saved before QFile::remove, which may change it.
    const int err = errno;
    QFile::remove(temporary);
    *error = QStringLiteral("Could not save thumbnail ") + names.thumbnailPath + QStringLiteral(" (%1)")
                                                                   .arg(QString::fromLocal8Bit(std::strerror(err)));
    return false;
  }
  return true;
}

// Leftovers of a killed import: removed unless the process that wrote them still runs.
int RemoveStaleThumbnailTemporaries(const QString& thumbnailFolder) {
  int removed = 0;
  QDir dir(thumbnailFolder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
    QRegularExpressionMatch m = TemporaryPattern().match(name);
    if (!m.hasMatch()) continue;
    const long long pid = m.captured(1).toLongLong();
    // Signal 0 only checks that the process exists, and EPERM means it exists but belongs to
    // another user. Ids of zero or below, and this process's own id, count as gone.
    const bool alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive && dir.remove(name)) ++removed;
  }
  return removed;
}

}  // namespace fotheron
