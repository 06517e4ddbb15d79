// The shared dictionary beside Redis publish/subscribe, on loopback.
//
//   peer_bench CLIENTS PUTS REDIS_PORT
//
// Ours: one server and CLIENTS clients (OrinShDict over the real OrinDirectPlay, all in this
// process); client 1 writes 100-byte values, the server and the other clients receive them.
// Redis: one publisher and CLIENTS subscribers on redis-server (started by run.sh), PUBLISH of
// the same 100-byte payload. Both report:
//   throughput  PUTS writes back to back, writes per second until every receiver has the last
//   latency     2,000 writes one at a time, p50/p99 of the time until all receivers have it
//   memory      resident memory added per member (ours: this process; Redis: the server)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "orin/connection.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"

using namespace orin;
using Clock = std::chrono::steady_clock;

namespace {

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string Payload(long seq) {
  char head[32];
  int n = std::snprintf(head, sizeof head, "%ld:", seq);
  std::string p(head, n);
  p.resize(100, 'x');
  return p;
}

long SeqOf(const std::string& payload) { return std::atol(payload.c_str()); }

// Counts, per sequence number, the receivers that have seen it.
struct Arrivals {
  explicit Arrivals(int receivers) : receivers(receivers) {}
  void seen(long seq) {
    std::lock_guard lk(mu);
    if (seq >= static_cast<long>(counts.size())) counts.resize(seq + 1, 0);
    if (++counts[seq] == receivers) {
      complete = std::max(complete, seq);
      cv.notify_all();
    }
  }
  // Waits until every receiver has seen seq; false after 60 s.
  bool waitAll(long seq) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] {
      return seq < static_cast<long>(counts.size()) && counts[seq] >= receivers;
    });
  }
  void reset() {
    std::lock_guard lk(mu);
    counts.clear();
    complete = -1;
  }
  int receivers;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> counts;
  long complete = -1;
};

struct Result {
  double putsPerSecond = 0, p50us = 0, p99us = 0, kbPerMember = 0;
};

