/*
 * Connects to a Redis server on the loopback address, encodes commands as RESP arrays of bulk
 * strings, and parses replies through RespReader, which keeps one growing buffer and a read offset
 * into it. Dial ends the process when the connection fails. SendAll and the reader signal a closed
 * or failing socket by stopping or returning false, which lets a caller end its read loop.
 */
#pragma once
// The little of the Redis protocol peer_bench needs: dial the server, send commands, read the
// replies and the messages pushed to a subscriber.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

inline int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection ends the whole process with exit status 1 instead of returning an error.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("peer_bench: connect to redis");
    std::exit(1);
  }
  int one = 1;
  // Turns off Nagle's algorithm so each short command leaves at once instead of waiting to be
  // batched.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline std::string Command(std::initializer_list<std::string> parts) {
  // Example: Command({"PUBLISH", "ch", "hi"}) gives
  // "*3\r\n$7\r\nPUBLISH\r\n$2\r\nch\r\n$2\r\nhi\r\n".
  std::string s = "*" + std::to_string(parts.size()) + "\r\n";
  for (const auto& p : parts) s += "$" + std::to_string(p.size()) + "\r\n" + p + "\r\n";
  return s;
}

inline void SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A short send
    // loops for the rest, and an error or 0 abandons whatever is still unsent.
    ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Reads RESP replies from a socket.
class RespReader {
 public:
  explicit RespReader(int fd) : fd_(fd) {}
  // Returns the next CRLF-terminated line without its CRLF, reading from the socket until a whole
  // line is buffered; false if the socket closes or fails first.
  bool line(std::string* out) {
    for (;;) {
      auto p = buf_.find("\r\n", at_);
      if (p != std::string::npos) {
        *out = buf_.substr(at_, p - at_);
        at_ = p + 2;
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool bulk(size_t n, std::string* out) {
    // Waits for n payload bytes plus the trailing CRLF, which is skipped without being checked.
    while (buf_.size() - at_ < n + 2)
      if (!fill()) return false;
    *out = buf_.substr(at_, n);
    at_ += n + 2;
    return true;
  }
  // One array of bulk strings (a pushed message); false at the end.
  bool array(std::vector<std::string>* items) {
    std::string l;
    if (!line(&l) || l.empty() || l[0] != '*') return false;
    items->clear();
    // The count after '*' drives the loop, so "*0" or a null "*-1" yields an empty list and true.
    for (long i = std::atol(l.c_str() + 1); i > 0; --i) {
      if (!line(&l) || l.empty()) return false;
      if (l[0] == '$') {
        std::string b;
        if (!bulk(std::atol(l.c_str() + 1), &b)) return false;
        items->push_back(b);
      } else {
        // Non-bulk elements such as the integer ":3" keep their text after the type byte, here
        // "3".
        items->push_back(l.substr(1));
      }
    }
    return true;
  }

 private:
  bool fill() {
    // Consumed bytes are dropped only after more than 64 KiB of them pile up, so the unread tail
    // is moved rarely rather than on every read.
    if (at_ > 65536) {
      buf_.erase(0, at_);
      at_ = 0;
    }
    char tmp[65536];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
  // Offset of the first unconsumed byte in buf_.
  size_t at_ = 0;
};

}  // namespace bench
