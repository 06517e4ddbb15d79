#pragma once
// The wire format of a peer session. Every frame is
//
//   u32 length      little-endian byte count of what follows (type and fields), at least 1
//   u8  type        one of FrameType
//   ... fields      per type, below; integers little-endian, strings as u16 byte count + UTF-8
//
//   Hello     (member -> host)  u32 magic 'ORP1', string session name
//   Welcome   (host -> member)  u32 the member's id, u32 n, n x u32 ids already in the session
//   Refuse    (host -> member)  u8 reason (1: no such session, 2: session full, 3: key refused);
//                               the host closes
//   Joined    (host -> members) u32 id
//   Left      (host -> members) u32 id
//   Message   (both ways)       u32 from, u32 to, u8 kind, u8 guaranteed (0 or 1), u16 priority,
//                               u32 timeout, then the payload bytes up to the frame's end
//   Ping      (both ways)       nothing: keeps a quiet connection known to be alive
//   KeyHello  (member -> host)  u32 magic 'ORK1', 32-byte nonce
//   KeyAnswer (host -> member)  32-byte nonce, 32-byte proof of the key
//   KeyProof  (member -> host)  32-byte proof of the key
//
// With a session key (ORIN_PEER_KEY) a member opens with KeyHello instead of Hello; the three Key
// frames (session_key.h) go in clear, and from the member's KeyProof on every frame both ways is
// sealed: u32 length of the sealed body, then the type and fields encrypted, then a 16-byte
// tag over them and the length. A keyed host answers anything else first with Refuse (3); so does
// a host without a key asked for one, and a host that finds a wrong proof.
//
// The reader takes the length first and refuses a frame above its cap before it allocates the
// body, so a peer claiming 4 GB costs nothing. A Message's `from` is advisory on the way to the
// host: the host overwrites it with the id of the connection the frame came in on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orin::peer {

enum class FrameType : uint8_t {
  Hello = 1, Welcome = 2, Refuse = 3, Joined = 4, Left = 5, Message = 6, Ping = 7,
  KeyHello = 8, KeyAnswer = 9, KeyProof = 10,
};
enum RefuseReason : uint8_t { kRefuseNoSession = 1, kRefuseFull = 2, kRefuseKey = 3 };

inline constexpr uint32_t kHelloMagic = 0x3150524F;  // "ORP1"
inline constexpr uint32_t kKeyHelloMagic = 0x314B524F;  // "ORK1"
inline constexpr size_t kKeyFieldBytes = 32;           // nonces and proofs
inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kMessageFixedBytes = 4 + 4 + 1 + 1 + 2 + 4;

// A Message's fields but its payload.
struct MessageFields {
  uint32_t from = 0;
  uint32_t to = 0;
  uint8_t kind = 0;
  bool guaranteed = true;
  uint16_t priority = 0;
  uint32_t timeout = 0;
};

struct MessageFrame : MessageFields {
  std::string payload;
};

// One parsed frame body. Only the fields of its type are meaningful.
struct Frame {
  FrameType type = FrameType::Ping;
  std::string session;         // Hello
  uint32_t id = 0;             // Welcome (own id), Joined, Left
  std::vector<uint32_t> ids;   // Welcome
  uint8_t reason = 0;          // Refuse
  MessageFrame message;        // Message
  std::array<uint8_t, kKeyFieldBytes> nonce{};  // KeyHello, KeyAnswer
  std::array<uint8_t, kKeyFieldBytes> proof{};  // KeyAnswer, KeyProof
};

// Encoders: each returns the whole frame, length prefix included.
std::string EncodeHello(std::string_view session);
std::string EncodeWelcome(uint32_t id, const std::vector<uint32_t>& ids);
std::string EncodeRefuse(uint8_t reason);
std::string EncodeIdFrame(FrameType type, uint32_t id);  // Joined, Left
std::string EncodePing();
std::string EncodeMessage(const MessageFrame& m);
using KeyField = std::array<uint8_t, kKeyFieldBytes>;
std::string EncodeKeyHello(const KeyField& nonce);
std::string EncodeKeyAnswer(const KeyField& nonce, const KeyField& proof);
std::string EncodeKeyProof(const KeyField& proof);
// Rewrites the `from` field of an encoded Message frame in place (the host's stamp).
void StampSender(std::string& frame, uint32_t from);

// A Message read in place: the payload points into the body it was read from.
struct MessageView : MessageFields {
  std::string_view payload;
};
// Reads a Message body (type byte and fields); nullopt unless it is a well-formed one.
std::optional<MessageView> ParseMessageBody(const uint8_t* data, size_t size);
// Appends the whole Message frame, length prefix included: many frames can share one buffer
// and one write.
void AppendMessage(std::string& out, const MessageView& m);
// Calls fn(frame) for each whole frame (length prefix included) of a buffer of frames back to back.
template <class Fn>
void ForEachFrame(std::string_view frames, Fn fn) {
  while (frames.size() >= kHeaderBytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(frames.data());
    const size_t n = kHeaderBytes + (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24));
    if (n > frames.size()) return;
    fn(frames.substr(0, n));
    frames.remove_prefix(n);
  }
}

// Parses one body (type byte and fields, no length prefix). nullopt for an unknown type, a
// field running past the end, trailing bytes after fixed fields, or a bad Hello magic.
std::optional<Frame> ParseBody(const uint8_t* data, size_t size);

// The largest Hello body for a session name of n bytes, and the largest frame of the key's
// handshake (KeyHello): what a connection may send before it is admitted.
constexpr uint32_t HelloBodyBytes(size_t n) { return static_cast<uint32_t>(1 + 4 + 2 + n); }
inline constexpr uint32_t kKeyFrameBytes = 1 + 4 + kKeyFieldBytes;

// Reads frames from a byte stream handed over in pieces of any size. A body's room grows with
// the bytes that have come for it, never ahead of them: a peer that announces a large frame and
// sends little of it costs little.
class FrameReader {
 public:
  explicit FrameReader(uint32_t maxFrame) : max_(maxFrame) {}
  enum class Status { NeedMore, Frame, TooLarge, Empty };
  // Takes bytes from data (advancing *used) until a frame is complete (Frame: body() holds its
  // type and fields), more bytes are needed, or the length is refused (TooLarge / Empty: the
  // connection must close; nothing was allocated for it).
  Status Feed(const uint8_t* data, size_t size, size_t* used);
  const std::vector<uint8_t>& body() const { return body_; }
  std::vector<uint8_t>& body() { return body_; }  // to open a sealed frame in place
  // Bytes still expected for the frame under way (header first); for a reader that reads
  // exactly what it needs.
  size_t Wanted() const { return inHeader_ ? kHeaderBytes - headerFill_ : want_ - body_.size(); }
  // The cap for the lengths read from now on (a connection admitted may send larger frames).
  void SetMax(uint32_t maxFrame) { max_ = maxFrame; }
  uint32_t max() const { return max_; }

 private:
  uint32_t max_;
  bool inHeader_ = true;
  uint8_t header_[kHeaderBytes] = {};
  size_t headerFill_ = 0;
  std::vector<uint8_t> body_;
  size_t want_ = 0;  // the length of the frame under way
};

}  // namespace orin::peer
