#pragma once
// Files of buffers and pictures: opening by a counted name, sizes, positioned reads and writes.
// Every failure is the system error as a facility-7 result code.
#include <cstdint>
#include <string>
#include "orin/bstr.h"
#include "orin/hresult.h"
#include "orin/variant.h"

namespace orin::imaging {

// Owns one file descriptor.
class File {
 public:
  File() = default;
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // An existing file, for reading.
  static HRESULT OpenRead(BSTR name, File* out);
  // An existing file for writing (purge false), else one created anew or truncated to nothing.
  static HRESULT OpenWrite(BSTR name, bool purge, File* out);
  // A file created anew or truncated.
  static HRESULT Create(BSTR name, File* out);

  HRESULT size(int64_t* out) const;
  // Reads count bytes at offset. With got, a file that ends first is no error and *got tells
  // how many bytes came; without it, it is the system error EIO.
  HRESULT readAt(int64_t offset, void* into, size_t count, size_t* got = nullptr) const;
  HRESULT writeAt(int64_t offset, const void* from, size_t count) const;
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The file name as the system takes it (UTF-8).
std::string FileNameOf(BSTR name);
// Deletes a file by name, quietly.
void RemoveFile(BSTR name);

// An optional argument converted to a 32-bit integer. Missing: *present = false, S_OK.
HRESULT OptionalInt32(const Variant& v, bool* present, int32_t* out);

// The arguments of a buffer's Load, in the order they are checked: the name (null is E_POINTER),
// the file opened for reading, Offset (default 0, not negative), a file under 2 GB, and Length
// (default: the whole file, not the rest of it). The range must hold at least one byte and lie
// inside the file; anything else is E_INVALIDARG.
HRESULT OpenLoadRange(BSTR name, const Variant& offset, const Variant& length, File* file, int32_t* start,
                      int32_t* count);
// The arguments of a buffer's Store: the name (null is E_POINTER), the file opened for writing
// (see File::OpenWrite) and Offset (default 0, not negative).
HRESULT OpenStoreAt(BSTR name, bool purge, const Variant& offset, File* file, int32_t* start);

// The extension of the last path component, from its last dot ("" when none), in lower case
// for A to Z.
std::u16string ExtensionOf(BSTR name);
bool IsJpegName(BSTR name);

}  // namespace orin::imaging
