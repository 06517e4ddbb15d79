#pragma once
// The transport behind OrinDirectPlay: one hosted or joined session over TCP.
//
// Threads. A host: an io thread runs every socket, the acceptor and the heartbeat; an event
// thread raises the events, one at a time, in the order the io thread saw their causes. The
// messages of one read reach the event thread as one job, and the frames queued for one
// connection go out in one write: a burst costs a wake-up and a system call per batch, not per
// message. The event thread also relays: a member's message to 0 is written to the other
// members just before the host's own Received is raised, and members are added to the relay
// set just before PlayerJoined. So a snapshot sent from inside PlayerJoined reaches the new
// member ahead of every relay that the host has not yet seen itself. A kind whose rule says
// AtOnce is relayed by the io thread as it is read, to the members the io thread has admitted,
// unless the sender's earlier messages still wait for the event thread: one hop instead of
// three. A member admitted after the relay gets the message in the state the host sends it,
// since the host raises it before that admission's PlayerJoined.
// A member: its event thread reads the link to the host itself and raises what came at once,
// and a send is written to the link from the sending thread (host_link.h); its io thread keeps
// only the heartbeat. A burst from the host wakes one thread per member.
//
// Hostile peers. Before it is admitted, a connection may send only what a handshake needs: its
// frames are capped at the largest key frame or the Hello of this session's name, whichever is
// larger (a longer one is refused as a key or session it cannot have), and a body's room grows
// only with the bytes that came for it. It must be admitted within handshakeMs of its accept,
// however it trickles its bytes, and is dropped after silenceMs without a frame; when maxPending
// connections wait already, the oldest of them gives way to the newest, so that half-open
// connections cannot keep an honest member out. Once admitted, the length of a frame is checked
// against maxFrame before it is read. A member's `from` is always replaced by its connection's id.
//
// What the host holds for members that read slowly is bounded: a frame relayed to many members
// is held once and shared by their queues (sealed for each as it is written, a batch of at most
// kSealBatchBytes or one frame at a time), each member may have at most maxQueuedBytes queued,
// and all of them together at most maxTotalQueuedBytes; beyond either, the member with the
// largest backlog is dropped (kPeerBacklog). A member whose host does not take maxQueuedBytes
// ends its session. What a connection's frames hold while they wait for the event thread is
// bounded too: beyond maxIncomingBytes the io thread stops reading that connection (TCP holds the
// sender back) until half of it is consumed, and a member held back for floodMs on end is dropped.
//
// With a key (session_key.h) the handshake precedes Hello and every later frame is sealed; a host
// refuses to listen beyond the loopback address without one, or with a weak one (KeyTextIsWeak).
// The key is stretched for the session's name once per process (StretchKey) when hosting or
// joining begins. A keyed host counts the connections it refused for the key (RefusedKeys).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "orin/hresult.h"
#include "session_key.h"

namespace orin::peer {

struct EngineSettings {
  std::string listenAddress = "127.0.0.1";  // ORIN_PEER_ADDRESS
  uint16_t basePort = 47800;                // ORIN_PEER_PORT
  uint16_t portSpan = 64;
  uint32_t maxFrame = 16u << 20;            // ORIN_PEER_MAX_FRAME (bytes after the length)
  uint32_t heartbeatMs = 1000;              // a quiet connection gets a Ping this often
  uint32_t silenceMs = 3000;                // and is dropped after this long without a frame
  uint32_t connectTimeoutMs = 2000;         // per step (connect, hello, welcome) while joining
  uint32_t joinDeadlineMs = 3000;           // all ports of one address together while joining
  uint32_t handshakeMs = 5000;              // ORIN_PEER_HANDSHAKE_MS: from accept to admission
  size_t maxPending = 256;
  size_t maxMembers = 1000;
  size_t maxQueuedBytes = 64u << 20;        // per member
  size_t maxTotalQueuedBytes = 256u << 20;  // all members together
  size_t maxIncomingBytes = 32u << 20;
  uint32_t floodMs = 10000;
  // ORIN_PEER_KEY, or the first line of the file ORIN_PEER_KEY_FILE names; never logged.
  // Held as its digest (KeyFromText); keyWeak says whether the text was weak (KeyTextIsWeak).
  std::optional<KeyBytes> key;
  bool keyWeak = false;
  KeyStretch keyStretch;      // tests may lower it; the environment cannot
  HRESULT keyProblem = S_OK;  // kPeerKeyFile when the key file named cannot serve

