// The shared dictionary beside Redis publish/subscribe, on loopback (run.sh runs it).
//
//   peer_bench [--mode threads|processes] [--only ours|redis] [--puts N]
//              [--redis-port PORT --redis-pid PID] CLIENTS...
//
// Ours: one host and CLIENTS clients (OrinShDict over OrinDirectPlay); client 1 writes 100-byte
// values, the host and the other clients receive them. Redis: CLIENTS subscribers and one
// publisher on redis-server, PUBLISH of the same payload. Both have CLIENTS receivers. In threads
// mode every member (subscriber) runs in this process; in processes mode each runs in a process
// of its own, forked before any thread exists, and the writer (publisher) measures. One markdown
// row per system and size:
//   puts/s     PUTS writes back to back, writes per second until every receiver has the last
//   p50, p99   2,000 writes one at a time, the time until every receiver has it
//   host CPU   CPU time of the host during the puts/s run (ours: the host member's threads, or
//              its process; Redis: redis-server) per put per receiver, in µs
//   all CPU    the same for every process and thread of the run, Redis's server included
//   KiB        resident memory per member (threads: this process's growth over all members;
//              processes: the host's growth per client, and one receiving client's own growth;
//              Redis: the server's growth per connection)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "arrivals.h"
#include "orin/connection.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"
#include "proc_stats.h"
#include "redis_client.h"

using namespace orin;
using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kLatencyRounds = 2000;
constexpr long kWarmUpSeq = 1000000000;  // numbers the measured runs never reach

std::string Format(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "peer_bench (pid %d): %s\n", getpid(), what.c_str());
  _exit(1);  // members' threads may be stuck: no destructors
}

// Steps with no deadline of their own (starting and stopping members) run under an
// alarm that ends the process with the step's name.
const char* volatile g_step = "";
void OnAlarm(int) {
  const char* s = g_step;
  (void)!write(2, "peer_bench: timed out ", 22);
  (void)!write(2, s, std::strlen(s));
  (void)!write(2, "\n", 1);
  _exit(1);
}
void Guard(const char* step, unsigned seconds) {
  g_step = step;
  alarm(seconds);
}
void Unguard() { alarm(0); }

