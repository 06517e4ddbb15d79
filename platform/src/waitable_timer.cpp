// A waitable timer keeps two timerfds: relative due times run on the monotonic clock, so that
// changing the wall clock does not move them, and absolute ones on the wall clock, so that they
// follow it. Only one of them is armed at a time.
#include "orin/waitable_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include "kernel_object.h"
#include "orin/last_error.h"
#include "orin/system_time.h"

namespace orin {
namespace detail {
namespace {

constexpr int64_t kUnitsPerSecond = 10'000'000;

timespec FromUnits(int64_t units) {
  return timespec{static_cast<time_t>(units / kUnitsPerSecond), static_cast<long>(units % kUnitsPerSecond) * 100};
}

class TimerObject final : public KernelObject {
 public:
  explicit TimerObject(bool manualReset)
      : manualReset_(manualReset),
        monotonic_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
        wallClock_(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {}
  ~TimerObject() override {
    if (monotonic_ >= 0) ::close(monotonic_);
    if (wallClock_ >= 0) ::close(wallClock_);
  }

  bool valid() const { return monotonic_ >= 0 && wallClock_ >= 0; }

  void refresh() override {
    // Both clocks are drained every time, so neither keeps a stale expiry.
    bool relativeDue = Expired(monotonic_);
    bool absoluteDue = Expired(wallClock_);
    if (relativeDue || absoluteDue) signalled_ = true;
  }
  bool signalledFor(DWORD) const override { return signalled_; }
  bool acquire(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }
  void appendPollFds(std::vector<pollfd>& fds) const override {
    fds.push_back({monotonic_, POLLIN, 0});
    fds.push_back({wallClock_, POLLIN, 0});
  }

  bool set(int64_t dueTime, int32_t periodMs) {
    itimerspec when{};
    when.it_interval = timespec{periodMs / 1000, static_cast<long>(periodMs % 1000) * 1'000'000};
    int fd;
    int flags;
    if (dueTime < 0) {
      fd = monotonic_;
      flags = 0;
      when.it_value = FromUnits(dueTime == INT64_MIN ? INT64_MAX : -dueTime);
    } else {
      fd = wallClock_;
      flags = TFD_TIMER_ABSTIME;
      int64_t unixUnits = dueTime - kFileTimeUnixEpoch;
      when.it_value = FromUnits(unixUnits > 0 ? unixUnits : 0);
    }
    // A zero it_value would disarm the timer; the earliest moment makes it due at once.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    disarm();  // also forgets expirations not yet seen
    signalled_ = false;
    if (::timerfd_settime(fd, flags, &when, nullptr) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  void cancel() {
    refresh();  // an expiry that already happened keeps the timer signalled
    disarm();
  }

 private:
  static bool Expired(int fd) {
    uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
  }

  void disarm() {
    itimerspec off{};
    ::timerfd_settime(monotonic_, 0, &off, nullptr);
    ::timerfd_settime(wallClock_, 0, &off, nullptr);
  }

  const bool manualReset_;
  bool signalled_ = false;
  int monotonic_;
  int wallClock_;
};

}  // namespace
}  // namespace detail

HANDLE CreateWaitableTimer(bool manualReset) {
  auto timer = std::make_shared<detail::TimerObject>(manualReset);
  if (!timer->valid()) {
    detail::SetLastErrorFromErrno();
    return nullptr;
  }
  return detail::InsertHandle(std::move(timer));
}

bool SetWaitableTimer(HANDLE h, int64_t dueTime, int32_t periodMs) {
  auto timer = detail::LookupHandleAs<detail::TimerObject>(h);
  if (!timer) return false;
  if (periodMs < 0) {
    SetLastError(EINVAL);
    return false;
  }
  std::lock_guard guard(detail::KernelLock());
  return timer->set(dueTime, periodMs);
}

bool CancelWaitableTimer(HANDLE h) {
  auto timer = detail::LookupHandleAs<detail::TimerObject>(h);
  if (!timer) return false;
  std::lock_guard guard(detail::KernelLock());
  timer->cancel();
  return true;
}

}  // namespace orin
