/*
 * Implements the pointer-lock gate. lock and unlock keep a total count and a per-thread tally
 * under m_. beginResize raises the resizing flag, then waits for the count to reach zero, and
 * endResize lowers the flag again. Every wait releases m_ first, sleeps on an event through wait,
 * and then rechecks the state under m_.
 */
#include "pointer_lock.h"

#include <thread>
#include "orin/event.h"
#include "orin/orincore.h"
#include "orin/last_error.h"
#include "orin/pumping_wait.h"
#include "orin/wait.h"

namespace orin::imaging {

PointerLockGate::PointerLockGate()
    : gate_(CreateEvent(true, true)), noLocks_(CreateEvent(true, true)) {
  if (!gate_ || !noLocks_) {
    DWORD err = GetLastError();
    // A failed creation with no system error code is reported as out of memory. The gate still
    // works without the events, because wait falls back to 1 ms sleeps when a handle is null.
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
        const std::thread::id me = std::this_thread::get_id();
        bool found = false;
        for (auto& h : holders_)
          if (h.first == me) { ++h.second; found = true; break; }
        if (!found) holders_.emplace_back(me, 1);
        // Only the step from 0 to 1 resets the no-locks event, and it does so under m_, so
        // beginResize, which rereads count_ under m_, never ends its wait early.
        if (count_++ == 0 && noLocks_) ResetEvent(noLocks_.get());
        return;
      }
    }
    // A resize is running, so the mutex is released before waiting on the gate. The loop then
    // retries, because another resize may start before this thread runs again.
    wait(gate_.get());
  }
}

void PointerLockGate::unlock() {
  std::lock_guard g(m_);
  if (count_ == 0) return;
  if (!holders_.empty()) {
    const std::thread::id me = std::this_thread::get_id();
    size_t at = 0;
    for (size_t i = 0; i < holders_.size(); ++i)
      if (holders_[i].first == me) { at = i; break; }
    if (--holders_[at].second == 0) holders_.erase(holders_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Only the last release signals the event that beginResize waits on.
  if (--count_ == 0 && noLocks_) SetEvent(noLocks_.get());
}

HRESULT PointerLockGate::beginReplace() {
  {
    std::lock_guard g(m_);
    const std::thread::id me = std::this_thread::get_id();
    for (auto& h : holders_)
      if (h.first == me) return ORIN_E_OWNPOINTERLOCK;
  }
  beginResize();
  return S_OK;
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