  // The key from its text, as ORIN_PEER_KEY gives it (an empty text: no key).
  void SetKeyText(std::string_view text);

  // The defaults with the environment's ORIN_PEER_* settings applied.
  static EngineSettings FromEnvironment();
};

// Sealed bytes written to one member in one go at most (unless one frame is larger).
inline constexpr size_t kSealBatchBytes = 1u << 20;

// The first port of the sequence a session's name leads to.
uint16_t FirstPortFor(const std::string& session, const EngineSettings& s);

// Receives the engine's events on its event thread. Acquire is asked before each event and a
// false answer skips it (the receiver is going away); Unacquire follows each delivered event.
// One message as the sink receives it; the payload is valid during the call only.
struct ReceivedMessage {
  uint32_t from = 0;
  uint32_t to = 0;
  uint8_t kind = 0;
  std::string_view payload;
};

class EngineSink {
 public:
  virtual bool Acquire() = 0;
  virtual void Unacquire() = 0;
  // Messages that arrived together, in order. When the session closes during the call, the
  // engine's Close tells the sink (it is the sink's owner that closes it), which then stops.
  virtual void Received(const ReceivedMessage* messages, size_t count) = 0;
  virtual void PlayerLeft(uint32_t id) = 0;
  virtual void PlayerJoined(uint32_t id) = 0;

 protected:
  ~EngineSink() = default;
};

class Engine {
 public:
  static std::shared_ptr<Engine> Create(EngineSettings settings, EngineSink* sink);
  virtual ~Engine() = default;

  // Binds the first free port of the session's sequence and starts accepting. E_FAIL when
  // already in a session; a system error when no port can be bound.
  virtual HRESULT Host(const std::string& session) = 0;
  // Joins: S_OK once the host has given this member its id. server: "", "name", "name:port",
  // "[v6]" or "[v6]:port". Each address of the name gets joinDeadlineMs for all its ports; an
  // address that lets a connect time out is given up at once (nothing answers there). Close
  // from another thread cancels a join under way.
  virtual HRESULT Connect(const std::string& server, const std::string& session) = 0;
  // Leaves the session: sockets closed, threads ended (the event thread finishes on its own
  // when Close runs on it), no event after Close has returned except one already running.
  virtual void Close() = 0;
  // kPeerConnectionLost when not (or no longer) in a session; E_INVALIDARG for an unknown
  // member on the host.
  virtual HRESULT Send(uint32_t to, uint8_t kind, std::string_view payload, bool guaranteed, uint16_t priority,
                       uint32_t timeout) = 0;

  // The rule of a message kind (peerrule bits); a member's message that breaks it is dropped
  // by the host with that member's connection.
  virtual void SetKindRule(uint8_t kind, uint32_t rule) = 0;

  virtual uint32_t OwnId() const = 0;  // 0 outside a session
  virtual bool IsHost() const = 0;
  virtual std::vector<uint32_t> Players() const = 0;  // every member, this one and the host included
  virtual uint16_t Port() const = 0;                  // the host's port (0 when not hosting)
  // Why the session ended or Host/Connect failed (orinpeer.h codes, system errors); S_OK if not.
  virtual HRESULT LastFailure() const = 0;
  virtual const EngineSettings& Settings() const = 0;
  // A host: the connections refused for the key so far, and the address of the last one.
  virtual uint32_t RefusedKeys(std::string* lastFrom) const = 0;
};

}  // namespace orin::peer
