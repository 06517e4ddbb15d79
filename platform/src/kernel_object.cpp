#include "kernel_object.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdint>

namespace orin::detail {

std::mutex& KernelLock() {
  // Never destroyed: threads ending during process exit still release their mutexes.
  static auto* lock = new std::mutex;
  return *lock;
}

SignalFd::SignalFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SignalFd::~SignalFd() {
  if (fd_ >= 0) ::close(fd_);
}

void SignalFd::raise() {
  if (raised_) return;
  uint64_t one = 1;
  // Cannot fail: the counter only ever holds 0 or 1.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  raised_ = true;
}

void SignalFd::lower() {
  if (!raised_) return;
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
  raised_ = false;
}

}  // namespace orin::detail
