#pragma once
// Internals shared by the stream implementations and the compound-document streams.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "orin/stream.h"

namespace orin::detail {

// The bytes behind a memory stream and its clones.
struct MemoryData {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  bool readOnly = false;
  // Set for streams whose bytes go somewhere on Commit (compound documents): called by Commit,
  // with `mutex` held, and on destruction while changes are still unwritten.
  std::function<HRESULT(const std::vector<uint8_t>&)> commit;
  bool dirty = false;

  ~MemoryData() {
    if (commit && dirty) commit(bytes);
  }
};

// A new stream over `data` at position 0.
HRESULT CreateMemoryStreamOn(std::shared_ptr<MemoryData> data, IStream** out);

// Reads up to cb bytes from `src` at its position and writes them to `dest`, in chunks.
HRESULT CopyStreamRange(IStream* src, IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written);

// New position for a seek from `base` by `move`; STG_E_INVALIDFUNCTION when it would be
// negative or past the 64-bit range.
HRESULT SeekTarget(uint64_t base, int64_t move, uint64_t* out);

}  // namespace orin::detail
