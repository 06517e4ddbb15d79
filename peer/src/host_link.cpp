#include "host_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include "frame.h"
#include "orin/orinpeer.h"

namespace orin::peer {

HostLink::HostLink(int fd, std::unique_ptr<FrameSeal> seal, size_t maxWaiting)
    : fd_(fd), seal_(std::move(seal)), maxWaiting_(maxWaiting) {}

HostLink::~HostLink() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT HostLink::Write(std::string_view frames, bool* waits) {
  std::lock_guard lk(mu_);
  *waits = false;
  if (FAILED(broken_)) return broken_;
  // Sealed here, under the lock, in the order the frames go out, which is the order of the nonces.
  if (seal_) {
    ForEachFrame(frames, [&](std::string_view f) { waiting_ += seal_->Seal(f); });
  } else {
    waiting_.append(frames);
  }
  if (waiting_.size() - waitingAt_ > maxWaiting_) {
    // A host that does not read is not allowed to make this member hold its backlog.
    broken_ = kPeerBacklog;
    return broken_;
  }
  HRESULT hr = FlushLocked();
  *waits = waitingAt_ < waiting_.size();
  return hr;
}

HRESULT HostLink::Flush(bool* waits) {
  std::lock_guard lk(mu_);
  HRESULT hr = FAILED(broken_) ? broken_ : FlushLocked();
  *waits = SUCCEEDED(hr) && waitingAt_ < waiting_.size();
  return hr;
}

HRESULT HostLink::FlushLocked() {
  while (waitingAt_ < waiting_.size()) {
    const ssize_t n =
        ::send(fd_, waiting_.data() + waitingAt_, waiting_.size() - waitingAt_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      waitingAt_ += static_cast<size_t>(n);
      lastWrite_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    broken_ = n < 0 ? HResultFromErrno(errno) : kPeerHostClosed;
    return broken_;
  }
  if (waitingAt_ == waiting_.size()) {
    waiting_.clear();
    waitingAt_ = 0;
    if (waiting_.capacity() > (1u << 20)) std::string().swap(waiting_);  // a burst's room is not kept
  } else if (waitingAt_ > (1u << 20)) {
    waiting_.erase(0, waitingAt_);
    waitingAt_ = 0;
  }
  return S_OK;
}

bool HostLink::Waiting() {
  std::lock_guard lk(mu_);
  return SUCCEEDED(broken_) && waitingAt_ < waiting_.size();
}

HostLink::Clock::time_point HostLink::LastWrite() {
  std::lock_guard lk(mu_);
  return lastWrite_;
}

void HostLink::Shut() {
  std::lock_guard lk(mu_);
  if (SUCCEEDED(broken_)) broken_ = kPeerConnectionLost;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace orin::peer
