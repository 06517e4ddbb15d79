// What a hostile party that can reach a host's port costs it, measured against a host engine in
// this process on loopback (attack.sh runs every part):
//
//   attack_bench memory   [CONNS=64]          resident memory of the host around CONNS connections
//                                             that each announce the largest frame (5 bytes each)
//   attack_bench trickle  [CONNS=300] [SECS=12]
//                                             honest joins (one every 250 ms) while CONNS
//                                             connections trickle one byte every 2 s, and
//                                             reconnect when the host lets them go
//   attack_bench backlog  [MEMBERS=16] [key|nokey]
//                                             peak resident memory of a host that sends 200
//                                             messages of 1 MiB to MEMBERS members that joined
//                                             and never read
//   attack_bench guesses  [SECS=2]            key guesses per second an outsider can test
//                                             offline against one recorded KeyAnswer (each
//                                             guess stretched as the host stretches its key)
//
// Every run is bounded in connections and time, and only ever talks to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "frame.h"
#include "peer_engine.h"
#include "session_key.h"

using namespace orin;
using namespace orin::peer;
using Clock = std::chrono::steady_clock;

namespace {

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}
double RssMb() { return StatusKb("VmRSS:") / 1024.0; }

class Sink final : public EngineSink {
 public:
  bool Acquire() override { return true; }
  void Unacquire() override {}
  void Received(const ReceivedMessage*, size_t) override {}
  void PlayerLeft(uint32_t) override { ++left; }
  void PlayerJoined(uint32_t) override { ++joined; }
  std::atomic<int> joined{0}, left{0};
};

uint16_t BasePort() { return static_cast<uint16_t>(30000 + (getpid() % 400) * 64); }

EngineSettings HostSettings(bool keyed) {
  EngineSettings s;
  s.basePort = BasePort();
  if (keyed) s.SetKeyText("attack-bench-key-0123456789abcdef");
  return s;
}

