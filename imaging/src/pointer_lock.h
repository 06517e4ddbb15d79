#pragma once
// The pointer-lock protocol shared by buffers and pictures.
//
// Callers that hold a raw pointer into an object's storage take a pointer lock; a resize waits
// until no pointer lock is held and keeps new locks out while it runs. Both waits serve the
// calling thread's messages (PumpingWait), so a single-threaded caller can still receive the
// call that releases the lock it waits for.
//
// Two events mirror the state for waiters: the resize gate (signalled while no resize runs) and
// the no-locks event (signalled while the lock count is 0). The count and the resizing flag
// themselves change only under a small internal mutex, so that a lock taken while the last
// other lock is released can never leave the no-locks event signalled with a lock held.
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>
#include "orin/handle.h"
#include "orin/hresult.h"

namespace orin::imaging {

class PointerLockGate {
 public:
  PointerLockGate();
  ~PointerLockGate();
  PointerLockGate(const PointerLockGate&) = delete;
  PointerLockGate& operator=(const PointerLockGate&) = delete;

  // E_OUTOFMEMORY (or the system error) when the events could not be created.
  HRESULT init() const { return initResult_; }

  // Waits while a resize runs, then counts one more lock.
  void lock();
  // Counts one lock less; extra unlocks are ignored (the count never goes below 0).
  void unlock();
  int32_t lockCount();

  // Keeps new locks out and waits until none is held. Must be paired with endResize. A caller
  // that holds a pointer lock itself waits until another call releases it.
  void beginResize();
  void endResize();
  // As beginResize, but fails at once with ORIN_E_OWNPOINTERLOCK, doing nothing, when the
  // calling thread holds a pointer lock: only other threads' locks are waited for. S_OK must be
  // paired with endResize.
  HRESULT beginReplace();

 private:
  void wait(HANDLE event);

  std::mutex m_;
  int32_t count_ = 0;
  // Who holds the locks: one entry per thread with a positive count (few at a time). Unlocks
  // from a thread that holds none are taken from the first entry.
  std::vector<std::pair<std::thread::id, int32_t>> holders_;
  bool resizing_ = false;
  UniqueHandle gate_;     // manual reset, signalled while !resizing_
  UniqueHandle noLocks_;  // manual reset, signalled while count_ == 0
  HRESULT initResult_ = S_OK;
};

// Holds a resize for the life of the scope.
class ResizeScope {
 public:
  explicit ResizeScope(PointerLockGate& g) : g_(g) { g_.beginResize(); }
  ~ResizeScope() { g_.endResize(); }
  ResizeScope(const ResizeScope&) = delete;
  ResizeScope& operator=(const ResizeScope&) = delete;

 private:
  PointerLockGate& g_;
};

}  // namespace orin::imaging