void WaitCount(const std::atomic<int>& n, int want, double seconds, const char* what) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (n.load() < want) {
    if (Clock::now() > deadline) Fail(Format("timed out waiting for %s", what));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Payload(long seq) {
  std::string p = std::to_string(seq) + ":";
  p.resize(100, 'x');
  return p;
}

template <class Char>
long SeqOf(const Char* s, size_t n) {
  long v = 0;
  for (size_t i = 0; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

struct Result {  // trivially copyable: a child hands it to its parent in shared memory
  double putsPerSecond = 0, p50us = 0, p99us = 0, hostCpuUs = 0, allCpuUs = 0;
  char memory[64] = "";
};

void Await(Arrivals& a, double seconds, const char* what) {
  if (!a.waitAll(seconds)) Fail(Format("%s did not reach every receiver within %.0f s: ", what, seconds) + a.laggards());
}

// After the clock is read: every receiver, not just enough of them, has the awaited put.
void Verify(const Arrivals& a, const char* what) {
  if (!a.allAtTarget()) Fail(Format("%s was counted before every receiver had it: ", what) + a.laggards());
}

// The three measurements with `send(seq)` as the writer.
template <class Send>
Result Measure(Arrivals& a, long puts, Send send, const CpuProbe& cpu, const std::function<std::string()>& memory) {
  // A put sent before the host has seen a member join never reaches that member: repeat a first
  // put until every receiver has one.
  for (long attempt = 0;; ++attempt) {
    a.reset();
    a.arm(kWarmUpSeq + attempt);
    send(kWarmUpSeq + attempt);
    if (a.waitAll(0.5)) break;
    if (attempt == 40) Fail("no put reached every receiver within 20 s: " + a.laggards());
  }
  Result r;
  std::snprintf(r.memory, sizeof r.memory, "%s", memory().c_str());

  a.reset();
  a.arm(puts - 1);
  const CpuProbe::Sample c0 = cpu.take();
  const auto t0 = Clock::now();
  for (long i = 0; i < puts; ++i) send(i);
  Await(a, 120, "the back-to-back puts");
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const CpuProbe::Sample c1 = cpu.take();
  Verify(a, "the last of the back-to-back puts");
  const double deliveries = static_cast<double>(puts) * a.receivers();
  r.putsPerSecond = puts / seconds;
  r.hostCpuUs = (c1.hostNs - c0.hostNs) / 1e3 / deliveries;
  r.allCpuUs = (c1.allNs - c0.allNs) / 1e3 / deliveries;

  a.reset();
  std::vector<double> lat;
  lat.reserve(kLatencyRounds);
  for (long i = 0; i < kLatencyRounds; ++i) {
    a.arm(i);
    const auto s = Clock::now();
    send(i);
    Await(a, 10, "a single put");
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    Verify(a, "a single put");
  }
  std::sort(lat.begin(), lat.end());
  r.p50us = lat[lat.size() / 2];
  r.p99us = lat[lat.size() * 99 / 100];
  return r;
}

// ---- ours -------------------------------------------------------------------------------------

// Counted for real: a member may drop its last reference to it on one of its own threads, after
// Stop and after the bench has let the member go.
class Receiver final : public IOrinShDictSubscriber {
 public:
  static ComPtr<Receiver> Make(Arrivals* a, int index) { return ComPtr<Receiver>::Attach(new Receiver(a, index)); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOrinShDictSubscriber || iid == IID_IDispatch) {
      *out = static_cast<IOrinShDictSubscriber*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.addRef(); }
  uint32_t Release() override {
    const uint32_t n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT OnAdd(IOrinShDict*, BSTR, Variant v) override { return seen(v); }
  HRESULT OnChange(IOrinShDict*, BSTR, Variant v) override { return seen(v); }
  HRESULT OnRemove(IOrinShDict*, BSTR) override { return S_OK; }
  HRESULT OnNotify(IOrinShDict*, BSTR, Variant, BSTR) override { return S_OK; }

 private:
  Receiver(Arrivals* a, int index) : a_(a), index_(index) {}
  HRESULT seen(const Variant& v) {
    if (v.vt == VT_BSTR) a_->seen(index_, SeqOf(v.bstrVal, SysStringLen(v.bstrVal)));
    return S_OK;
  }
  RefCount refs_;
  Arrivals* a_;
  int index_;
};

// A started member: the host (no server name) or a client of "localhost"; subscribed to the
// bench's key when it has a receiver.
ComPtr<IOrinShDict> StartMember(bool host, Receiver* receiver) {
  ComPtr<IOrinShDict> m;
  if (FAILED(CreateObject(u"ORINDICT.OrinShDict", IID_IOrinShDict, m.putVoid())))
    Fail("cannot create ORINDICT.OrinShDict: register the servers first (run.sh does)");
  if (receiver) {
    Var sub;
    sub.vt = VT_UNKNOWN;
    sub.punkVal = static_cast<IOrinShDictSubscriber*>(receiver);
    ComPtr<IOrinDictionary> patterns;
    m->get_Subscriptions(sub, patterns.put());
    int32_t index = 0;
    patterns->Add(Var::Str(u"k"), Var::Missing(), &index);
    sub.punkVal = nullptr;
  }
  Guard(host ? "starting the host" : "starting a client", 30);
  HRESULT hr = host ? m->Start(Bstr(u"bench").get(), Var::Missing()) : m->Start(Bstr(u"bench").get(), Var::Str(u"localhost"));
  if (SUCCEEDED(hr)) hr = m->WaitForStartOrStop();
  Unguard();
  VARIANT_BOOL started = VARIANT_FALSE;
  m->get_IsStarted(&started);
  if (!started) Fail(host ? "the host did not start" : "a client did not start");
  return m;
}

auto Writer(IOrinShDict* m) {
  return [m, key = Bstr(u"k")](long i) { m->put_Item(key.get(), Var::Utf8(Payload(i))); };
}

// The host is receiver 0, client k >= 2 receiver k - 1; client 1 writes.
int ReceiverOf(int member) { return member == 0 ? 0 : member - 1; }

Result OursInThreads(int clients, long puts) {
  auto* a = SharedNew<Arrivals>(clients);
  std::vector<ComPtr<Receiver>> receivers;
  for (int i = 0; i < clients; ++i) receivers.push_back(Receiver::Make(a, i));
  const long before = RssKb(getpid());
  const std::set<pid_t> threadsBefore = Threads();
  std::vector<ComPtr<IOrinShDict>> members;
  members.push_back(StartMember(true, receivers[0].get()));
  CpuProbe cpu;
  for (pid_t t : Threads())
    if (!threadsBefore.count(t)) cpu.hostTids.push_back(t);
  cpu.allPids = {getpid()};
  for (int k = 1; k <= clients; ++k) members.push_back(StartMember(false, k == 1 ? nullptr : receivers[ReceiverOf(k)].get()));
  Result r = Measure(*a, puts, Writer(members[1].get()), cpu,
                     [&] { return Format("%.0f", static_cast<double>(RssKb(getpid()) - before) / (clients + 1)); });
  Guard("stopping the members", 60);
  for (auto& m : members) m->Stop();
  members.clear();
  Unguard();
  return r;
}

// ---- Redis ------------------------------------------------------------------------------------

// A subscriber to the bench's channel, counting its messages until the connection ends.
void Listen(int fd, Arrivals* a, int index, std::atomic<int>* subscribed) {
  RespReader r(fd);
  SendAll(fd, Command({"SUBSCRIBE", "k"}));
  std::vector<std::string> msg;
  if (!r.array(&msg)) return;  // the confirmation
  subscribed->fetch_add(1);
  while (r.array(&msg))
    if (msg.size() == 3 && msg[0] == "message") a->seen(index, SeqOf(msg[2].data(), msg[2].size()));
}

// A publisher whose replies a thread of its own drains, so sends never block on them.
struct Publisher {
  explicit Publisher(int port) : fd(Dial(port)), drain([fd = fd] {
    RespReader r(fd);
    std::string l;
    while (r.line(&l)) {
    }
  }) {}
  ~Publisher() {
    shutdown(fd, SHUT_RDWR);
    drain.join();
    close(fd);
  }
  auto sender() {
    return [fd = fd](long i) { SendAll(fd, Command({"PUBLISH", "k", Payload(i)})); };
  }
  int fd;
  std::thread drain;
};

std::string RedisMemory(pid_t redisPid, long before, int subscribers) {
  return Format("%.0f", static_cast<double>(RssKb(redisPid) - before) / (subscribers + 1));
}

Result RedisInThreads(int subscribers, long puts, int port, pid_t redisPid) {
  auto* a = SharedNew<Arrivals>(subscribers);
  const long before = RssKb(redisPid);
  std::atomic<int> subscribed{0};
  std::vector<int> fds;
  std::vector<std::thread> threads;
  for (int i = 0; i < subscribers; ++i) {
    fds.push_back(Dial(port));
    threads.emplace_back(Listen, fds.back(), a, i, &subscribed);
  }
  WaitCount(subscribed, subscribers, 30, "the subscribers to subscribe");
  CpuProbe cpu;
  cpu.hostPids = {redisPid};
  cpu.allPids = {getpid(), redisPid};
  Result r;
  {
    Publisher pub(port);
    r = Measure(*a, puts, pub.sender(), cpu, [&] { return RedisMemory(redisPid, before, subscribers); });
  }
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);
  return r;
}

// ---- one process per member -------------------------------------------------------------------

// What the parent and its children share: who is up, when to go, and the driver's result.
struct Stage {
  std::atomic<int> ready{0}, go{0}, finished{0};
  pid_t pids[kMaxReceivers + 2];   // every child, in the order forked
  long baseKb[kMaxReceivers + 2];  // a child's resident memory before its member starts
  Result result;
};

// Forks the children of one run; kills and reaps them all when it goes, whatever happened.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  ~Children() {
    for (const Kid& k : kids_) kill(k.pid, SIGKILL);
    for (const Kid& k : kids_) waitpid(k.pid, nullptr, 0);
  }
  // Runs `body` in a child that dies with this process; the child never returns from here.
  pid_t spawn(const char* role, const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      body();
      for (;;) pause();
    }
    kids_.push_back({pid, role});
    return pid;
  }
  // Polls `done`; false, with the reason on stderr, when a child ends first or time runs out.
  bool waitUntil(const std::function<bool()>& done, double seconds, const char* what) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      int status = 0;
      const pid_t gone = waitpid(-1, &status, WNOHANG);
      if (gone > 0) {
        auto k = std::find_if(kids_.begin(), kids_.end(), [&](const Kid& c) { return c.pid == gone; });
        std::fprintf(stderr, "peer_bench: %s (pid %d) ended while waiting for %s: %s %d\n",
                     k != kids_.end() ? k->role : "a child", gone, what,
                     WIFSIGNALED(status) ? "signal" : "exit status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        if (k != kids_.end()) kids_.erase(k);
        return false;
      }
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "peer_bench: timed out after %.0f s waiting for %s\n", seconds, what);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  struct Kid {
    pid_t pid;
    const char* role;
  };
  std::vector<Kid> kids_;
};

