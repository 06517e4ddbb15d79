#include "peer_engine.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio.hpp>
#include "frame.h"
#include "host_link.h"
#include "orin/orinpeer.h"
#include "orin/thread_annotations.h"

namespace orin::peer {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using FramePtr = std::shared_ptr<const std::string>;
// The members a frame goes to, shared by every frame queued for the same set.
using Targets = std::shared_ptr<const std::vector<uint32_t>>;

// What one waiting event costs beyond its payload (the job, the frame's fields), so that a
// flood of empty messages is bounded too.
constexpr size_t kJobOverhead = 256;

bool EnvNumber(const char* name, unsigned long lo, unsigned long hi, unsigned long* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(v, &end, 10);
  if (errno || *end || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// One TCP connection: a pending member (id 0), an admitted member, or a member's link to its
// host. Touched only on the io thread.
struct Conn {
  Conn(asio::io_context& io, uint32_t maxFrame) : sock(io), reader(maxFrame) {}
  tcp::socket sock;
  FrameReader reader;
  // The key's handshake (host side) and, once it is proven, the sealing of every frame.
  bool keyAnswered = false;
  bool keyCounted = false;  // among the host's refused keys
  Nonce memberNonce{}, hostNonce{};
  std::unique_ptr<FrameSeal> seal;
  // Bytes of this connection's frames waiting for the event thread (io thread adds, event
  // thread takes away); readPaused is claimed by whichever thread starts reading again.
  std::atomic<size_t> inQueued{0};
  std::atomic<bool> readPaused{false};
  bool paused = false;  // io thread: not reading since pausedSince
  Clock::time_point pausedSince;
  std::array<uint8_t, 16384> buf{};
  // Queued frames, oldest first, shared with the other members' queues; sealed: written sealed
  // (queued once the key was proven), each frame as it goes out.
  struct Queued {
    FramePtr frames;
    bool sealed;
  };
  std::deque<Queued> out;
  size_t outBytes = 0;         // of the frames in `out`
  size_t inFlight = 0;         // entries of `out` the current write takes from (the last maybe in part)
  size_t sealAt = 0;           // bytes of out.front() already written (sealed entries only)
  size_t sealEnd = 0;          // where the current write stops in its last entry (0: at its end)
  std::string sealedBatch;     // the current write's sealed bytes, this member's own
  size_t releasing = 0;        // closed during a write: the bytes that write still holds
  bool closed = false;
  bool closeAfterWrite = false;
  // Jobs of this member's on the event thread whose relays and answers are not yet queued (its
  // admission's first). Its messages of AtOnce kinds are relayed as they arrive only at 0, so
  // they never overtake what came from it before.
  uint32_t heldBack = 1;
  uint32_t id = 0;
  uint64_t seq = 0;            // order of accept
  // The clocks start at accept (the object is made earlier, when the acceptor starts waiting).
  Clock::time_point accepted = Clock::now();
  Clock::time_point lastRecv = Clock::now();
  Clock::time_point lastSend = Clock::now();
};
using ConnPtr = std::shared_ptr<Conn>;

// The ids of `ids` (a set of ids, or a map keyed by them) but the host and `except`, made once per
// membership: cache holds the lists until the membership changes and it is cleared.
template <class Ids>
Targets CachedMembersBut(std::map<uint32_t, Targets>& cache, const Ids& ids, uint32_t except) {
  Targets& t = cache[except];
  if (!t) {
    auto list = std::make_shared<std::vector<uint32_t>>();
    for (const auto& entry : ids) {
      uint32_t id;
      if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, uint32_t>) id = entry;
      else id = entry.first;
      if (id != 1 && id != except) list->push_back(id);
    }
    t = std::move(list);
  }
  return t;
}

// The messages of one connection that one read brought, handed to the event thread as one job.
struct Inbox {
  struct Item {
    MessageFields fields;
    size_t payloadAt;  // in payloads
    size_t payloadSize;
    bool relayed;      // by the io thread as it came (host): only raised here
  };
  ConnPtr conn;             // null for a member's link to its host, which is not counted
  std::string payloads;     // back to back
  std::vector<Item> items;
  size_t cost = 0;          // counted against conn->inQueued
  bool holds = false;       // counted in conn->heldBack until this job is done
  void Add(const MessageView& m, bool relayed = false) {
    items.push_back({m, payloads.size(), m.payload.size(), relayed});
    payloads.append(m.payload);
  }
  MessageView message(const Item& i) const {
    return {i.fields, std::string_view(payloads).substr(i.payloadAt, i.payloadSize)};
  }
};

// Feeds the bytes of a read to reader and hands each whole frame's body to onBody, opened with
// the seal sealOf() gives for it (asked per frame: a handshake in the same read may have just
// made it), until the bytes run out, a frame is refused (its failure), or onBody answers other
// than S_OK (S_FALSE: stop here, not a failure).
template <class SealOf, class OnBody>
HRESULT ForEachBody(FrameReader& reader, SealOf sealOf, const uint8_t* data, size_t n, OnBody onBody) {
  size_t at = 0;
  while (at < n) {
    size_t used = 0;
    auto st = reader.Feed(data + at, n - at, &used);
    at += used;
    if (st == FrameReader::Status::NeedMore) break;
    if (st != FrameReader::Status::Frame)
      return st == FrameReader::Status::TooLarge ? kPeerFrameTooLarge : kPeerBadFrame;
    auto& body = reader.body();
    FrameSeal* seal = sealOf();
    if (seal && !seal->Open(body)) return kPeerBadFrame;  // altered, replayed or sealed with another key
    HRESULT hr = onBody(body);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

class EngineImpl final : public Engine, public std::enable_shared_from_this<EngineImpl> {
 public:
  EngineImpl(EngineSettings s, EngineSink* sink)
      : settings_(std::move(s)),
        sink_(sink),
        linkReader_(settings_.maxFrame + (settings_.key ? kSealBytes : 0)),
        heartbeat_(io_),
        acceptor_(io_) {
    for (auto& r : rules_) r = peerrule::Any;
    evWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~EngineImpl() override {
    Close();
    // Close leaves the event thread running when it was called on it; that thread ends alone.
    if (evThread_.joinable()) {
      if (evThread_.get_id() == std::this_thread::get_id()) evThread_.detach();
      else evThread_.join();
    }
    if (evWake_ >= 0) ::close(evWake_);
  }

  HRESULT Host(const std::string& session) override;
  HRESULT Connect(const std::string& server, const std::string& session) override;
  HRESULT Join(const std::string& server, const std::string& session);
  void Close() override ORIN_EXCLUDES(sinkMu_, evMu_, playersMu_);
  HRESULT Send(uint32_t to, uint8_t kind, std::string_view payload, bool guaranteed, uint16_t priority,
               uint32_t timeout) override;
  uint32_t OwnId() const override { return ownId_; }
  bool IsHost() const override { return mode_ == kHosting; }
  std::vector<uint32_t> Players() const override {
    MutexLock lk(playersMu_);
    return {players_.begin(), players_.end()};
  }
  uint16_t Port() const override { return port_; }
  void SetKindRule(uint8_t kind, uint32_t rule) override {
    rules_[kind] = static_cast<uint8_t>(rule);
    if (rule & peerrule::AtOnce) anyAtOnce_ = true;
  }
  HRESULT LastFailure() const override { return lastFailure_; }
  const EngineSettings& Settings() const override { return settings_; }
  uint32_t RefusedKeys(std::string* lastFrom) const override ORIN_EXCLUDES(refusedMu_) {
    MutexLock lk(refusedMu_);
    if (lastFrom) *lastFrom = refusedFrom_;
    return refusedKeys_;
  }

 private:
  enum Mode { kNone = 0, kHosting = 1, kJoined = 2 };

  // ---- event thread ----
  void StartThreads();
  void PostJob(std::function<void()> job) ORIN_EXCLUDES(evMu_);
  void PostJobs(std::vector<std::function<void()>>& jobs) ORIN_EXCLUDES(evMu_);  // in order, one wake-up at most
  void EventLoop() ORIN_EXCLUDES(evMu_);
  void WakeEventThread();
  // Event thread: sleeps until a job is posted or (a member) the host's link can be read, or
  // written when bytes wait for it.
  void WaitForWork();
  // Event thread, a member: reads what the link holds and raises it at once.
  void ReadFromHost() ORIN_EXCLUDES(sinkMu_, playersMu_, evMu_, outMu_);
  // A member: the link to the host has ended (any thread; once).
  void LostHost(HRESULT why) ORIN_EXCLUDES(evMu_);
  // A member: writes frames to the host from the calling thread.
  HRESULT WriteToHost(std::string_view frames);
  // Runs fn with the sink unless it is gone or refuses; the io and event threads never hold a
  // lock while the sink runs.
  void Raise(const std::function<void(EngineSink*)>& fn) ORIN_EXCLUDES(sinkMu_, playersMu_, evMu_, outMu_);
  // Raise in two halves, for a run of events: the sink (null if gone or refusing), then its end.
  EngineSink* AcquireSink() ORIN_EXCLUDES(sinkMu_);
  void ReleaseSink(EngineSink* s) ORIN_EXCLUDES(sinkMu_);
  // The members but the host and `except`; one list per membership, shared by its frames.
  Targets Others(uint32_t except) ORIN_EXCLUDES(playersMu_);
  // Every change of players_ goes through these, so that Others' lists follow it.
  void SetPlayers(std::set<uint32_t> ids) ORIN_EXCLUDES(playersMu_);
  bool ChangePlayer(uint32_t id, bool add) ORIN_EXCLUDES(playersMu_);  // true if it changed

  // ---- io thread ----
  void DoAccept();
  void StartRead(const ConnPtr& c);
  // Reads on, unless the connection's waiting frames are over their bound (see Consumed).
  void ContinueReading(const ConnPtr& c);
  // Event thread: a job holding bytes of c's frames is done; reading resumes below half the bound.
  void Consumed(const ConnPtr& c, size_t bytes);
  // Host, a frame other than a member's Message: adds what the event thread must do to jobs_,
  // posted once per read. A failure code drops the connection.
  HRESULT OnHostFrame(const ConnPtr& c, Frame& f);
  HRESULT OnHostKeyFrame(const ConnPtr& c, Frame& f);  // a keyed host before the key is proven
  // A Message body from member c: checked, stamped with c's id and added to this read's inbox.
  HRESULT OnMessageBody(const ConnPtr& c, const std::vector<uint8_t>& body);
  // Event thread: relays (host) and raises the messages of one read, in order.
  void Deliver(Inbox& in) ORIN_EXCLUDES(sinkMu_, playersMu_, evMu_, outMu_);
  // Event thread, at the end of a job that held c's relays back: once what the job queued is on
  // its way, c's next messages may be relayed at once again.
  void ReleaseHeldBack(const ConnPtr& c);
  // io thread: the admitted members but `except`, as the io thread knows them; one list per
  // membership, shared by its frames.
  Targets MembersBut(uint32_t except);
  // io thread: a job for the event thread, after the messages gathered so far.
  void AddJob(std::function<void()> job);
  void CloseInbox();
  void PostGathered() ORIN_EXCLUDES(evMu_);  // closes the inbox and hands jobs_ over soon
  void Refuse(const ConnPtr& c, uint8_t reason);
  void CountRefusedKey(const ConnPtr& c) ORIN_EXCLUDES(refusedMu_);
  // The cap on a frame before the connection is admitted (sealed: once its key is proven).
  uint32_t PendingCap(bool sealed) const {
    return std::max(kKeyFrameBytes, HelloBodyBytes(session_.size())) + (sealed ? static_cast<uint32_t>(kSealBytes) : 0);
  }
  // Drops members with the largest backlogs while all that is queued is over its bound.
  void EnforceTotal();
  // Lets go of what a closed connection has queued; a write under way keeps its buffers until
  // its handler runs.
  void ReleaseQueue(Conn& c);
  // Queues a frame on the connection; start: begin writing now if nothing is under way.
  void Write(const ConnPtr& c, FramePtr frame, bool start = true);
  void DoWrite(const ConnPtr& c);
  // Host: closes a connection (why: the reason, for the reader of the call; a member's link to
  // its host ends through LostHost). c by value: the caller's may be the members_ entry that
  // Drop erases.
  void Drop(ConnPtr c, HRESULT why);
  void Heartbeat();
  // Any thread: queues frames for the io thread, which writes everything queued so far in one
  // turn. Queued in call order, so the relays and the host's own sends keep their order; frames
  // queued one after another for the same members share one buffer.
  void WriteTo(Targets ids, std::string_view frame);
  void QueueMessage(Targets ids, const MessageView& m);
  template <class Append>
  void QueueOutgoing(Targets ids, Append append) ORIN_EXCLUDES(outMu_);
  void FlushOutgoing() ORIN_EXCLUDES(outMu_);  // io thread
  // noAnswer: the connect itself timed out, so nothing answers at that address.
  HRESULT TryJoin(const tcp::endpoint& ep, const std::string& session, Clock::time_point deadline,
                  std::unique_ptr<HostLink>* joined, Frame* welcome, bool* noAnswer);
  // Whether a member may send a message of this kind to `to` (the kind's rule).
  bool MemberMayRelay(uint8_t kind, uint32_t to) const {
    const uint32_t rule = rules_[kind];
    const uint32_t where = to == 0 ? peerrule::ToAll : to == 1 ? peerrule::ToHost : peerrule::ToOne;
    return (rule & peerrule::FromMember) && (rule & where);
  }
  void Fail(HRESULT why) {
    if (!closing_) lastFailure_ = why;
  }

  EngineSettings settings_;

  Mutex sinkMu_;
  std::condition_variable sinkCv_;
  EngineSink* sink_ ORIN_GUARDED_BY(sinkMu_);  // null once closing
  bool firing_ ORIN_GUARDED_BY(sinkMu_) = false;
  std::atomic<bool> sinkGone_{false};  // sink_ is null: a run of events stops between two

  Mutex evMu_;
  std::deque<std::function<void()>> evQueue_ ORIN_GUARDED_BY(evMu_);
  bool evStop_ ORIN_GUARDED_BY(evMu_) = false;
  bool evWaiting_ ORIN_GUARDED_BY(evMu_) = false;  // the event thread sleeps
  std::atomic<bool> evStopped_{false};          // evStop_, for the event thread between jobs
  int evWake_ = -1;                             // eventfd: a job was posted, or stop
  std::atomic<bool> evIdle_{false};             // the event thread sleeps in WaitForWork
  // A member: the host's link (set before the threads start), and the event thread's reading.
  std::unique_ptr<HostLink> link_;
  FrameReader linkReader_;
  std::array<uint8_t, 16384> linkBuf_{};
  bool linkDone_ = false;  // event thread
  Inbox linkInbox_;                      // event thread: what one read of the link brought
  std::vector<ReceivedMessage> linkRun_;  // event thread: the same as the sink takes it
  std::atomic<Clock::rep> linkRead_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> hostLost_{false};
  struct Outgoing {
    Targets ids;
    std::string frames;  // whole frames back to back
  };
  Mutex outMu_;
  std::vector<Outgoing> outgoing_ ORIN_GUARDED_BY(outMu_);
  bool flushPosted_ ORIN_GUARDED_BY(outMu_) = false;
  std::thread evThread_;
  std::thread ioThread_;

  mutable Mutex playersMu_;
  std::set<uint32_t> players_ ORIN_GUARDED_BY(playersMu_);  // as the event thread has announced them
  std::map<uint32_t, Targets> others_ ORIN_GUARDED_BY(playersMu_);  // Others' lists for players_

  std::atomic<int> mode_{kNone};
  std::atomic<uint32_t> ownId_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> closing_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<HRESULT> lastFailure_{S_OK};
  std::string session_;
  // The key stretched for the session (set before the threads start).
  std::optional<KeyBytes> sessionKey_;
  mutable Mutex refusedMu_;
  uint32_t refusedKeys_ ORIN_GUARDED_BY(refusedMu_) = 0;
  std::string refusedFrom_ ORIN_GUARDED_BY(refusedMu_);
  // Bytes of the frames queued for members (each once, however many share it) and of the
  // sealed writes under way; frames let go of it as they go.
  std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
  // Written by the owner, read by the io thread: one byte per kind, peerrule bits.
  std::array<std::atomic<uint8_t>, 256> rules_;
  // Some kind is AtOnce: only then are a member's jobs counted in its heldBack (an AtOnce rule
  // set during a session does not wait for the jobs already on their way).
  std::atomic<bool> anyAtOnce_{false};
  // Orders a join's last step against Close on another thread: the join starts the threads
  // only while Close has not begun, and Close looks for threads only after taking it.
  std::mutex startMu_;

  // Declared before everything the io thread owns, so it is destroyed after them.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::steady_timer heartbeat_;
  // While a closing host's goodbye goes out: cancelled once every member has taken it.
  std::shared_ptr<asio::steady_timer> goodbye_;
  // io thread only:
  tcp::acceptor acceptor_;
  std::map<uint64_t, ConnPtr> pending_;  // by order of accept: the oldest first
  uint64_t nextSeq_ = 0;
  size_t releasing_ = 0;  // of held_: the writes under way of closed connections
  std::map<uint32_t, ConnPtr> members_;
  std::map<uint32_t, Targets> membersBut_;  // MembersBut's lists for members_
  uint32_t nextId_ = 2;
  std::vector<std::function<void()>> jobs_;
  bool handoverPosted_ = false;   // jobs_ go to the event thread in a handler already posted
  std::shared_ptr<Inbox> inbox_;  // the messages of the read under way
  // Set by Close on the io thread: a heartbeat whose timer had already fired when it was
  // cancelled must not arm it again, or the io thread would never run out of work.
  bool ioClosed_ = false;
};

void EngineImpl::StartThreads() {
  work_.emplace(io_.get_executor());
  ioThread_ = std::thread([this] { io_.run(); });
  // The event thread keeps the engine alive: Close may run on it and drop the last owner.
  evThread_ = std::thread([self = shared_from_this()] { self->EventLoop(); });
  asio::post(io_, [this] { Heartbeat(); });
}

void EngineImpl::PostJob(std::function<void()> job) {
  bool wake;
  {
    MutexLock lk(evMu_);
    if (evStop_) return;
    evQueue_.push_back(std::move(job));
    wake = evWaiting_;
  }
  if (wake) WakeEventThread();
}

void EngineImpl::PostJobs(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  bool wake;
  {
    MutexLock lk(evMu_);
    if (evStop_) return;
    for (auto& j : jobs) evQueue_.push_back(std::move(j));
    wake = evWaiting_;
  }
  jobs.clear();
  if (wake) WakeEventThread();
}

void EngineImpl::WakeEventThread() {
  const uint64_t one = 1;
  ssize_t n = ::write(evWake_, &one, sizeof one);
  (void)n;  // a full counter wakes all the same
}

void EngineImpl::WaitForWork() {
  pollfd fds[2] = {{evWake_, POLLIN, 0}, {-1, 0, 0}};
  nfds_t n = 1;
  if (link_ && !linkDone_) {
    fds[1].fd = link_->fd();
    fds[1].events = static_cast<short>(POLLIN | (link_->Waiting() ? POLLOUT : 0));
    n = 2;
  }
  evIdle_ = true;
  while (::poll(fds, n, -1) < 0 && errno == EINTR) {
  }
  evIdle_ = false;
  if (fds[0].revents & POLLIN) {  // only then: a member woken by its link alone saves a call
    uint64_t count = 0;
    ssize_t got = ::read(evWake_, &count, sizeof count);
    (void)got;
  }
  if (n == 2 && (fds[1].revents & POLLOUT)) {
    bool waits = false;
    if (HRESULT hr = link_->Flush(&waits); FAILED(hr)) LostHost(hr);
  }
}

HRESULT EngineImpl::WriteToHost(std::string_view frames) {
  bool waits = false;
  HRESULT hr = link_->Write(frames, &waits);
  if (FAILED(hr)) {
    LostHost(hr);
    return kPeerConnectionLost;
  }
  if (waits) WakeEventThread();  // to wait for room as well
  return S_OK;
}

void EngineImpl::LostHost(HRESULT why) {
  if (hostLost_.exchange(true)) return;
  link_->Shut();
  connected_ = false;
  if (closing_) return;
  Fail(why);
  // The host is gone: the session is over for this member.
  PostJob([this] {
    SetPlayers({});
    Raise([](EngineSink* s) { s->PlayerLeft(1); });
  });
}

void EngineImpl::ReadFromHost() {
  if (!link_ || linkDone_) return;
  // A few reads at most, so that posted jobs are not kept waiting behind a flood.
  for (int turn = 0; turn < 4; ++turn) {
    const ssize_t n = ::recv(link_->fd(), linkBuf_.data(), linkBuf_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      linkDone_ = true;
      LostHost(n == 0 ? kPeerHostClosed : HResultFromErrno(errno));
      return;
    }
    linkRead_ = Clock::now().time_since_epoch().count();
    Inbox& in = linkInbox_;  // its room kept from one read to the next, unless a large one
    in.items.clear();
    if (in.payloads.capacity() > (1u << 20)) std::string().swap(in.payloads);
    in.payloads.clear();
    auto sealOf = [&] { return link_->seal(); };
    const HRESULT bad = ForEachBody(linkReader_, sealOf, linkBuf_.data(), static_cast<size_t>(n),
                                    [&](std::vector<uint8_t>& body) -> HRESULT {
      if (!body.empty() && body[0] == static_cast<uint8_t>(FrameType::Message)) {
        auto m = ParseMessageBody(body.data(), body.size());
        if (!m) return kPeerBadFrame;
        in.Add(*m);
        return S_OK;
      }
      auto f = ParseBody(body.data(), body.size());
      if (!f || (f->type != FrameType::Ping && f->type != FrameType::Joined && f->type != FrameType::Left))
        return kPeerBadFrame;  // a host has nothing else to say
      if (f->type == FrameType::Left && f->id == 1) {
        // The host itself leaves: it ended the session in order. What came before still counts.
        if (!in.items.empty()) {
          Deliver(in);
          in.items.clear();
          in.payloads.clear();
        }
        linkDone_ = true;
        LostHost(kPeerHostEnded);
        return S_FALSE;
      }
      if (f->type == FrameType::Ping || f->id <= 1 || f->id == ownId_) return S_OK;
      // The messages before a membership change are raised before it.
      if (!in.items.empty()) {
        Deliver(in);
        in.items.clear();
        in.payloads.clear();
        if (evStopped_) return S_FALSE;
      }
      if (ChangePlayer(f->id, f->type == FrameType::Joined)) {
        const uint32_t id = f->id;
        if (f->type == FrameType::Joined) Raise([id](EngineSink* s) { s->PlayerJoined(id); });
        else Raise([id](EngineSink* s) { s->PlayerLeft(id); });
      }
      return evStopped_ ? S_FALSE : S_OK;
    });
    if (bad == S_FALSE) return;  // closed by a handler
    // What came before a bad frame still counts, as it did when it came in alone.
    if (!in.items.empty()) {
      Deliver(in);
      if (evStopped_) return;
    }
    if (FAILED(bad)) {
      linkDone_ = true;
      LostHost(bad);
      return;
    }
    // A read that did not fill the buffer most likely emptied the socket: poll says when more
    // comes, and a read that would only find nothing is saved.
    if (static_cast<size_t>(n) < linkBuf_.size()) return;
  }
}

void EngineImpl::EventLoop() {
  // Takes everything queued at once: one lock and at most one wake-up for a burst of frames.
  std::deque<std::function<void()>> batch;
  for (;;) {
    bool idle;
    {
      MutexLock lk(evMu_);
      if (evStop_) return;
      batch.swap(evQueue_);
      idle = batch.empty();
      evWaiting_ = idle;
    }
    if (idle) {
      WaitForWork();
      MutexLock lk(evMu_);
      evWaiting_ = false;
    }
    while (!batch.empty()) {
      if (evStopped_) return;
      auto job = std::move(batch.front());
      batch.pop_front();
      job();
    }
    if (evStopped_) return;
    ReadFromHost();
  }
}

void EngineImpl::Raise(const std::function<void(EngineSink*)>& fn) {
  if (EngineSink* s = AcquireSink()) {
    fn(s);
    ReleaseSink(s);
  }
}

EngineSink* EngineImpl::AcquireSink() {
  MutexLock lk(sinkMu_);
  if (!sink_ || !sink_->Acquire()) return nullptr;
  firing_ = true;
  return sink_;
}

void EngineImpl::ReleaseSink(EngineSink* s) {
  if (!s) return;
  s->Unacquire();
  MutexLock lk(sinkMu_);
  firing_ = false;
  sinkCv_.notify_all();
}

Targets EngineImpl::Others(uint32_t except) {
  MutexLock lk(playersMu_);
  return CachedMembersBut(others_, players_, except);
}

void EngineImpl::SetPlayers(std::set<uint32_t> ids) {
  MutexLock lk(playersMu_);
  players_ = std::move(ids);
  others_.clear();
}

bool EngineImpl::ChangePlayer(uint32_t id, bool add) {
  MutexLock lk(playersMu_);
  const bool changed = add ? players_.insert(id).second : players_.erase(id) > 0;
  if (changed) others_.clear();
  return changed;
}

HRESULT EngineImpl::Host(const std::string& session) {
  if (mode_ != kNone || closing_) return E_FAIL;
  if (FAILED(settings_.keyProblem)) return lastFailure_ = settings_.keyProblem;
  asio::error_code ec;
  auto addr = asio::ip::make_address(settings_.listenAddress, ec);
  if (ec) return E_INVALIDARG;
  // Without a key, anyone who reaches the port could read and write the session.
  if (!addr.is_loopback() && !settings_.key) return lastFailure_ = kPeerKeyRequired;
  // A weak key would be guessed by whoever can reach the port.
  if (!addr.is_loopback() && settings_.keyWeak) return lastFailure_ = kPeerKeyWeak;
  if (settings_.key && !(sessionKey_ = StretchKey(*settings_.key, session, settings_.keyStretch)))
    return lastFailure_ = E_OUTOFMEMORY;
  const uint16_t first = FirstPortFor(session, settings_);
  for (uint16_t i = 0; i < settings_.portSpan; ++i) {
    uint16_t port = static_cast<uint16_t>(settings_.basePort + (first - settings_.basePort + i) % settings_.portSpan);
    tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    if (ec) return lastFailure_ = HResultFromErrno(ec.value());
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      session_ = session;
      port_ = port;
      SetPlayers({1});
      ownId_ = 1;
      mode_ = kHosting;
      connected_ = true;
      StartThreads();
      asio::post(io_, [this] { DoAccept(); });
      return S_OK;
    }
    asio::error_code ignore;
    acceptor_.close(ignore);
  }
  return lastFailure_ = HResultFromErrno(EADDRINUSE);
}

void EngineImpl::DoAccept() {
  auto c = std::make_shared<Conn>(io_, PendingCap(false));
  acceptor_.async_accept(c->sock, [this, c](const asio::error_code& ec) {
    if (!acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: try again shortly instead of spinning.
      auto t = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      t->async_wait([this, t](const asio::error_code& e) {
        if (!e && acceptor_.is_open()) DoAccept();
      });
      return;
    }
    c->accepted = c->lastRecv = c->lastSend = Clock::now();
    // The oldest pending connection gives way: a flood of half-open ones cannot keep the next
    // honest member out, since each of them has handshakeMs at most.
    if (pending_.size() >= settings_.maxPending && !pending_.empty()) Drop(pending_.begin()->second, kPeerTimedOut);
    if (settings_.maxPending == 0) {
      asio::error_code ignore;
      c->sock.close(ignore);
    } else {
      asio::error_code ignore;
      c->sock.set_option(tcp::no_delay(true), ignore);
      c->seq = nextSeq_++;
      pending_.emplace(c->seq, c);
      StartRead(c);
    }
    DoAccept();
  });
}

void EngineImpl::StartRead(const ConnPtr& c) {
  c->sock.async_read_some(asio::buffer(c->buf), [this, c](const asio::error_code& ec, size_t n) {
    if (c->closed) return;
    if (ec) {
      Drop(c, kPeerHostClosed);
      return;
    }
    c->lastRecv = Clock::now();
    auto sealOf = [&] { return c->seal.get(); };
    const HRESULT bad = ForEachBody(c->reader, sealOf, c->buf.data(), n, [&](std::vector<uint8_t>& body) {
      // Messages of admitted members are read in place; the rest parsed.
      const bool message = !body.empty() && body[0] == static_cast<uint8_t>(FrameType::Message);
      HRESULT hr;
      if (message && c->id != 0 && !c->closeAfterWrite) {
        hr = OnMessageBody(c, body);
      } else {
        auto f = ParseBody(body.data(), body.size());
        hr = !f ? kPeerBadFrame : OnHostFrame(c, *f);
      }
      return FAILED(hr) ? hr : c->closed ? S_FALSE : S_OK;
    });
    // Every complete frame of this read reaches the event thread in one go; what a bad frame
    // follows still counts, as it did when it came in alone.
    PostGathered();
    if (bad == S_FALSE) return;  // closed meanwhile
    if (bad == kPeerFrameTooLarge && c->id == 0 && !c->closeAfterWrite) {
      // Larger than a handshake before admission: no key frame, or a Hello for a name longer
      // than this session's. Refused as such; nothing more is read.
      const bool noKey = settings_.key && !c->seal;
      if (noKey) CountRefusedKey(c);
      Refuse(c, noKey ? kRefuseKey : kRefuseNoSession);
      return;
    }
    if (FAILED(bad)) {
      Drop(c, bad);
      return;
    }
    ContinueReading(c);
  });
}

void EngineImpl::ContinueReading(const ConnPtr& c) {
  if (c->inQueued.load() > settings_.maxIncomingBytes) {
    c->readPaused = true;
    // Checked again after the flag is up: the event thread may have drained it in between.
    if (c->inQueued.load() > settings_.maxIncomingBytes / 2) {
      c->paused = true;
      c->pausedSince = Clock::now();
      return;
    }
    if (!c->readPaused.exchange(false)) return;  // the event thread has posted the resumption
  }
  StartRead(c);
}

void EngineImpl::Consumed(const ConnPtr& c, size_t bytes) {
  size_t left = c->inQueued.fetch_sub(bytes) - bytes;
  if (left > settings_.maxIncomingBytes / 2 || !c->readPaused.exchange(false)) return;
  asio::post(io_, [this, c] {
    if (c->closed || ioClosed_) return;
    c->paused = false;
    c->lastRecv = Clock::now();  // the pause was ours, not its silence
    StartRead(c);
  });
}

HRESULT EngineImpl::OnMessageBody(const ConnPtr& c, const std::vector<uint8_t>& body) {
  auto m = ParseMessageBody(body.data(), body.size());
  if (!m) return kPeerBadFrame;
  // A message its kind's rule does not allow is not relayed, and its sender goes.
  if (!MemberMayRelay(m->kind, m->to)) return kPeerBadFrame;
  m->from = c->id;  // the sender is the connection, whatever the frame says
  // Relayed now, among the members the io thread has admitted: one that it admits later gets
  // this message in its state, since the host takes it before that admission's turn.
  const bool atOnce = (rules_[m->kind] & peerrule::AtOnce) && c->heldBack == 0 && m->to != 1;
  if (atOnce && m->to != 0) {
    QueueMessage(std::make_shared<const std::vector<uint32_t>>(1, m->to), *m);
    return S_OK;  // the host has nothing else to do with it
  }
  if (atOnce) QueueMessage(MembersBut(c->id), *m);
  if (inbox_ && inbox_->conn != c) CloseInbox();
  if (!inbox_) {
    inbox_ = std::make_shared<Inbox>();
    inbox_->conn = c;
  }
  Inbox& in = *inbox_;
  if (!atOnce && !in.holds && anyAtOnce_) {
    in.holds = true;
    ++c->heldBack;
  }
  in.Add(*m, atOnce);
  const size_t cost = m->payload.size() + kJobOverhead;
  in.cost += cost;
  c->inQueued += cost;
  return S_OK;
}

void EngineImpl::CloseInbox() {
  if (!inbox_) return;
  jobs_.push_back([this, in = std::move(inbox_)] { Deliver(*in); });
  inbox_.reset();
}

void EngineImpl::AddJob(std::function<void()> job) {
  CloseInbox();
  jobs_.push_back(std::move(job));
}

void EngineImpl::PostGathered() {
  CloseInbox();
  if (jobs_.empty() || handoverPosted_) return;
  // Handed over after what the io thread has ready now (more reads, the flush of the relays):
  // the event thread wakes once for all of it, instead of once per read.
  handoverPosted_ = true;
  asio::post(io_, [this] {
    handoverPosted_ = false;
    PostJobs(jobs_);
  });
}

void EngineImpl::Deliver(Inbox& in) {
  const bool relay = mode_ == kHosting;
  Targets others;  // the membership cannot change during this job: only the event thread changes it
  EngineSink* s = AcquireSink();
  if (!relay) {
    // A member raises them all in one call.
    std::vector<ReceivedMessage>& run = linkRun_;
    run.clear();
    for (const Inbox::Item& i : in.items) {
      const MessageView m = in.message(i);
      run.push_back({m.from, m.to, m.kind, m.payload});
    }
    if (s && !sinkGone_ && !run.empty()) s->Received(run.data(), run.size());
    ReleaseSink(s);
    if (in.conn) Consumed(in.conn, in.cost);  // a member's link is not counted
    return;
  }
  for (const Inbox::Item& i : in.items) {
    if (evStopped_) break;
    const MessageView m = in.message(i);
    if (m.to != 1 && !i.relayed) {
      if (m.to != 0) {
        QueueMessage(std::make_shared<const std::vector<uint32_t>>(1, m.to), m);
        continue;
      }
      if (!others) others = Others(m.from);
      QueueMessage(others, m);
    }
    const ReceivedMessage r{m.from, m.to, m.kind, m.payload};
    if (s && !sinkGone_) s->Received(&r, 1);
  }
  ReleaseSink(s);
  if (in.holds) ReleaseHeldBack(in.conn);
  Consumed(in.conn, in.cost);
}

void EngineImpl::ReleaseHeldBack(const ConnPtr& c) {
  asio::post(io_, [this, c] {
    FlushOutgoing();  // what the job queued goes ahead of c's next relays
    if (c->heldBack > 0) --c->heldBack;
  });
}

Targets EngineImpl::MembersBut(uint32_t except) { return CachedMembersBut(membersBut_, members_, except); }

void EngineImpl::Refuse(const ConnPtr& c, uint8_t reason) {
  c->closeAfterWrite = true;
  Write(c, std::make_shared<const std::string>(EncodeRefuse(reason)));
}

void EngineImpl::CountRefusedKey(const ConnPtr& c) {
  asio::error_code ec;
  const auto ep = c->sock.remote_endpoint(ec);
  std::string from = "unknown";
  if (!ec) {
    const std::string a = ep.address().to_string();
    from = (ep.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(ep.port());
  }
  if (std::exchange(c->keyCounted, true)) return;
  MutexLock lk(refusedMu_);
  ++refusedKeys_;
  refusedFrom_ = std::move(from);
}

HRESULT EngineImpl::OnHostKeyFrame(const ConnPtr& c, Frame& f) {
  const KeyBytes& key = *sessionKey_;
  if (!c->keyAnswered) {
    if (f.type != FrameType::KeyHello) {
      CountRefusedKey(c);
      Refuse(c, kRefuseKey);  // a member without the key: told why, then closed
      return S_OK;
    }
    c->memberNonce = f.nonce;
    c->hostNonce = RandomNonce();
    c->keyAnswered = true;
    Write(c, std::make_shared<const std::string>(
                 EncodeKeyAnswer(c->hostNonce, ProveKey(key, Role::Host, c->memberNonce, c->hostNonce))));
    return S_OK;
  }
  if (f.type != FrameType::KeyProof || !CheckProof(key, Role::Member, c->memberNonce, c->hostNonce, f.proof)) {
    CountRefusedKey(c);
    Refuse(c, kRefuseKey);
    return S_OK;
  }
  c->seal = std::make_unique<FrameSeal>(key, Role::Host, c->memberNonce, c->hostNonce);
  c->reader.SetMax(PendingCap(true));  // the sealed Hello
  return S_OK;
}

HRESULT EngineImpl::OnHostFrame(const ConnPtr& c, Frame& f) {
  if (c->closeAfterWrite) return S_OK;  // refused: its remaining words do not count
  if (c->id == 0) {
    if (settings_.key && !c->seal) return OnHostKeyFrame(c, f);
    if (f.type == FrameType::KeyHello) {
      Refuse(c, kRefuseKey);  // it has a key and this host has none
      return S_OK;
    }
    if (f.type != FrameType::Hello) return kPeerBadFrame;
    uint8_t refuse = 0;
    if (f.session != session_) refuse = kRefuseNoSession;
    else if (members_.size() >= settings_.maxMembers) refuse = kRefuseFull;
    if (refuse) {
      Refuse(c, refuse);
      return S_OK;
    }
    uint32_t id = nextId_;
    while (id <= 1 || members_.count(id)) ++id;
    nextId_ = id + 1;
    c->id = id;
    pending_.erase(c->seq);
    members_[id] = c;
    membersBut_.clear();
    c->reader.SetMax(settings_.maxFrame + (c->seal ? static_cast<uint32_t>(kSealBytes) : 0));
    std::vector<uint32_t> ids{1};
    for (const auto& m : members_) ids.push_back(m.first);
    Write(c, std::make_shared<const std::string>(EncodeWelcome(id, ids)));
    AddJob([this, id, c] {
      ChangePlayer(id, true);
      WriteTo(Others(id), EncodeIdFrame(FrameType::Joined, id));
      Raise([id](EngineSink* s) { s->PlayerJoined(id); });
      ReleaseHeldBack(c);
    });
    return S_OK;
  }
  // Messages are read in place (OnMessageBody); a member has nothing else to say.
  return f.type == FrameType::Ping ? S_OK : kPeerBadFrame;
}

void EngineImpl::WriteTo(Targets ids, std::string_view frame) {
  QueueOutgoing(std::move(ids), [frame](std::string& out) { out.append(frame); });
}

void EngineImpl::QueueMessage(Targets ids, const MessageView& m) {
  QueueOutgoing(std::move(ids), [&m](std::string& out) { AppendMessage(out, m); });
}

template <class Append>
void EngineImpl::QueueOutgoing(Targets ids, Append append) {
  bool post;
  {
    MutexLock lk(outMu_);
    // Joins the frames queued just before for the same members, so they go out as one buffer.
    const bool join = !outgoing_.empty() && (outgoing_.back().ids == ids || *outgoing_.back().ids == *ids);
    if (!join) outgoing_.push_back({std::move(ids), {}});
    append(outgoing_.back().frames);
    post = !flushPosted_;
    flushPosted_ = true;
  }
  if (post) asio::post(io_, [this] { FlushOutgoing(); });
}

void EngineImpl::FlushOutgoing() {
  std::vector<Outgoing> batch;
  {
    MutexLock lk(outMu_);
    batch.swap(outgoing_);
    flushPosted_ = false;
  }
  if (ioClosed_) return;
  // Queue every frame first and start the writes after, so each connection gets one gather
  // write for the whole batch instead of a lone first frame.
  std::vector<ConnPtr> touched;
  // By value: a Write that drops the connection erases the map entry a reference would point to.
  auto add = [&](ConnPtr c, const FramePtr& frame) {
    bool idle = c->out.empty() && c->inFlight == 0;
    Write(c, frame, false);
    if (idle && !c->closed && !c->out.empty()) touched.push_back(c);
  };
  for (Outgoing& o : batch) {
    // Held once, however many members it goes to; counted while any of them still holds it.
    *held_ += o.frames.size();
    FramePtr frames(new std::string(std::move(o.frames)), [held = held_](const std::string* f) {
      *held -= f->size();
      delete f;
    });
    for (uint32_t id : *o.ids) {
      auto it = members_.find(id);
      if (it != members_.end()) add(it->second, frames);
    }
  }
  EnforceTotal();
  for (const auto& c : touched)
    if (!c->closed && c->inFlight == 0 && !c->out.empty()) DoWrite(c);
}

void EngineImpl::Write(const ConnPtr& c, FramePtr frame, bool start) {
  if (c->closed) return;
  if (c->outBytes + frame->size() > settings_.maxQueuedBytes) {
    Drop(c, kPeerBacklog);  // a member that does not read is not allowed to make the host hold its backlog
    return;
  }
  c->outBytes += frame->size();
  c->out.push_back({std::move(frame), c->seal != nullptr});
  if (start && c->inFlight == 0) DoWrite(c);
}

void EngineImpl::DoWrite(const ConnPtr& c) {
  std::vector<asio::const_buffer> bufs;
  const bool sealed = c->out.front().sealed;
  if (sealed) {
    // Sealed here, in the order they go out, which is the order of the nonces: the queue stays
    // shared with the other members, and only this batch is this member's own.
    c->sealedBatch.clear();
    size_t i = 0, at = c->sealAt;
    while (i < c->out.size() && i < 256 && c->out[i].sealed && c->sealedBatch.size() < kSealBatchBytes) {
      const std::string& frames = *c->out[i].frames;
      while (at + kHeaderBytes <= frames.size() && c->sealedBatch.size() < kSealBatchBytes) {
        const auto* p = reinterpret_cast<const uint8_t*>(frames.data() + at);
        const size_t n = kHeaderBytes + (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24));
        if (n > frames.size() - at) break;  // never: queued frames are whole
        c->seal->SealTo(c->sealedBatch, std::string_view(frames).substr(at, n));
        at += n;
      }
      if (at + kHeaderBytes <= frames.size()) break;  // the batch is full inside this entry
      ++i;
      at = 0;
    }
    c->inFlight = at > 0 ? i + 1 : i;
    c->sealEnd = at;
    *held_ += c->sealedBatch.size();
    bufs.emplace_back(asio::buffer(c->sealedBatch));
  } else {
    size_t n = 0;
    while (n < c->out.size() && n < 256 && !c->out[n].sealed) bufs.emplace_back(asio::buffer(*c->out[n++].frames));
    c->inFlight = n;
  }
  asio::async_write(c->sock, bufs, [this, c, sealed](const asio::error_code& ec, size_t) {
    // The write's buffers are free now: its entries leave the queue, and its sealed bytes go.
    const size_t whole = c->sealEnd > 0 ? c->inFlight - 1 : c->inFlight;
    for (size_t i = 0; i < whole && !c->out.empty(); ++i) {
      c->outBytes -= c->out.front().frames->size();
      c->out.pop_front();
    }
    c->sealAt = c->sealEnd;
    c->sealEnd = 0;
    c->inFlight = 0;
    if (sealed) {
      *held_ -= c->sealedBatch.size();
      if (c->sealedBatch.capacity() > 65536) std::string().swap(c->sealedBatch);
      else c->sealedBatch.clear();
    }
    if (c->closed) {
      releasing_ -= c->releasing;
      c->releasing = 0;
      ReleaseQueue(*c);
      return;
    }
    if (ec) {
      Drop(c, kPeerHostClosed);
      return;
    }
    c->lastSend = Clock::now();
    if (!c->out.empty()) DoWrite(c);
    else if (c->closeAfterWrite) Drop(c, S_OK);
  });
  if (sealed) EnforceTotal();  // after the write has started: it may drop this member
}

void EngineImpl::ReleaseQueue(Conn& c) {
  while (c.out.size() > c.inFlight) {
    c.outBytes -= c.out.back().frames->size();
    c.out.pop_back();
  }
}

void EngineImpl::EnforceTotal() {
  while (held_->load() > releasing_ + settings_.maxTotalQueuedBytes) {
    ConnPtr worst;
    for (const auto& m : members_)
      if (!m.second->closed && (!worst || m.second->outBytes > worst->outBytes)) worst = m.second;
    if (!worst || worst->outBytes == 0) return;
    Drop(worst, kPeerBacklog);
  }
}

void EngineImpl::Drop(ConnPtr c, HRESULT) {
  if (c->closed) return;
  // Gone after the host proved the key and before it proved its own: a member with another key.
  if (c->id == 0 && c->keyAnswered && !c->seal && !closing_) CountRefusedKey(c);
  c->closed = true;
  PostGathered();  // what the read under way has gathered comes before this member's leaving
  asio::error_code ignore;
  c->sock.shutdown(tcp::socket::shutdown_both, ignore);
  c->sock.close(ignore);
  // What is not being written goes now; the write under way ends soon, aborted, and lets go of
  // the rest (counted meanwhile as on its way out).
  ReleaseQueue(*c);
  if (c->inFlight > 0) {
    c->releasing = c->sealedBatch.size();
    for (size_t i = 0; i < c->inFlight && i < c->out.size(); ++i) c->releasing += c->out[i].frames->size();
    releasing_ += c->releasing;
  }
  if (c->id == 0) {
    pending_.erase(c->seq);
    return;
  }
  members_.erase(c->id);
  membersBut_.clear();
  if (goodbye_ && members_.empty()) goodbye_->cancel();  // every member has taken the goodbye
  uint32_t id = c->id;
  AddJob([this, id] {
    ChangePlayer(id, false);
    WriteTo(Others(id), EncodeIdFrame(FrameType::Left, id));
    Raise([id](EngineSink* s) { s->PlayerLeft(id); });
  });
  PostGathered();
}

void EngineImpl::Heartbeat() {
  if (ioClosed_) return;
  const auto now = Clock::now();
  const auto silence = std::chrono::milliseconds(settings_.silenceMs);
  const auto quiet = std::chrono::milliseconds(settings_.heartbeatMs);
  const auto handshake = std::chrono::milliseconds(settings_.handshakeMs);
  std::vector<ConnPtr> all;
  for (const auto& p : pending_) all.push_back(p.second);
  for (const auto& m : members_) all.push_back(m.second);
  static const FramePtr ping = std::make_shared<const std::string>(EncodePing());
  const auto flood = std::chrono::milliseconds(settings_.floodMs);
  for (const auto& c : all) {
    if (c->closed) continue;
    // Admitted within the handshake's time from accept, however slowly its bytes come.
    if (c->id == 0 && now - c->accepted > handshake) {
      Drop(c, kPeerTimedOut);
      continue;
    }
    // A connection held back by us is not silent; a member held back for too long is dropped
    // (a member's own event thread held up by its handlers is not the host's fault: it waits).
    if (c->paused) {
      if (now - c->pausedSince > flood) {
        Drop(c, kPeerFlooded);
        continue;
      }
    } else if (now - c->lastRecv > silence) {
      Drop(c, kPeerTimedOut);
      continue;
    }
    if (c->id != 0 && c->out.empty() && now - c->lastSend >= quiet) Write(c, ping);
  }
  if (link_ && !hostLost_) {
    // A member: what waits for the host goes out, a quiet link gets a Ping, and a host not
    // heard from is gone, unless the event thread is held up and has not read what came.
    bool waits = false;
    HRESULT hr = link_->Flush(&waits);
    if (SUCCEEDED(hr) && !waits && now - link_->LastWrite() >= quiet) hr = link_->Write(EncodePing(), &waits);
    const auto read = Clock::time_point(Clock::duration(linkRead_.load()));
    if (FAILED(hr)) LostHost(hr);
    else if (evIdle_ && now - read > silence) LostHost(kPeerTimedOut);
  }
  heartbeat_.expires_after(std::chrono::milliseconds(std::max<uint32_t>(50, settings_.heartbeatMs / 4)));
  heartbeat_.async_wait([this](const asio::error_code& ec) {
    if (!ec) Heartbeat();
  });
}

HRESULT EngineImpl::TryJoin(const tcp::endpoint& ep, const std::string& session, Clock::time_point deadline,
                            std::unique_ptr<HostLink>* joined, Frame* welcome, bool* noAnswer) {
  asio::io_context ctx;
  tcp::socket s(ctx);
  // Runs one operation on the private context until it completes, its step limit or the
  // address's deadline passes, or Close begins.
  auto runOne = [&](auto start) -> asio::error_code {
    asio::error_code result = asio::error::timed_out;
    bool done = false;
    start([&](const asio::error_code& ec, auto...) {
      result = ec;
      done = true;
    });
    const auto end = std::min(deadline, Clock::now() + std::chrono::milliseconds(settings_.connectTimeoutMs));
    ctx.restart();
    while (!done && !closing_ && Clock::now() < end)
      ctx.run_for(std::min<Clock::duration>(std::chrono::milliseconds(50), end - Clock::now()));
    if (!done) {
      asio::error_code ignore;
      s.close(ignore);
      ctx.restart();
      ctx.run();
      return asio::error::timed_out;
    }
    return result;
  };
  auto failure = [](const asio::error_code& ec) {
    if (ec == asio::error::eof) return kPeerHostClosed;
    if (ec == asio::error::timed_out) return kPeerTimedOut;
    return HResultFromErrno(ec.value());
  };
  std::unique_ptr<FrameSeal> seal;
  auto send = [&](const std::string& frame) {
    return runOne([&](auto h) { asio::async_write(s, asio::buffer(seal ? seal->Seal(frame) : frame), h); });
  };
  // Exactly one frame, so nothing the host sends after it is taken from the socket here.
  auto receive = [&](Frame* out) -> HRESULT {
    uint8_t header[kHeaderBytes];
    asio::error_code ec = runOne([&](auto h) { asio::async_read(s, asio::buffer(header), h); });
    if (ec) return failure(ec);
    uint32_t len = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (len == 0) return kPeerBadFrame;
    if (len > settings_.maxFrame + (seal ? kSealBytes : 0)) return kPeerFrameTooLarge;
    std::vector<uint8_t> body(len);
    ec = runOne([&](auto h) { asio::async_read(s, asio::buffer(body), h); });
    if (ec) return failure(ec);
    std::optional<Frame> f;
    if (!seal || seal->Open(body)) f = ParseBody(body.data(), body.size());
    else if (auto clear = ParseBody(body.data(), body.size()); clear && clear->type == FrameType::Refuse) f = clear;
    if (!f) return kPeerBadFrame;
    if (f->type == FrameType::Refuse)
      return f->reason == kRefuseNoSession ? kPeerNoSession : f->reason == kRefuseFull ? kPeerSessionFull : kPeerKeyRefused;
    *out = std::move(*f);
    return S_OK;
  };

  asio::error_code ec = runOne([&](auto h) { s.async_connect(ep, h); });
  *noAnswer = ec == asio::error::timed_out;
  if (ec) return ec == asio::error::timed_out ? kPeerTimedOut : HResultFromErrno(ec.value() ? ec.value() : ECONNREFUSED);
  s.set_option(tcp::no_delay(true), ec);
  if (settings_.key) {
    // The host proves the key first; only then does this member prove it.
    const Nonce mine = RandomNonce();
    if ((ec = send(EncodeKeyHello(mine)))) return failure(ec);
    Frame answer;
    if (HRESULT hr = receive(&answer); FAILED(hr)) return hr;
    if (answer.type != FrameType::KeyAnswer) return kPeerBadFrame;
    const KeyBytes& key = *sessionKey_;
    if (!CheckProof(key, Role::Host, mine, answer.nonce, answer.proof)) return kPeerKeyRefused;
    if ((ec = send(EncodeKeyProof(ProveKey(key, Role::Member, mine, answer.nonce))))) return failure(ec);
    seal = std::make_unique<FrameSeal>(key, Role::Member, mine, answer.nonce);
  }
  if ((ec = send(EncodeHello(session)))) return failure(ec);
  Frame f;
  if (HRESULT hr = receive(&f); FAILED(hr)) return hr;
  if (f.type != FrameType::Welcome || f.id <= 1) return kPeerBadFrame;
  *welcome = std::move(f);
  auto fd = s.release(ec);
  if (ec) return HResultFromErrno(ec.value());
  *joined = std::make_unique<HostLink>(fd, std::move(seal), settings_.maxQueuedBytes);
  return S_OK;
}

HRESULT EngineImpl::Connect(const std::string& server, const std::string& session) {
  if (mode_ != kNone || closing_) return E_FAIL;
  HRESULT hr = Join(server, session);
  if (FAILED(hr)) lastFailure_ = hr;
  return hr;
}

HRESULT EngineImpl::Join(const std::string& server, const std::string& session) {
  if (FAILED(settings_.keyProblem)) return settings_.keyProblem;
  if (settings_.key && !(sessionKey_ = StretchKey(*settings_.key, session, settings_.keyStretch))) return E_OUTOFMEMORY;
  // "name", "name:port", "[v6]", "[v6]:port"; empty means this machine.
  std::string hostName = server;
  int port = -1;
  if (!hostName.empty() && hostName.front() == '[') {
    auto close = hostName.find(']');
    if (close == std::string::npos) return E_INVALIDARG;
    std::string rest = hostName.substr(close + 1);
    hostName = hostName.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return E_INVALIDARG;
      port = std::atoi(rest.c_str() + 1);
    }
  } else if (auto colon = hostName.rfind(':'); colon != std::string::npos && hostName.find(':') == colon) {
    port = std::atoi(hostName.c_str() + colon + 1);
    hostName.resize(colon);
  }
  if (port == 0 || port > 65535) return E_INVALIDARG;
  if (hostName.empty()) hostName = "localhost";

  asio::io_context ctx;
  tcp::resolver resolver(ctx);
  asio::error_code ec;
  auto results = resolver.resolve(hostName, "", ec);
  if (ec) return HResultFromErrno(EHOSTUNREACH);

  std::vector<uint16_t> ports;
  if (port > 0) {
    ports.push_back(static_cast<uint16_t>(port));
  } else {
    uint16_t first = FirstPortFor(session, settings_);
    for (uint16_t i = 0; i < settings_.portSpan; ++i)
      ports.push_back(static_cast<uint16_t>(settings_.basePort + (first - settings_.basePort + i) % settings_.portSpan));
  }
  // Of the ports' answers, the one that says most: a host that refused the key or is full
  // beats one that has another session, which beats nobody there.
  auto rank = [](HRESULT hr) {
    return hr == kPeerKeyRefused ? 3 : hr == kPeerSessionFull ? 2 : hr == kPeerNoSession ? 1 : 0;
  };
  HRESULT last = HResultFromErrno(ECONNREFUSED);
  for (const auto& r : results) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.joinDeadlineMs);
    for (uint16_t p : ports) {
      if (closing_) return HResultFromErrno(ECANCELED);
      if (Clock::now() >= deadline) break;
      tcp::endpoint ep(r.endpoint().address(), p);
      std::unique_ptr<HostLink> link;
      Frame welcome;
      bool noAnswer = false;
      HRESULT hr = TryJoin(ep, session, deadline, &link, &welcome, &noAnswer);
      if (FAILED(hr)) {
        if (rank(hr) >= rank(last)) last = hr;
        if (noAnswer) break;  // nothing answers at this address
        continue;
      }
      std::lock_guard start(startMu_);
      if (closing_) return HResultFromErrno(ECANCELED);
      {
        std::set<uint32_t> ids(welcome.ids.begin(), welcome.ids.end());
        ids.insert(1);
        ids.insert(welcome.id);
        SetPlayers(std::move(ids));
      }
      session_ = session;
      ownId_ = welcome.id;
      mode_ = kJoined;
      connected_ = true;
      link_ = std::move(link);  // read by the event thread, written by whoever sends
      linkRead_ = Clock::now().time_since_epoch().count();  // silence counts from here
      StartThreads();
      return S_OK;
    }
  }
  return last;
}

void EngineImpl::Close() {
  const bool onEventThread = evThread_.get_id() == std::this_thread::get_id();
  {
    MutexLock lk(sinkMu_);
    sink_ = nullptr;
    sinkGone_ = true;
    if (!onEventThread)
      while (firing_) lk.Wait(sinkCv_);
  }
  if (closing_.exchange(true)) return;
  connected_ = false;
  std::lock_guard start(startMu_);  // a join under way has started its threads, or never will
  {
    MutexLock lk(evMu_);
    evStop_ = true;
    evStopped_ = true;
    evQueue_.clear();
  }
  WakeEventThread();
  if (link_) {
    hostLost_ = true;  // closing: no PlayerLeft
    link_->Shut();
  }
  if (ioThread_.joinable()) {
    asio::post(io_, [this] {
      asio::error_code ignore;
      acceptor_.close(ignore);
      heartbeat_.cancel();
      auto finish = [this] {
        ioClosed_ = true;
        std::vector<ConnPtr> all;
        for (const auto& p : pending_) all.push_back(p.second);
        for (const auto& m : members_) all.push_back(m.second);
        for (const auto& c : all) Drop(c, S_OK);
        pending_.clear();
        members_.clear();
        membersBut_.clear();
      };
      // A host tells its members that the session ends (the Left of the host itself), after
      // what was queued for them, and gives them a moment to take it: a member then knows an
      // orderly end from a host that went away.
      FlushOutgoing();
      static const FramePtr bye = std::make_shared<const std::string>(EncodeIdFrame(FrameType::Left, 1));
      std::vector<ConnPtr> members;
      for (const auto& m : members_) members.push_back(m.second);
      for (const auto& c : members) {
        if (c->closed) continue;
        c->closeAfterWrite = true;
        Write(c, bye, true);
      }
      if (members_.empty()) {
        finish();
        return;
      }
      goodbye_ = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(500));
      goodbye_->async_wait([finish](const asio::error_code&) { finish(); });
    });
    work_.reset();
    ioThread_.join();
  }
  if (evThread_.joinable() && !onEventThread) evThread_.join();
  ownId_ = 0;
  mode_ = kNone;
  SetPlayers({});
}

