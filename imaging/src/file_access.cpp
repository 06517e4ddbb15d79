/*
 * Wraps a POSIX file descriptor in a move-only File that opens by UTF-16 name, reads and writes at
 * explicit offsets, and reports failures as HRESULTs. Open failures also carry the path and the
 * system's message in the error info. OpenLoadRange and OpenStoreAt open the file first and then
 * turn optional Offset and Length variants into a checked byte range. ExtensionOf and IsJpegName
 * classify a name by its last extension.
 */
#include "file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include "orin/errorinfo.h"

namespace orin::imaging {

File& File::operator=(File&& o) noexcept {
  // The self-move check stops the descriptor from being closed and then kept.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void File::close() {
  // fd_ is set to -1 afterwards, so close can be called any number of times.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string FileNameOf(BSTR name) { return Utf16ToUtf8(BstrView(name)); }

// The result of unlink is ignored.
void RemoveFile(BSTR name) { ::unlink(FileNameOf(name).c_str()); }

namespace {
// The path and the system's own text, for the person told about the failure.
HRESULT FileError(int err, const char* doing, const std::string& path) {
  // strerrordesc_np may return null for an unknown error number, hence the fallback text.
  const char* why = strerrordesc_np(err);
  return ReportError(HResultFromErrno(err), u"ORINCORE",
                     std::string("cannot ") + doing + " \"" + path + "\": " + (why ? why : "system error"));
}
}  // namespace

HRESULT File::OpenRead(BSTR name, File* out) {
  std::string path = FileNameOf(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError(errno, "open", path);
  struct stat st;
  // A directory can be opened read-only, so it is refused here with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FileError(EISDIR, "open", path);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // out gives up its old descriptor only after the new open has succeeded.
  out->close();
  out->fd_ = fd;
  return S_OK;
}

HRESULT File::OpenWrite(BSTR name, bool purge, File* out) {
  std::string path = FileNameOf(name);
  int fd = -1;
  // Without purge, an existing file is opened untruncated, so bytes past the written range stay.
  // If that open fails, the file is created or truncated.
  if (!purge) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileError(errno, "write", path);
  out->close();
  out->fd_ = fd;
  return S_OK;
}

HRESULT File::Create(BSTR name, File* out) { return OpenWrite(name, true, out); }

HRESULT File::size(int64_t* out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return HResultFromErrno(errno);
  *out = st.st_size;
  return S_OK;
}

HRESULT File::readAt(int64_t offset, void* into, size_t count, size_t* got) const {
  auto* p = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < count) {
    // Loops over short reads and restarts on EINTR; a zero return means end of file.
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return HResultFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  // The file ended before the count: the read could not be completed.
  if (done < count && !got) return HResultFromErrno(EIO);
  return S_OK;
}

HRESULT File::writeAt(int64_t offset, const void* from, size_t count) const {
  auto* p = static_cast<const uint8_t*>(from);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return HResultFromErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT OptionalInt32(const Variant& v, bool* present, int32_t* out) {
  *present = false;
  *out = 0;
  // A missing argument leaves present false and the value 0.
  if (IsMissing(v)) return S_OK;
  Var converted;
  HRESULT hr = VariantChangeType(&converted, &v, 0, VT_I4);
  if (FAILED(hr)) return hr;
  *present = true;
  *out = converted.lVal;
  return S_OK;
}

HRESULT OpenLoadRange(BSTR name, const Variant& offset, const Variant& length, File* file, int32_t* start,
                      int32_t* count) {
  if (!name) return E_POINTER;
  HRESULT hr = File::OpenRead(name, file);
  if (FAILED(hr)) return hr;
  bool hasOffset = false, hasCount = false;
  hr = OptionalInt32(offset, &hasOffset, start);
  if (FAILED(hr)) return hr;
  if (*start < 0) return E_INVALIDARG;
  int64_t size = 0;
  hr = file->size(&size);
  if (FAILED(hr)) return hr;
  // Sizes of 2^31 or more are refused, so every count fits int32_t.
  if (size >= (int64_t{1} << 31)) return E_INVALIDARG;
  hr = OptionalInt32(length, &hasCount, count);
  if (FAILED(hr)) return hr;
  // Without a Length the count is the whole file, not the rest of it.
  if (!hasCount) *count = static_cast<int32_t>(size);
  // At least one byte inside the file also keeps Offset below the file's end.
  if (*count < 1 || int64_t{*start} + *count > size) return E_INVALIDARG;
  return S_OK;
}

HRESULT OpenStoreAt(BSTR name, bool purge, const Variant& offset, File* file, int32_t* start) {
  if (!name) return E_POINTER;
  HRESULT hr = File::OpenWrite(name, purge, file);
  if (FAILED(hr)) return hr;
  bool hasOffset = false;
  hr = OptionalInt32(offset, &hasOffset, start);
  if (FAILED(hr)) return hr;
  // Offset is not checked against the file's size.
  return *start < 0 ? E_INVALIDARG : S_OK;
}

std::u16string ExtensionOf(BSTR name) {
  std::u16string_view s = BstrView(name);
  size_t slash = s.find_last_of(u"/\\");
  // Only the last component is searched: "a.b/c" has no extension.
  std::u16string_view last = slash == std::u16string_view::npos ? s : s.substr(slash + 1);
  size_t dot = last.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  std::u16string ext(last.substr(dot));
  // Only ASCII letters are lowered: "photo.JPG" gives ".jpg".
  for (auto& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext;
}

bool IsJpegName(BSTR name) {
  std::u16string ext = ExtensionOf(name);
  return ext == u".jpg" || ext == u".jpeg";
}

}  // namespace orin::imaging