int Dial(uint16_t port, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& b) {
  return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

bool ReadExact(int fd, void* p, size_t n, int ms) {
  auto* q = static_cast<uint8_t*>(p);
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return false;
    ssize_t r = recv(fd, q + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> ReadBody(int fd, int ms = 3000) {
  uint8_t h[4];
  if (!ReadExact(fd, h, 4, ms)) return {};
  uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
  if (n == 0 || n > (1u << 20)) return {};
  std::vector<uint8_t> body(n);
  if (!ReadExact(fd, body.data(), n, ms)) return {};
  return body;
}

int Memory(int conns) {
  Sink sink;
  auto host = Engine::Create(HostSettings(false), &sink);
  if (FAILED(host->Host("attack"))) return std::fprintf(stderr, "cannot host\n"), 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = RssMb();
  const uint32_t largest = host->Settings().maxFrame;
  std::vector<int> fds;
  for (int i = 0; i < conns; ++i) {
    int fd = Dial(host->Port());
    if (fd < 0) continue;
    std::string b(5, '\0');
    for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((largest >> (8 * k)) & 0xFF);
    b[4] = static_cast<char>(FrameType::Hello);
    SendAll(fd, b);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const double during = RssMb();
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const double after = RssMb();
  std::printf("memory: %d connections announcing %u bytes: host %.0f MB before, %.0f MB with them, %.0f MB after\n",
              static_cast<int>(fds.size()), largest, before, during, after);
  host->Close();
  return 0;
}

int Trickle(int conns, int secs) {
  Sink sink;
  auto host = Engine::Create(HostSettings(false), &sink);
  if (FAILED(host->Host("attack"))) return std::fprintf(stderr, "cannot host\n"), 1;
  const uint16_t port = host->Port();
  std::atomic<bool> stop{false};
  std::atomic<long> reconnects{0};
  // A Hello naming a long session, sent one byte at a time: always a frame under way.
  std::string hello = EncodeHello(std::string(4000, 'x'));
  std::thread attacker([&] {
    struct Slot {
      int fd = -1;
      size_t at = 0;
    };
    std::vector<Slot> slots(static_cast<size_t>(conns));
    auto open = [&](Slot& s) {
      if (s.fd >= 0) close(s.fd);
      s.fd = Dial(port);
      s.at = 0;
    };
    for (auto& s : slots) open(s);
    auto next = Clock::now();
    while (!stop) {
      if (Clock::now() >= next) {
        for (auto& s : slots) {
          if (s.fd < 0 || !SendAll(s.fd, hello.substr(s.at % hello.size(), 1))) {
            open(s);
            ++reconnects;
            continue;
          }
          ++s.at;
        }
        next = Clock::now() + std::chrono::seconds(2);
      }
      // Notice closed connections and take their place at once.
      std::vector<pollfd> p;
      for (auto& s : slots) p.push_back({s.fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 100) > 0) {
        for (size_t i = 0; i < p.size(); ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[256];
          if (recv(slots[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
            open(slots[i]);
            ++reconnects;
          }
        }
      }
    }
    for (auto& s : slots)
      if (s.fd >= 0) close(s.fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the slots fill, the trickle starts
  int ok = 0, failed = 0;
  HRESULT lastFailure = S_OK;
  const auto end = Clock::now() + std::chrono::seconds(secs);
  while (Clock::now() < end) {
    Sink ms;
    auto member = Engine::Create(HostSettings(false), &ms);
    HRESULT hr = member->Connect("127.0.0.1:" + std::to_string(port), "attack");
    if (SUCCEEDED(hr)) ++ok;
    else ++failed, lastFailure = hr;
    member->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  stop = true;
  attacker.join();
  std::printf("trickle: %d connections trickling (%ld reconnects): %d of %d honest joins succeeded", conns,
              reconnects.load(), ok, ok + failed);
  if (failed) std::printf(", the last failure 0x%08X", static_cast<unsigned>(lastFailure));
  std::printf("\n");
  host->Close();
  return 0;
}

// A member that joins (with the key if the host has one) and then never reads.
int StalledMember(uint16_t port, const std::optional<KeyBytes>& key) {
  int fd = Dial(port, 4096);
  if (fd < 0) return -1;
  std::unique_ptr<FrameSeal> seal;
  if (key) {
    const KeyBytes stretched = *StretchKey(*key, "attack");
    const Nonce mine = RandomNonce();
    SendAll(fd, EncodeKeyHello(mine));
    auto body = ReadBody(fd);
    auto f = ParseBody(body.data(), body.size());
    if (!f || f->type != FrameType::KeyAnswer) return close(fd), -1;
    SendAll(fd, EncodeKeyProof(ProveKey(stretched, Role::Member, mine, f->nonce)));
    seal = std::make_unique<FrameSeal>(stretched, Role::Member, mine, f->nonce);
  }
  std::string hello = EncodeHello("attack");
  SendAll(fd, seal ? seal->Seal(hello) : hello);
  return fd;
}

int Backlog(int members, bool keyed) {
  Sink sink;
  EngineSettings s = HostSettings(keyed);
  auto host = Engine::Create(s, &sink);
  if (FAILED(host->Host("attack"))) return std::fprintf(stderr, "cannot host\n"), 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = RssMb();
  std::vector<int> fds;
  for (int i = 0; i < members; ++i)
    if (int fd = StalledMember(host->Port(), s.key); fd >= 0) fds.push_back(fd);
  for (int i = 0; i < 100 && sink.joined < static_cast<int>(fds.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string value(1u << 20, 'v');
  double peak = RssMb();
  for (int i = 0; i < 200; ++i) {
    host->Send(0, 1, value, true, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    peak = std::max(peak, RssMb());
  }
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peak = std::max(peak, RssMb());
  }
  std::printf("backlog: %s host, %d of %d members joined and never read, 200 x 1 MiB sent to all: host %.0f MB "
              "before, peak %.0f MB, %d members dropped\n",
              keyed ? "keyed" : "unkeyed", sink.joined.load(), members, before, peak, sink.left.load());
  for (int fd : fds) close(fd);
  host->Close();
  return 0;
}

int Guesses(int secs) {
  // One KeyAnswer recorded from a host, then guesses tested against it offline: each guess is
  // the key text's digest stretched for the session's name, then the host's proof.
  Sink sink;
  EngineSettings s = HostSettings(true);
  s.SetKeyText("wxyz");
  auto host = Engine::Create(s, &sink);
  if (FAILED(host->Host("attack"))) return std::fprintf(stderr, "cannot host\n"), 1;
  int fd = Dial(host->Port());
  const Nonce mine = RandomNonce();
  SendAll(fd, EncodeKeyHello(mine));
  auto body = ReadBody(fd);
  close(fd);
  host->Close();
  auto f = ParseBody(body.data(), body.size());
  if (!f || f->type != FrameType::KeyAnswer) return std::fprintf(stderr, "no KeyAnswer\n"), 1;
  long tried = 0;
  bool found = false;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(secs);
  char guess[5] = "aaaa";
  while (Clock::now() < end && !found) {
    auto k = StretchKey(*KeyFromText(guess), "attack");
    found = k && CheckProof(*k, Role::Host, mine, f->nonce, f->proof);
    ++tried;
    for (int i = 3; i >= 0; --i) {
      if (++guess[i] <= 'z') break;
      guess[i] = 'a';
    }
  }
  const double s2 = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("guesses: %ld tested in %.2f s offline against one KeyAnswer: %.1f guesses/s on one core%s\n", tried, s2,
              tried / s2, found ? " (key found)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
  if (what == "memory") return Memory(std::min(arg(2, 64), 512));
  if (what == "trickle") return Trickle(std::min(arg(2, 300), 600), std::min(arg(3, 12), 120));
  if (what == "backlog") return Backlog(std::min(arg(2, 16), 64), !(argc > 3 && std::string(argv[3]) == "nokey"));
  if (what == "guesses") return Guesses(std::min(arg(2, 2), 30));
  std::fprintf(stderr, "usage: attack_bench memory|trickle|backlog|guesses [...]\n");
  return 2;
}
