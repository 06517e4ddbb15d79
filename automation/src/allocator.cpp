// The task allocator: plain malloc, so memory handed between modules is freed by the same heap.
#include <cstdint>
#include <cstdlib>

#include "orin/stream.h"

namespace orin {

namespace {
// Larger requests cannot be satisfied and would overflow size arithmetic in callers' headers.
constexpr size_t kMaxAlloc = static_cast<size_t>(PTRDIFF_MAX);
}  // namespace

void* CoTaskMemAlloc(size_t size) {
  if (size > kMaxAlloc) return nullptr;
  return std::malloc(size ? size : 1);  // a zero-byte request still gives a unique pointer
}

void* CoTaskMemRealloc(void* p, size_t size) {
  if (!p) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(p);
    return nullptr;
  }
  if (size > kMaxAlloc) return nullptr;  // p stays valid, as with realloc
  return std::realloc(p, size);
}

void CoTaskMemFree(void* p) { std::free(p); }

}  // namespace orin
