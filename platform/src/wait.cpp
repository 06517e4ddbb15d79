// The waits sleep in poll() on the descriptors of the objects that are not yet signalled (and of
// the message queue), then test and acquire under the kernel lock. A descriptor is readable only
// while its object is signalled, and whoever takes a signal lowers it, so a waiter that loses a
// race finds nothing ready and sleeps again: no spinning.
#include "orin/wait.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>
#include "kernel_object.h"
#include "message_queue_impl.h"
#include "orin/last_error.h"
#include "thread_state.h"

namespace orin {
namespace detail {
namespace {

using Objects = std::vector<std::shared_ptr<KernelObject>>;

bool Resolve(DWORD count, const HANDLE* handles, DWORD limit, bool distinct, Objects* out) {
  if (count > limit || (count > 0 && !handles)) {
    SetLastError(EINVAL);
    return false;
  }
  out->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle(handles[i]);
    if (!object) return false;  // EBADF
    if (distinct) {
      for (const auto& other : *out) {
        if (other == object) {
          SetLastError(EINVAL);
          return false;
        }
      }
    }
    out->push_back(std::move(object));
  }
  return true;
}

// Tests, and acquires when satisfied. Returns the wait result, or WAIT_TIMEOUT when not yet
// satisfied, in which case fds holds what to sleep on. REQUIRES: KernelLock() held.
DWORD TryAcquire(const Objects& objects, bool waitAll, DWORD threadId, std::vector<pollfd>& fds) {
  for (const auto& object : objects) object->refresh();
  if (!waitAll) {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->signalledFor(threadId))
        return (objects[i]->acquire(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
    }
    for (const auto& object : objects) object->appendPollFds(fds);
    return WAIT_TIMEOUT;
  }
  bool all = true;
  for (const auto& object : objects) {
    if (!object->signalledFor(threadId)) {
      all = false;
      object->appendPollFds(fds);
    }
  }
  if (!all) return WAIT_TIMEOUT;
  DWORD result = WAIT_OBJECT_0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->acquire(threadId) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
  }
  return result;
}

DWORD WaitOn(const Objects& objects, bool waitAll, DWORD timeoutMs, MessageQueue* queue) {
  using Clock = std::chrono::steady_clock;
  const DWORD threadId = CurrentThread().id;
  const bool infinite = timeoutMs == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    {
      std::lock_guard guard(KernelLock());
      DWORD result = TryAcquire(objects, waitAll, threadId, fds);
      if (result != WAIT_TIMEOUT) return result;
    }
    if (queue) {
      if (queue->hasInput()) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
      fds.push_back({queue->fd(), POLLIN, 0});
    }
    int pollTimeout = -1;
    if (!infinite) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollTimeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), pollTimeout) < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
  }
}

}  // namespace
}  // namespace detail

DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs) { return WaitForMultipleObjects(1, &h, false, timeoutMs); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs) {
  detail::Objects objects;
  if (count == 0) {
    SetLastError(EINVAL);
    return WAIT_FAILED;
  }
  if (!detail::Resolve(count, handles, MAXIMUM_WAIT_OBJECTS, waitAll, &objects)) return WAIT_FAILED;
  return detail::WaitOn(objects, waitAll, timeoutMs, nullptr);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs, DWORD wakeMask) {
  detail::Objects objects;
  if (waitAll) {
    SetLastError(EINVAL);
    return WAIT_FAILED;
  }
  if (!detail::Resolve(count, handles, MAXIMUM_WAIT_OBJECTS - 1, false, &objects)) return WAIT_FAILED;
  detail::MessageQueue* queue = nullptr;
  if (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) {
    queue = &detail::CurrentQueue();
    if (queue->fd() < 0) {
      SetLastError(EMFILE);
      return WAIT_FAILED;
    }
  }
  return detail::WaitOn(objects, false, timeoutMs, queue);
}

}  // namespace orin
