// Streams over files, on POSIX descriptors. Clones share the descriptor and keep their own
// position (reads and writes use pread/pwrite, so positions never race). System errors come
// back as facility-7 codes carrying errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>

#include "orin/stream.h"
#include "stream_internal.h"

namespace orin {
namespace {

// Turns the current errno into a facility-7 code; when errno is 0 it gives E_FAIL instead.
HRESULT Errno() { return errno ? HResultFromErrno(errno) : E_FAIL; }

// Owns one open descriptor and closes it when destroyed. Streams hold it through shared_ptr, so
// the last clone to go away closes the file.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() { ::close(fd); }
};

class FileStream final : public IStream {
 public:
  FileStream(std::shared_ptr<Descriptor> file, uint64_t pos) : file_(std::move(file)), pos_(pos) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IStream>(), Entry<ISequentialStream>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Read(void* pv, uint32_t cb, uint32_t* read) override {
    // The out count is zeroed first so it is defined on every return, including the E_POINTER one.
    if (read) *read = 0;
    // A null buffer is allowed only for a zero-byte request.
    if (!pv && cb) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    uint32_t done = 0;
    while (done < cb) {
      // Reads at pos_ + done without moving the descriptor's own offset, so clones sharing the fd
      // keep separate positions. Short reads loop until cb bytes arrive or the file ends.
      ssize_t n = ::pread(file_->fd, static_cast<uint8_t*>(pv) + done, cb - done,
                          static_cast<off_t>(pos_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        HRESULT hr = Errno();
        // Bytes read before the error still advance the position and are reported: asking for 100,
        // reading 60 and then failing leaves pos_ 60 further on, *read at 60 and the error code
        // returned.
        pos_ += done;
        if (read) *read = done;
        return hr;
      }
      // pread returning 0 means end of file; stop with the partial count.
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    pos_ += done;
    if (read) *read = done;
    // Asking for 10 bytes with 4 left gives *read 4 and S_FALSE.
    return done == cb ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
    if (written) *written = 0;
    if (!pv && cb) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    // Refuses a write whose end would pass the largest off_t offset. The check comes before any
    // byte is written, so nothing partial results.
    if (pos_ + cb > static_cast<uint64_t>(INT64_MAX)) return STG_E_MEDIUMFULL;
    uint32_t done = 0;
    HRESULT hr = S_OK;
    while (done < cb) {
      ssize_t n = ::pwrite(file_->fd, static_cast<const uint8_t*>(pv) + done, cb - done,
                           static_cast<off_t>(pos_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        hr = Errno();
        break;
      }
      // A pwrite that writes nothing for a non-empty request is reported as a full medium instead
      // of looping forever.
      if (n == 0) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      done += static_cast<uint32_t>(n);
    }
    // The position moves by what was written even when a later chunk failed.
    pos_ += done;
    if (written) *written = done;
    return hr;
  }

  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = pos_; break;
      case STREAM_SEEK_END: {
        struct stat st;
        // The end is the file's size at this moment, so writes made through clones are counted.
        if (::fstat(file_->fd, &st) != 0) return Errno();
        base = static_cast<uint64_t>(st.st_size);
        break;
      }
      default: return STG_E_INVALIDFUNCTION;
    }
    uint64_t target;
    // SeekTarget combines base and signed move and can refuse the result; pos_ is left unchanged
    // then.
    HRESULT hr = detail::SeekTarget(base, move, &target);
    if (FAILED(hr)) return hr;
    pos_ = target;
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }

  HRESULT SetSize(uint64_t size) override {
    if (size > static_cast<uint64_t>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    // Retries while interrupted. The position is not touched, so it may end up past a shrunk end;
    // a later Read there gets 0 bytes and S_FALSE.
    while (::ftruncate(file_->fd, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Errno();
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written) override {
    return detail::CopyStreamRange(this, dest, cb, read, written);
  }

  // Commit makes the data durable: it is what callers ask before they trust the file.
  HRESULT Commit(uint32_t) override {
    // EINVAL and EROFS come from descriptors that cannot be synced and are treated as success;
    // other fsync failures are returned.
    if (::fsync(file_->fd) != 0 && errno != EINVAL && errno != EROFS) return Errno();
    return S_OK;
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, uint32_t) override {
    if (!stat) return E_POINTER;
    struct stat st;
    if (::fstat(file_->fd, &st) != 0) return Errno();
    // Only cbSize is filled in; the other STATSTG fields keep what the caller passed.
    stat->cbSize = static_cast<uint64_t>(st.st_size);
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    *out = new (std::nothrow) FileStream(file_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so a stream cannot be deleted directly or built on the stack.
  virtual ~FileStream() = default;
  RefCount refs_;
  std::shared_ptr<Descriptor> file_;
  std::mutex mutex_;
  uint64_t pos_;  // guarded by mutex_
};

}  // namespace

// Create truncates an existing file; every mode starts the stream at position 0.
HRESULT CreateFileStream(const std::string& path, FileMode mode, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileMode::ReadWrite: flags |= O_RDWR; break;
    default: return E_INVALIDARG;
  }
  int fd;
  do {
    // The process umask filters 0666 for newly created files.
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errno();
  struct stat st;
  HRESULT bad = S_OK;
  // open can succeed on a directory in read mode; this rejects it with EISDIR and closes the fd.
  if (::fstat(fd, &st) != 0) bad = Errno();
  else if (S_ISDIR(st.st_mode)) bad = HResultFromErrno(EISDIR);
  if (FAILED(bad)) {
    ::close(fd);
    return bad;
  }
  std::shared_ptr<Descriptor> file;
  // Until the Descriptor exists the fd has no owner, so an allocation failure must close it by
  // hand.
  try {
    file = std::make_shared<Descriptor>(fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *out = new (std::nothrow) FileStream(std::move(file), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orin
