#pragma once
// A member's connection to its host. The engine's event thread reads it; any thread writes it,
// under the link's lock, straight to the socket: a put leaves from the thread that made it, and
// the io thread never watches this socket, so a burst from the host wakes one thread, the one
// that raises it. What the socket does not take at once waits here and goes out with the next
// write, a flush from the event thread when the socket has room, or the next heartbeat.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include "orin/hresult.h"
#include "session_key.h"

namespace orin::peer {

class HostLink {
 public:
  using Clock = std::chrono::steady_clock;
  // Takes the descriptor (connected, blocking or not) and the seal of a keyed session (or null).
  HostLink(int fd, std::unique_ptr<FrameSeal> seal, size_t maxWaiting);
  ~HostLink();  // closes the descriptor: only once nothing reads it any more
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  int fd() const { return fd_; }
  // Whole frames back to back, each sealed on its own in a keyed session. S_OK once written or
  // waiting; the failure that broke the link otherwise (kPeerBacklog beyond maxWaiting bytes
  // waiting, a system error, kPeerConnectionLost once broken). *waits: bytes now wait for room.
  HRESULT Write(std::string_view frames, bool* waits);
  // Writes what waits, as far as the socket takes it.
  HRESULT Flush(bool* waits);
  bool Waiting();
  Clock::time_point LastWrite();
  // Shuts the socket both ways: a reader waiting on it wakes to its end. Writes fail after.
  void Shut();
  // For the reading thread only (opening is independent of sealing).
  FrameSeal* seal() { return seal_.get(); }

 private:
  HRESULT FlushLocked();

  const int fd_;
  std::unique_ptr<FrameSeal> seal_;
  const size_t maxWaiting_;
  std::mutex mu_;
  std::string waiting_;  // GUARDED_BY(mu_): sealed bytes not yet written, from waitingAt_
  size_t waitingAt_ = 0;
  HRESULT broken_ = S_OK;  // GUARDED_BY(mu_)
  Clock::time_point lastWrite_ = Clock::now();
};

}  // namespace orin::peer