// Process k: 0 the host, k >= 1 client k. The writer (client 1) waits for the go, measures, and
// leaves the result in the stage.
std::optional<Result> OursInProcesses(int clients, long puts, bool tellHost) {
  auto* a = SharedNew<Arrivals>(clients);
  auto* st = SharedNew<Stage>();
  auto member = [&](int k) {
    st->baseKb[k] = RssKb(getpid());
    ComPtr<Receiver> receiver = k == 1 ? nullptr : Receiver::Make(a, ReceiverOf(k));
    ComPtr<IOrinShDict> m = StartMember(k == 0, receiver.get());
    if (k == 0) st->baseKb[0] = RssKb(getpid());  // the host's figure is what its clients add
    st->ready.fetch_add(1);
    if (k != 1)
      for (;;) pause();
    WaitCount(st->go, 1, 60, "the go from the parent");
    CpuProbe cpu;
    cpu.hostPids = {st->pids[0]};
    cpu.allPids.assign(st->pids, st->pids + clients + 1);
    const int sample = clients >= 2 ? 2 : 1;  // a receiving client when there is one
    st->result = Measure(*a, puts, Writer(m.get()), cpu, [&] {
      return Format("%.0f (client %ld)", static_cast<double>(RssKb(st->pids[0]) - st->baseKb[0]) / clients,
                    RssKb(st->pids[sample]) - st->baseKb[sample]);
    });
    st->finished.store(1);
  };
  Children kids;
  st->pids[0] = kids.spawn("the host", [&] { member(0); });
  if (tellHost) std::fprintf(stderr, "peer_bench: the host is pid %d\n", st->pids[0]);  // for perf record -p
  if (!kids.waitUntil([&] { return st->ready.load() == 1; }, 30, "the host to start")) return {};
  for (int k = 1; k <= clients; ++k) st->pids[k] = kids.spawn(k == 1 ? "the writer" : "a client", [&, k] { member(k); });
  if (!kids.waitUntil([&] { return st->ready.load() == clients + 1; }, 60, "the clients to start")) return {};
  st->go.store(1);
  if (!kids.waitUntil([&] { return st->finished.load() == 1; }, 300, "the writer's measurements")) return {};
  return st->result;
}

