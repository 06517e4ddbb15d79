/*
 * Implements a recursive mutex kernel object. CreateMutex makes one and may take it for the caller
 * at once, the wait functions acquire it through the KernelObject hooks, and ReleaseMutex gives
 * back one level of ownership. Every change of owner, count or signal happens under KernelLock().
 * The owning thread's ownedMutexes list records each mutex it holds, so that AbandonMutexes can
 * free them all when the thread ends, and the next acquirer learns of it.
 */
#include "orin/mutex.h"

#include <algorithm>
#include <utility>
#include "kernel_object.h"
#include "thread_state.h"

namespace orin {
namespace detail {
namespace {

// The eventfd is raised while nobody owns the mutex, so that waiters sleep while it is owned.
class MutexObject final : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject() { signal_.raise(); }

  bool valid() const { return signal_.valid(); }

  bool signalledFor(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }

  // Returns true only for the first acquisition after an abandonment, which the wait reports as
  // WAIT_ABANDONED. A repeat acquisition by the owner only counts up, so three acquires need three
  // releases.
  bool acquire(DWORD threadId) override {
    if (owner_ == threadId) {
      ++count_;
      return false;
    }
    owner_ = threadId;
    count_ = 1;
    signal_.lower();
    CurrentThread().ownedMutexes.push_back(shared_from_this());
    return std::exchange(abandoned_, false);
  }

  void appendPollFds(std::vector<pollfd>& fds) const override { fds.push_back({signal_.fd(), POLLIN, 0}); }

  // Only the owner may release. Its list entry goes only when the count is back at zero, which is
  // also when waiters are let in.
  bool release(ThreadState& thread) {
    if (owner_ != thread.id) return false;
    if (--count_ == 0) {
      owner_ = 0;
      signal_.raise();
      auto& owned = thread.ownedMutexes;
      owned.erase(std::find(owned.begin(), owned.end(), shared_from_this()));
    }
    return true;
  }

  // The owner thread ended while holding the mutex.
  void abandon() {
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    signal_.raise();
  }

 private:
  DWORD owner_ = 0;
  uint32_t count_ = 0;
  bool abandoned_ = false;
  SignalFd signal_;
};

}  // namespace

void AbandonMutexes(ThreadState& thread) {
  std::vector<std::shared_ptr<KernelObject>> owned;  // let go outside the lock
  std::lock_guard guard(KernelLock());
  owned.swap(thread.ownedMutexes);
  // acquire is the only code shown that fills ownedMutexes, and it adds MutexObjects, so the cast
  // matches what was stored.
  for (auto& object : owned) static_cast<MutexObject&>(*object).abandon();
}

}  // namespace detail

HANDLE CreateMutex(bool initialOwner) {
  auto mutex = std::make_shared<detail::MutexObject>();
  if (!mutex->valid()) {
    detail::SetLastErrorFromErrno();
    return nullptr;
  }
  if (initialOwner) {
    std::lock_guard guard(detail::KernelLock());
    // The result is ignored because a new mutex cannot have been abandoned.
    mutex->acquire(detail::CurrentThread().id);
  }
  return detail::InsertHandle(std::move(mutex));
}

bool ReleaseMutex(HANDLE h) {
  auto mutex = detail::LookupHandleAs<detail::MutexObject>(h);
  if (!mutex) return false;
  detail::ThreadState& thread = detail::CurrentThread();
  std::lock_guard guard(detail::KernelLock());
  if (!mutex->release(thread)) {
    SetLastError(EPERM);
    return false;
  }
  return true;
}

}  // namespace orin
