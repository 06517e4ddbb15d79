/*
 * Implements events as kernel objects whose signalled state is the flag of a SignalFd, so that
 * waits can poll its descriptor. CreateEvent enters a new event into the handle table, and
 * SetEvent and ResetEvent find it by handle and type and change the flag under the kernel lock. A
 * satisfied wait calls acquire, which lowers an auto-reset event so that one signal releases one
 * waiter.
 */
#include "orin/event.h"

#include "kernel_object.h"

namespace orin {
namespace detail {
namespace {

// The flag is the eventfd itself: raised while signalled.
class EventObject final : public KernelObject {
 public:
  explicit EventObject(bool manualReset) : manualReset_(manualReset) {}

  bool valid() const { return signal_.valid(); }
  void set() { signal_.raise(); }
  void reset() { signal_.lower(); }

  bool signalledFor(DWORD) const override { return signal_.raised(); }
  // An event is never abandoned, so this always returns false.
  bool acquire(DWORD) override {
    if (!manualReset_) signal_.lower();
    return false;
  }
  void appendPollFds(std::vector<pollfd>& fds) const override { fds.push_back({signal_.fd(), POLLIN, 0}); }

 private:
  const bool manualReset_;
  SignalFd signal_;
};

}  // namespace
}  // namespace detail

HANDLE CreateEvent(bool manualReset, bool initialState) {
  auto event = std::make_shared<detail::EventObject>(manualReset);
  if (!event->valid()) {
    detail::SetLastErrorFromErrno();
    return nullptr;
  }
  if (initialState) event->set();  // not shared yet: no lock needed
  return detail::InsertHandle(std::move(event));
}

bool SetEvent(HANDLE h) {
  auto event = detail::LookupHandleAs<detail::EventObject>(h);
  if (!event) return false;
  std::lock_guard guard(detail::KernelLock());
  event->set();
  return true;
}

bool ResetEvent(HANDLE h) {
  auto event = detail::LookupHandleAs<detail::EventObject>(h);
  if (!event) return false;
  std::lock_guard guard(detail::KernelLock());
  event->reset();
  return true;
}

}  // namespace orin
