#pragma once
// Kernel handles. A HANDLE names one reference to a kernel object (event, waitable timer,
// mutex, thread). The value is a small number from a process-wide table, never an address:
// it fits in 32 bits (HandleToLong/LongToHandle), a closed handle is refused with EBADF
// instead of touching freed memory, and values are not reused soon after closing.
// An object lives while any handle to it is open or a wait is using it.
#include <cstdint>
#include <utility>
#include "orin/export.h"
#include "orin/kernel_types.h"

namespace orin {

struct HandleValue;  // never defined: a HANDLE is only compared, stored and passed on
using HANDLE = HandleValue*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

inline int32_t HandleToLong(HANDLE h) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(h)); }
inline HANDLE LongToHandle(int32_t v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }

// Closes one handle; the object goes when its last handle is closed and no wait uses it.
// False (EBADF) for a null, closed or unknown handle.
ORIN_API bool CloseHandle(HANDLE h);

// A second handle to the same object, to be closed on its own. Null (EBADF) for a bad handle.
ORIN_API HANDLE DuplicateHandle(HANDLE h);

// Owns one handle and closes it on destruction.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace orin