std::optional<Result> RedisInProcesses(int subscribers, long puts, int port, pid_t redisPid) {
  auto* a = SharedNew<Arrivals>(subscribers);
  auto* st = SharedNew<Stage>();
  const long before = RssKb(redisPid);
  Children kids;
  for (int k = 0; k < subscribers; ++k)
    st->pids[k] = kids.spawn("a subscriber", [&, k] { Listen(Dial(port), a, k, &st->ready); });
  if (!kids.waitUntil([&] { return st->ready.load() == subscribers; }, 30, "the subscribers to subscribe")) return {};
  st->pids[subscribers] = kids.spawn("the publisher", [&] {
    Publisher pub(port);
    WaitCount(st->go, 1, 60, "the go from the parent");
    CpuProbe cpu;
    cpu.hostPids = {redisPid};
    cpu.allPids.assign(st->pids, st->pids + subscribers + 1);
    cpu.allPids.push_back(redisPid);
    st->result = Measure(*a, puts, pub.sender(), cpu, [&] { return RedisMemory(redisPid, before, subscribers); });
    st->finished.store(1);
    for (;;) pause();  // keeps the publisher's thread and connection until killed
  });
  st->go.store(1);
  if (!kids.waitUntil([&] { return st->finished.load() == 1; }, 300, "the publisher's measurements")) return {};
  return st->result;
}