HRESULT EngineImpl::Send(uint32_t to, uint8_t kind, std::string_view payload, bool guaranteed, uint16_t priority,
                         uint32_t timeout) {
  if (!connected_ || closing_) return kPeerConnectionLost;
  if (payload.size() + kMessageFixedBytes + 1 > settings_.maxFrame) return E_INVALIDARG;
  const MessageView m{{ownId_, to, kind, guaranteed, priority, timeout}, payload};
  if (mode_ != kHosting) {
    thread_local std::string frame;  // kept: a writer's puts reuse it
    frame.clear();
    AppendMessage(frame, m);
    HRESULT hr = WriteToHost(frame);
    if (frame.capacity() > 65536) std::string().swap(frame);  // a large payload's room is not kept
    return hr;
  }
  if (to == 1) {
    PostJob([this, from = m.from, kind, p = std::string(payload)] {
      const ReceivedMessage r{from, 1, kind, p};
      Raise([&](EngineSink* s) { s->Received(&r, 1); });
    });
    return S_OK;
  }
  Targets targets;
  if (to == 0) {
    targets = Others(1);
  } else {
    {
      MutexLock lk(playersMu_);
      if (!players_.count(to)) return E_INVALIDARG;
    }
    targets = std::make_shared<const std::vector<uint32_t>>(1, to);
  }
  QueueMessage(std::move(targets), m);
  return S_OK;
}

}  // namespace

