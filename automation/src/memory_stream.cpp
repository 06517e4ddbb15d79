// Growable streams over memory. Clones share the bytes and keep their own position.
#include <algorithm>
#include <cstring>
#include <new>

#include "orin/stream.h"
#include "stream_internal.h"

namespace orin {
namespace detail {

// Answered only by our own memory streams, so GetMemoryStreamBytes can tell them apart.
inline constexpr IID IID_MemoryStreamImpl = {0x5E1D7B3A, 0x0C4F, 0x4B8E, {0xA1, 0x6D, 0x2F, 0x90, 0x4C, 0x77, 0xE3, 0x12}};

// IStream over bytes held in a shared MemoryData. Every method locks that data's mutex, so clones
// made by Clone see each other's writes while each keeps its own pos_.
class MemoryStream final : public IStream {
 public:
  MemoryStream(std::shared_ptr<MemoryData> data, uint64_t pos) : data_(std::move(data)), pos_(pos) {}

  // The private IID hands back this object itself with one added reference; GetMemoryStreamBytes
  // casts it and then releases it. Every other IID goes to the table lookup.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_MemoryStreamImpl) {
      AddRef();
      *out = this;
      return S_OK;
    }
    return QueryInterfaceTable(this, iid, out, Entry<IStream>(), Entry<ISequentialStream>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Read(void* pv, uint32_t cb, uint32_t* read) override {
    // Zeroed first so every early return reports no bytes read.
    if (read) *read = 0;
    if (!pv && cb) return E_POINTER;
    std::lock_guard<std::mutex> g(data_->mutex);
    const auto& b = data_->bytes;
    // A position past the end, left by a seek or by SetSize shrinking the data, gives 0 bytes
    // available rather than a wrapped difference: with a size of 10 and a position of 14, nothing
    // is read.
    uint64_t avail = pos_ < b.size() ? b.size() - pos_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cb, avail));
    if (n) std::memcpy(pv, b.data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    // S_FALSE marks a short read; CopyStreamRange takes a count below the request as the end of
    // the source.
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
    if (written) *written = 0;
    if (!pv && cb) return E_POINTER;
    std::lock_guard<std::mutex> g(data_->mutex);
    if (data_->readOnly) return STG_E_ACCESSDENIED;
    // A zero-byte write neither grows the data nor marks it dirty, even from a position past the
    // end.
    if (cb == 0) return S_OK;
    auto& b = data_->bytes;
    // The sum can wrap only near 2^64. Both a wrapped sum and a size beyond what the vector can
    // hold become STG_E_MEDIUMFULL.
    uint64_t end = pos_ + cb;
    if (end < pos_ || end > b.max_size()) return STG_E_MEDIUMFULL;
    // resize may throw; the throw becomes E_OUTOFMEMORY with the bytes and position unchanged.
    try {
      if (end > b.size()) b.resize(end);  // a gap after a seek past the end reads as zeros
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(b.data() + pos_, pv, cb);
    pos_ = end;
    // Marks unwritten changes, so the commit callback runs in Commit or else in the MemoryData
    // destructor.
    data_->dirty = true;
    if (written) *written = cb;
    return S_OK;
  }

  // A seek may go past the end; only Write extends the data. The position is unchanged on any
  // failure.
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    std::lock_guard<std::mutex> g(data_->mutex);
    uint64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = pos_; break;
      case STREAM_SEEK_END: base = data_->bytes.size(); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    uint64_t target;
    // From the end of 100 bytes, a move of -150 needs 150 back, more than 100, so it fails; a move
    // of -30 gives 70.
    HRESULT hr = SeekTarget(base, move, &target);
    if (FAILED(hr)) return hr;
    pos_ = target;
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }

  // Growing fills with zeros. Shrinking leaves every stream's position where it was, including
  // positions now past the end.
  HRESULT SetSize(uint64_t size) override {
    std::lock_guard<std::mutex> g(data_->mutex);
    if (data_->readOnly) return STG_E_ACCESSDENIED;
    if (size > data_->bytes.max_size()) return STG_E_MEDIUMFULL;
    try {
      data_->bytes.resize(size);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    data_->dirty = true;
    return S_OK;
  }

  // The lock is not held here because each Read and Write takes it on its own, so the destination
  // may be a clone over the same bytes.
  HRESULT CopyTo(IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written) override {
    return CopyStreamRange(this, dest, cb, read, written);
  }

  HRESULT Commit(uint32_t) override {
    std::lock_guard<std::mutex> g(data_->mutex);
    if (!data_->commit) return S_OK;
    // The callback runs with the mutex held, so it must not call into streams over the same data.
    // dirty stays set on failure, so a later Commit or the destructor tries again.
    HRESULT hr = data_->commit(data_->bytes);
    if (SUCCEEDED(hr)) data_->dirty = false;
    return hr;
  }
  // A stream whose bytes go somewhere on Commit forgets its unwritten changes: the final release
  // then writes nothing.
  HRESULT Revert() override {
    std::lock_guard<std::mutex> g(data_->mutex);
    // Only the flag is cleared; the bytes keep the changes.
    data_->dirty = false;
    return S_OK;
  }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }

  // Only cbSize is filled in; the rest of the caller's STATSTG is left as it was.
  HRESULT Stat(STATSTG* stat, uint32_t) override {
    if (!stat) return E_POINTER;
    std::lock_guard<std::mutex> g(data_->mutex);
    stat->cbSize = data_->bytes.size();
    return S_OK;
  }

  // The clone starts at this stream's position, read under the lock, and shares data_, which lives
  // until the last stream over it is gone.
  HRESULT Clone(IStream** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> g(data_->mutex);
    *out = new (std::nothrow) MemoryStream(data_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // Copies all the bytes, whatever the position, as one snapshot taken under the lock.
  HRESULT CopyBytes(std::string* bytes) {
    std::lock_guard<std::mutex> g(data_->mutex);
    try {
      bytes->assign(data_->bytes.begin(), data_->bytes.end());
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  // Private so the object is destroyed only through Release.
  virtual ~MemoryStream() = default;
  RefCount refs_;
  std::shared_ptr<MemoryData> data_;
  uint64_t pos_;  // guarded by data_->mutex
};

HRESULT CreateMemoryStreamOn(std::shared_ptr<MemoryData> data, IStream** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) MemoryStream(std::move(data), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Positions stay between 0 and INT64_MAX. For a move of INT64_MIN, -(move + 1) is INT64_MAX, and
// adding 1 in unsigned arithmetic gives 2^63, where -move itself would overflow.
HRESULT SeekTarget(uint64_t base, int64_t move, uint64_t* out) {
  if (move < 0) {
    uint64_t back = static_cast<uint64_t>(-(move + 1)) + 1;  // no overflow for INT64_MIN
    if (back > base) return STG_E_INVALIDFUNCTION;
    *out = base - back;
  } else {
    uint64_t target = base + static_cast<uint64_t>(move);
    if (target < base || target > static_cast<uint64_t>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    *out = target;
  }
  return S_OK;
}

// Copies through a 64 KiB heap buffer, one Read and then one Write per chunk, until cb bytes are
// read, the source runs short or a call fails.
HRESULT CopyStreamRange(IStream* src, IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written) {
  if (read) *read = 0;
  if (written) *written = 0;
  if (!dest) return E_POINTER;
  constexpr uint32_t kChunk = 64 * 1024;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
  if (!buf) return E_OUTOFMEMORY;
  uint64_t totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  while (totalRead < cb) {
    // A cb of 100000 reads 65536 bytes and then 34464.
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, cb - totalRead));
    uint32_t got = 0;
    hr = src->Read(buf.get(), want, &got);
    if (FAILED(hr)) break;
    totalRead += got;
    uint32_t put = 0;
    if (got) {
      hr = dest->Write(buf.get(), got, &put);
      // Counted before the failure check, so bytes a failing Write still took are reported.
      totalWritten += put;
      if (FAILED(hr)) break;
      // A write that succeeds but takes fewer bytes than it was given stops the copy as a full
      // medium.
      if (put < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
    }
    // The S_FALSE of a short Read is not passed on to the caller.
    if (got < want) {
      hr = S_OK;  // end of the source
      break;
    }
  }
  // Totals are reported on every path after the buffer is allocated, failures included.
  if (read) *read = totalRead;
  if (written) *written = totalWritten;
  return hr;
}

}  // namespace detail

HRESULT CreateMemoryStream(IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<detail::MemoryData> data(new (std::nothrow) detail::MemoryData);
  if (!data) return E_OUTOFMEMORY;
  return detail::CreateMemoryStreamOn(std::move(data), out);
}

HRESULT CreateMemoryStreamFrom(const void* bytes, size_t size, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null pointer is allowed only with size 0, which gives an empty stream.
  if (!bytes && size) return E_POINTER;
  std::shared_ptr<detail::MemoryData> data(new (std::nothrow) detail::MemoryData);
  if (!data) return E_OUTOFMEMORY;
  try {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data->bytes.assign(p, p + size);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return detail::CreateMemoryStreamOn(std::move(data), out);
}

// Works only on streams made here; any other IStream fails the private IID query and yields
// E_INVALIDARG.
HRESULT GetMemoryStreamBytes(IStream* stream, std::string* bytes) {
  if (!stream || !bytes) return E_POINTER;
  void* p = nullptr;
  if (FAILED(stream->QueryInterface(detail::IID_MemoryStreamImpl, &p)) || !p) return E_INVALIDARG;
  auto* ms = static_cast<detail::MemoryStream*>(p);
  HRESULT hr = ms->CopyBytes(bytes);
  // Balances the reference that QueryInterface added.
  ms->Release();
  return hr;
}

}  // namespace orin