// ---- the table --------------------------------------------------------------------------------

std::string Thousands(double v) {
  std::string s = std::to_string(std::llround(v));
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

bool Row(int clients, const std::string& mode, const char* system, const std::optional<Result>& r) {
  if (!r) {
    std::printf("| %d | %s | %s | failed (see stderr) | | | | | |\n", clients, mode.c_str(), system);
  } else {
    std::printf("| %d | %s | %s | %s | %.0f | %.0f | %.2f | %.2f | %s |\n", clients, mode.c_str(), system,
                Thousands(r->putsPerSecond).c_str(), r->p50us, r->p99us, r->hostCpuUs, r->allCpuUs, r->memory);
  }
  std::fflush(stdout);
  return r.has_value();
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: peer_bench [--mode threads|processes] [--only ours|redis] [--puts N]\n"
               "                  [--redis-port PORT --redis-pid PID] CLIENTS...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "threads", only;
  long puts = 200000;
  int port = 0;
  pid_t redisPid = 0;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : (Usage(), ""); };
    if (arg == "--mode") mode = value();
    else if (arg == "--only") only = value();
    else if (arg == "--puts") puts = std::atol(value().c_str());
    else if (arg == "--redis-port") port = std::atoi(value().c_str());
    else if (arg == "--redis-pid") redisPid = static_cast<pid_t>(std::atol(value().c_str()));
    else if (std::atoi(arg.c_str()) > 0) sizes.push_back(std::atoi(arg.c_str()));
    else Usage();
  }
  const bool ours = only != "redis", redis = only != "ours";
  if ((mode != "threads" && mode != "processes") || (!only.empty() && ours && redis) || sizes.empty() || puts < 1 ||
      (redis && (port <= 0 || redisPid <= 0)))
    Usage();
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;
  sigaction(SIGALRM, &sa, nullptr);

  bool ok = true;
  for (int n : sizes) {
    if (n > kMaxReceivers) Usage();
    const bool threads = mode == "threads";
    if (ours) ok &= Row(n, mode, "OrinShDict", threads ? OursInThreads(n, puts) : OursInProcesses(n, puts, !redis));
    if (redis)
      ok &= Row(n, mode, "Redis PUBLISH", threads ? RedisInThreads(n, puts, port, redisPid) : RedisInProcesses(n, puts, port, redisPid));
  }
  return ok ? 0 : 1;
}
