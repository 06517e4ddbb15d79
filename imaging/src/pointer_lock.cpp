#include "pointer_lock.h"

#include <thread>
#include "orin/event.h"
#include "orin/last_error.h"
#include "orin/pumping_wait.h"
#include "orin/wait.h"

namespace orin::imaging {

PointerLockGate::PointerLockGate()
    : gate_(CreateEvent(true, true)), noLocks_(CreateEvent(true, true)) {
  if (!gate_ || !noLocks_) {
    DWORD err = GetLastError();
    initResult_ = err ? HResultFromErrno(static_cast<int>(err)) : E_OUTOFMEMORY;
  }
}

PointerLockGate::~PointerLockGate() = default;

void PointerLockGate::wait(HANDLE event) {
  if (!event || PumpingWait(event) == WAIT_FAILED) {
    // The events could not be used: fall back to polling the state, gently.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PointerLockGate::lock() {
  for (;;) {
    {
      std::lock_guard g(m_);
      if (!resizing_) {
        if (count_++ == 0 && noLocks_) ResetEvent(noLocks_.get());
        return;
      }
    }
    wait(gate_.get());
  }
}

void PointerLockGate::unlock() {
  std::lock_guard g(m_);
  if (count_ > 0 && --count_ == 0 && noLocks_) SetEvent(noLocks_.get());
}

int32_t PointerLockGate::lockCount() {
  std::lock_guard g(m_);
  return count_;
}

void PointerLockGate::beginResize() {
  for (;;) {
    {
      std::lock_guard g(m_);
      if (!resizing_) {
        resizing_ = true;
        if (gate_) ResetEvent(gate_.get());
        break;
      }
    }
    wait(gate_.get());
  }
  // No new lock can be taken now, so the count only falls.
  for (;;) {
    {
      std::lock_guard g(m_);
      if (count_ == 0) return;
    }
    wait(noLocks_.get());
  }
}

void PointerLockGate::endResize() {
  std::lock_guard g(m_);
  resizing_ = false;
  if (gate_) SetEvent(gate_.get());
}

}  // namespace orin::imaging