template <class Send>
Result Measure(Arrivals& a, long puts, Send send) {
  Result r;
  a.reset();
  auto t0 = Clock::now();
  for (long i = 0; i < puts; ++i) send(i);
  if (!a.waitAll(puts - 1)) std::fprintf(stderr, "throughput run did not complete\n");
  r.putsPerSecond = puts / std::chrono::duration<double>(Clock::now() - t0).count();
  a.reset();
  std::vector<double> lat;
  const long rounds = 2000;
  for (long i = 0; i < rounds; ++i) {
    auto s = Clock::now();
    send(i);
    if (!a.waitAll(i)) break;
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    r.p50us = lat[lat.size() / 2];
    r.p99us = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
  return r;
}

// ---- ours -------------------------------------------------------------------------------------

class Receiver final : public IOrinShDictSubscriber {
 public:
  explicit Receiver(Arrivals* a) : a_(a) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOrinShDictSubscriber || iid == IID_IDispatch) {
      *out = static_cast<IOrinShDictSubscriber*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT OnAdd(IOrinShDict*, BSTR, Variant v) override { return seen(v); }
  HRESULT OnChange(IOrinShDict*, BSTR, Variant v) override { return seen(v); }
  HRESULT OnRemove(IOrinShDict*, BSTR) override { return S_OK; }
  HRESULT OnNotify(IOrinShDict*, BSTR, Variant, BSTR) override { return S_OK; }

 private:
  HRESULT seen(const Variant& v) {
    if (v.vt == VT_BSTR) a_->seen(SeqOf(Utf16ToUtf8(BstrView(v.bstrVal))));
    return S_OK;
  }
  Arrivals* a_;
};

Result RunOurs(int clients, long puts) {
  const long before = RssKb(getpid());
  Arrivals arrivals(clients);  // the server and every client but the writer
  std::vector<std::unique_ptr<Receiver>> receivers;  // outlive the members, which hold them
  std::vector<ComPtr<IOrinShDict>> members(clients + 1);
  for (int i = 0; i <= clients; ++i) {
    if (FAILED(CreateObject(u"ORINDICT.OrinShDict", IID_IOrinShDict, members[i].putVoid()))) {
      std::fprintf(stderr, "cannot create ORINDICT.OrinShDict: register the servers first\n");
      std::exit(1);
    }
    if (i != 1) {
      receivers.push_back(std::make_unique<Receiver>(&arrivals));
      Var sub;
      sub.vt = VT_UNKNOWN;
      sub.punkVal = static_cast<IOrinShDictSubscriber*>(receivers.back().get());
      ComPtr<IOrinDictionary> patterns;
      members[i]->get_Subscriptions(sub, patterns.put());
      int32_t index = 0;
      patterns->Add(Var::Str(u"k"), Var::Missing(), &index);
      sub.punkVal = nullptr;
    }
    HRESULT hr = i == 0 ? members[i]->Start(Bstr(u"bench").get(), Var::Missing())
                        : members[i]->Start(Bstr(u"bench").get(), Var::Str(u"localhost"));
    if (SUCCEEDED(hr)) hr = members[i]->WaitForStartOrStop();
    VARIANT_BOOL started = VARIANT_FALSE;
    members[i]->get_IsStarted(&started);
    if (!started) {
      std::fprintf(stderr, "member %d did not start\n", i);
      std::exit(1);
    }
  }
  Result r;
  r.kbPerMember = static_cast<double>(RssKb(getpid()) - before) / (clients + 1);
  Bstr key(u"k");
  IOrinShDict* writer = members[1].get();
  Result m = Measure(arrivals, puts, [&](long i) { writer->put_Item(key.get(), Var::Utf8(Payload(i))); });
  m.kbPerMember = r.kbPerMember;
  for (auto& d : members) d->Stop();
  return m;
}

// ---- Redis ------------------------------------------------------------------------------------

int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect to redis");
    std::exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string Command(std::initializer_list<std::string> parts) {
  std::string s = "*" + std::to_string(parts.size()) + "\r\n";
  for (const auto& p : parts) s += "$" + std::to_string(p.size()) + "\r\n" + p + "\r\n";
  return s;
}

void SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Reads RESP replies from a socket.
class RespReader {
 public:
  explicit RespReader(int fd) : fd_(fd) {}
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
    for (long i = std::atol(l.c_str() + 1); i > 0; --i) {
      if (!line(&l)) return false;
      if (l[0] == '$') {
        std::string b;
        if (!bulk(std::atol(l.c_str() + 1), &b)) return false;
        items->push_back(b);
      } else {
        items->push_back(l.substr(1));
      }
    }
    return true;
  }

 private:
  bool fill() {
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
  size_t at_ = 0;
};

Result RunRedis(int subscribers, long puts, int port, pid_t redisPid) {
  const long before = RssKb(redisPid);
  Arrivals arrivals(subscribers);
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < subscribers; ++i) {
    int fd = Dial(port);
    fds.push_back(fd);
    threads.emplace_back([fd, &arrivals, &ready] {
      RespReader r(fd);
      SendAll(fd, Command({"SUBSCRIBE", "k"}));
      std::vector<std::string> msg;
      if (r.array(&msg)) ++ready;  // the subscribe confirmation
      while (r.array(&msg))
        if (msg.size() == 3 && msg[0] == "message") arrivals.seen(SeqOf(msg[2]));
    });
  }
  while (ready < subscribers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int pub = Dial(port);
  // The publisher's replies are drained by a thread of their own, so sends never block on them.
  std::thread drain([pub] {
    RespReader r(pub);
    std::string l;
    while (r.line(&l)) {
    }
  });
  Result r;
  r.kbPerMember = static_cast<double>(RssKb(redisPid) - before) / (subscribers + 1);
  Result m = Measure(arrivals, puts, [&](long i) { SendAll(pub, Command({"PUBLISH", "k", Payload(i)})); });
  m.kbPerMember = r.kbPerMember;
  shutdown(pub, SHUT_RDWR);
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
  drain.join();
  for (auto& t : threads) t.join();
  close(pub);
  for (int fd : fds) close(fd);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: peer_bench CLIENTS PUTS REDIS_PORT REDIS_PID\n");
    return 2;
  }
  int clients = std::atoi(argv[1]);
  long puts = std::atol(argv[2]);
  int port = std::atoi(argv[3]);
  pid_t redisPid = static_cast<pid_t>(std::atol(argv[4]));
  Result ours = RunOurs(clients, puts);
  Result redis = RunRedis(clients, puts, port, redisPid);
  std::printf("| %d clients | OrinShDict | %.0f | %.0f | %.0f | %.0f |\n", clients, ours.putsPerSecond, ours.p50us,
              ours.p99us, ours.kbPerMember);
  std::printf("| %d clients | Redis PUBLISH | %.0f | %.0f | %.0f | %.0f |\n", clients, redis.putsPerSecond, redis.p50us,
              redis.p99us, redis.kbPerMember);
  return 0;
}
