#pragma once
// Helpers of the peer tests: settings on a port range of this test process, an engine sink that
// records its events as text, and a raw TCP client that can misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "frame.h"
#include "peer_engine.h"

namespace orin::peer::test {

// A port range of its own for each test process, so parallel runs do not meet.
inline uint16_t TestBasePort() { return static_cast<uint16_t>(20000 + (getpid() % 600) * 64); }

// A session name of this test process (a parallel run may host "demo" on an overlapping range).
inline std::string Named(const char* base) { return std::string(base) + "-" + std::to_string(getpid()); }

inline EngineSettings FastSettings() {
  EngineSettings s;
  s.basePort = TestBasePort();
  s.heartbeatMs = 200;
  s.silenceMs = 1000;
  s.connectTimeoutMs = 1000;
  return s;
}

// Events as "R from to kind payload", "J id", "L id".
class Recorder final : public EngineSink {
 public:
  bool Acquire() override { return true; }
  void Unacquire() override {}
  void Received(const ReceivedMessage* messages, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      const ReceivedMessage& m = messages[i];
      const std::string payload(m.payload);
      add("R " + std::to_string(m.from) + " " + std::to_string(m.to) + " " + std::to_string(m.kind) + " " + payload);
      if (onReceived) onReceived(m.from, payload);
    }
  }
  void PlayerLeft(uint32_t id) override { add("L " + std::to_string(id)); }
  void PlayerJoined(uint32_t id) override { add("J " + std::to_string(id)); }

  std::vector<std::string> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  bool has(const std::string& e) {
    std::lock_guard lk(mu_);
    for (const auto& x : events_)
      if (x == e) return true;
    return false;
  }
  // Waits up to ms for the event to be recorded.
  bool waitFor(const std::string& e, int ms = 5000) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      for (const auto& x : events_)
        if (x == e) return true;
      return false;
    });
  }
  size_t count(char kind) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& x : events_) n += x[0] == kind;
    return n;
  }
  std::function<void(uint32_t, const std::string&)> onReceived;

 private:
  void add(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A plain blocking TCP client on 127.0.0.1.
class RawClient {
 public:
  // rcvbuf: a receive buffer this small (before connecting), as a slow reader has; 0 keeps the default.
  explicit RawClient(uint16_t port, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Sends as much of bytes as the peer takes within ms; the count taken.
  size_t sendFor(const std::string& bytes, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t sent = 0;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (r > 0) sent += static_cast<size_t>(r);
    }
    return sent;
  }
  // Reads one frame's body (type and fields, or a sealed body) within ms; empty on failure.
  std::vector<uint8_t> readBody(int ms = 3000) {
    uint8_t header[4];
    if (!readExact(header, 4, ms)) return {};
    uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (n == 0 || n > (1u << 24)) return {};
    std::vector<uint8_t> body(n);
    if (!readExact(body.data(), n, ms)) return {};
    return body;
  }
  // Reads one frame (within ms); nullopt on close, error or time-out.
  std::optional<Frame> readFrame(int ms = 3000) {
    auto body = readBody(ms);
    if (body.empty()) return std::nullopt;
    return ParseBody(body.data(), body.size());
  }
  // Reads frames until one of type t (skipping Pings and others); nullopt when none comes.
  std::optional<Frame> readUntil(FrameType t, int ms = 3000) {
    for (;;) {
      auto f = readFrame(ms);
      if (!f || f->type == t) return f;
    }
  }
  // True when the peer closes the connection within ms (whatever it sends before).
  bool closedWithin(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return true;
    }
    return false;
  }

 private:
  bool readExact(uint8_t* p, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, ms) <= 0) return false;
      ssize_t r = recv(fd_, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// A host that answers one member's Hello with a Welcome (id 2) and then does what act says, on
// a thread of its own; for the member's view of a host that misbehaves.
class FakeHost {
 public:
  explicit FakeHost(std::function<void(int fd)> act) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this, act = std::move(act)] {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      fd_ = accept(listen_, nullptr, nullptr);
      uint8_t header[4];
      if (recv(fd_, header, 4, MSG_WAITALL) != 4) return;
      std::vector<char> body(header[0] | (header[1] << 8));
      if (recv(fd_, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) return;
      std::string welcome = EncodeWelcome(2, {1, 2});
      ::send(fd_, welcome.data(), welcome.size(), MSG_NOSIGNAL);
      act(fd_);
    });
  }
  ~FakeHost() {
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listen_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orin::peer::test