EngineSettings EngineSettings::FromEnvironment() {
  EngineSettings s;
  if (const char* a = std::getenv("ORIN_PEER_ADDRESS"); a && *a) s.listenAddress = a;
  unsigned long n = 0;
  if (EnvNumber("ORIN_PEER_PORT", 1, 65535 - s.portSpan, &n)) s.basePort = static_cast<uint16_t>(n);
  if (EnvNumber("ORIN_PEER_MAX_FRAME", 64, 0xFFFFFFFFul - kSealBytes, &n)) s.maxFrame = static_cast<uint32_t>(n);
  if (EnvNumber("ORIN_PEER_MAX_INCOMING", 1024, 0xFFFFFFFFul, &n)) s.maxIncomingBytes = n;
  // The key itself is never written anywhere: only whether it could be read.
  if (EnvNumber("ORIN_PEER_HANDSHAKE_MS", 100, 600000, &n)) s.handshakeMs = static_cast<uint32_t>(n);
  if (const char* k = std::getenv("ORIN_PEER_KEY"); k && *k) {
    s.SetKeyText(k);
  } else if (const char* path = std::getenv("ORIN_PEER_KEY_FILE"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in && std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      s.SetKeyText(line);
    }
    if (!s.key) s.keyProblem = kPeerKeyFile;
  }
  return s;
}

void EngineSettings::SetKeyText(std::string_view text) {
  key = KeyFromText(text);
  keyWeak = key && KeyTextIsWeak(text);
}

uint16_t FirstPortFor(const std::string& session, const EngineSettings& s) {
  uint32_t h = 2166136261u;  // FNV-1a: stable across builds and machines
  for (unsigned char ch : session) {
    h ^= ch;
    h *= 16777619u;
  }
  return static_cast<uint16_t>(s.basePort + h % s.portSpan);
}

std::shared_ptr<Engine> Engine::Create(EngineSettings settings, EngineSink* sink) {
  return std::make_shared<EngineImpl>(std::move(settings), sink);
}

}  // namespace orin::peer
