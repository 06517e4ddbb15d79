/*
 * Builds and reads the length-prefixed frames described in frame.h. Most encoders call Begin,
 * which leaves four zero bytes for the length, then append fields little-endian, and Finish writes
 * the body's byte count into those bytes. AppendMessage knows its size up front, so it writes the
 * length directly and can add to a shared buffer. Parsing goes through Cursor, which refuses any
 * read past the body's end, while FrameReader::Feed cuts a stream arriving in arbitrary pieces
 * into bodies, one frame per call.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

namespace orin::peer {
namespace {

// Low byte first: 0x1234 is written as 0x34, then 0x12.
void PutU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Starts a frame: room for the length, then the type.
std::string Begin(FrameType t) {
  std::string s(kHeaderBytes, '\0');
  s.push_back(static_cast<char>(t));
  return s;
}
std::string Finish(std::string s) {
  // The length counts the type and fields but not the prefix itself: a Ping is 5 bytes long and
  // stores n = 1.
  uint32_t n = static_cast<uint32_t>(s.size() - kHeaderBytes);
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return s;
}

// Bounds-checked reading of one body.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool u8(uint8_t* v) {
    // Never underflows: at_ only advances after a check like this one, so at_ <= n_ always holds.
    if (n_ - at_ < 1) return false;
    *v = p_[at_++];
    return true;
  }
  bool u16(uint16_t* v) {
    if (n_ - at_ < 2) return false;
    *v = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool u32(uint32_t* v) {
    if (n_ - at_ < 4) return false;
    *v = static_cast<uint32_t>(p_[at_]) | (static_cast<uint32_t>(p_[at_ + 1]) << 8) |
         (static_cast<uint32_t>(p_[at_ + 2]) << 16) | (static_cast<uint32_t>(p_[at_ + 3]) << 24);
    at_ += 4;
    return true;
  }
  bool str(std::string* v) {
    uint16_t len = 0;
    // On a short string the u16 count has already been consumed; the caller abandons the whole
    // parse, so the cursor is not reused.
    if (!u16(&len) || n_ - at_ < len) return false;
    v->assign(reinterpret_cast<const char*>(p_ + at_), len);
    at_ += len;
    return true;
  }
  template <size_t N>
  bool bytes(std::array<uint8_t, N>* v) {
    if (n_ - at_ < N) return false;
    std::memcpy(v->data(), p_ + at_, N);
    at_ += N;
    return true;
  }
  size_t left() const { return n_ - at_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

}  // namespace

std::string EncodeHello(std::string_view session) {
  std::string s = Begin(FrameType::Hello);
  PutU32(s, kHelloMagic);
  // A name longer than a u16 count can express is cut to 0xFFFF bytes rather than refused.
  if (session.size() > 0xFFFF) session = session.substr(0, 0xFFFF);
  PutU16(s, static_cast<uint16_t>(session.size()));
  s.append(session);
  return Finish(std::move(s));
}

std::string EncodeWelcome(uint32_t id, const std::vector<uint32_t>& ids) {
  std::string s = Begin(FrameType::Welcome);
  PutU32(s, id);
  PutU32(s, static_cast<uint32_t>(ids.size()));
  for (uint32_t x : ids) PutU32(s, x);
  return Finish(std::move(s));
}

std::string EncodeRefuse(uint8_t reason) {
  std::string s = Begin(FrameType::Refuse);
  s.push_back(static_cast<char>(reason));
  return Finish(std::move(s));
}

std::string EncodeIdFrame(FrameType type, uint32_t id) {
  std::string s = Begin(type);
  PutU32(s, id);
  return Finish(std::move(s));
}

std::string EncodePing() { return Finish(Begin(FrameType::Ping)); }

std::string EncodeKeyHello(const KeyField& nonce) {
  std::string s = Begin(FrameType::KeyHello);
  PutU32(s, kKeyHelloMagic);
  s.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  return Finish(std::move(s));
}

std::string EncodeKeyAnswer(const KeyField& nonce, const KeyField& proof) {
  std::string s = Begin(FrameType::KeyAnswer);
  s.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  s.append(reinterpret_cast<const char*>(proof.data()), proof.size());
  return Finish(std::move(s));
}

std::string EncodeKeyProof(const KeyField& proof) {
  std::string s = Begin(FrameType::KeyProof);
  s.append(reinterpret_cast<const char*>(proof.data()), proof.size());
  return Finish(std::move(s));
}

std::string EncodeMessage(const MessageFrame& m) {
  std::string s;
  AppendMessage(s, {m, m.payload});
  return s;
}

void AppendMessage(std::string& out, const MessageView& m) {
  // The type byte, 16 fixed bytes and the payload: a 10-byte payload gives a body of 27 and a
  // frame of 31 bytes.
  const size_t body = 1 + kMessageFixedBytes + m.payload.size();
  out.reserve(out.size() + kHeaderBytes + body);
  PutU32(out, static_cast<uint32_t>(body));
  out.push_back(static_cast<char>(FrameType::Message));
  PutU32(out, m.from);
  PutU32(out, m.to);
  out.push_back(static_cast<char>(m.kind));
  out.push_back(static_cast<char>(m.guaranteed ? 1 : 0));
  PutU16(out, m.priority);
  PutU32(out, m.timeout);
  out.append(m.payload);
}

std::optional<MessageView> ParseMessageBody(const uint8_t* data, size_t size) {
  Cursor c(data, size);
  uint8_t type = 0, guaranteed = 0;
  MessageView m;
  if (!c.u8(&type) || type != static_cast<uint8_t>(FrameType::Message)) return std::nullopt;
  if (!c.u32(&m.from) || !c.u32(&m.to) || !c.u8(&m.kind) || !c.u8(&guaranteed) || !c.u16(&m.priority) ||
      !c.u32(&m.timeout))
    return std::nullopt;
  // Only 0 and 1 are accepted, so each message has exactly one valid encoding.
  if (guaranteed > 1) return std::nullopt;  // one spelling per frame
  m.guaranteed = guaranteed != 0;
  // Everything after the 17 header bytes is payload; the view points into data, which must outlive
  // it.
  m.payload = std::string_view(reinterpret_cast<const char*>(data) + (size - c.left()), c.left());
  return m;
}

void StampSender(std::string& frame, uint32_t from) {
  // `from` starts right after the 4-byte length and the type byte; a frame shorter than 9 bytes is
  // left unchanged.
  if (frame.size() < kHeaderBytes + 1 + 4) return;
  for (int i = 0; i < 4; ++i) frame[kHeaderBytes + 1 + i] = static_cast<char>((from >> (8 * i)) & 0xFF);
}

std::optional<Frame> ParseBody(const uint8_t* data, size_t size) {
  Cursor c(data, size);
  uint8_t type = 0;
  if (!c.u8(&type)) return std::nullopt;
  Frame f;
  switch (static_cast<FrameType>(type)) {
    case FrameType::Hello: {
      uint32_t magic = 0;
      if (!c.u32(&magic) || magic != kHelloMagic || !c.str(&f.session)) return std::nullopt;
      break;
    }
    case FrameType::Welcome: {
      uint32_t n = 0;
      if (!c.u32(&f.id) || !c.u32(&n)) return std::nullopt;
      // Each id needs 4 bytes, so 8 bytes left allow at most n = 2; this bounds the resize, and
      // the reads below cannot fail.
      if (n > c.left() / 4) return std::nullopt;  // checked before reserving
      f.ids.resize(n);
      for (auto& x : f.ids) c.u32(&x);
      break;
    }
    case FrameType::Refuse:
      if (!c.u8(&f.reason)) return std::nullopt;
      break;
    case FrameType::Joined:
    case FrameType::Left:
      if (!c.u32(&f.id)) return std::nullopt;
      break;
    case FrameType::Ping:
      break;
    case FrameType::KeyHello: {
      uint32_t magic = 0;
      if (!c.u32(&magic) || magic != kKeyHelloMagic || !c.bytes(&f.nonce)) return std::nullopt;
      break;
    }
    case FrameType::KeyAnswer:
      if (!c.bytes(&f.nonce) || !c.bytes(&f.proof)) return std::nullopt;
      break;
    case FrameType::KeyProof:
      if (!c.bytes(&f.proof)) return std::nullopt;
      break;
    case FrameType::Message: {
      // The body is reparsed from its start because ParseMessageBody reads the type byte itself.
      // This returns early because the payload takes every remaining byte, so there is nothing
      // trailing to check.
      auto v = ParseMessageBody(data, size);
      if (!v) return std::nullopt;
      f.message = {*v, std::string(v->payload)};
      f.type = FrameType::Message;
      return f;
    }
    default:
      return std::nullopt;
  }
  // Fixed-layout types must end exactly where their fields do.
  if (c.left() != 0) return std::nullopt;
  f.type = static_cast<FrameType>(type);
  return f;
}

FrameReader::Status FrameReader::Feed(const uint8_t* data, size_t size, size_t* used) {
  // Room kept from one frame to the next, up to this much; a larger body's room goes with it.
  constexpr size_t kKeptRoom = 1u << 16;
  size_t at = 0;
  Status status = Status::NeedMore;
  while (at < size) {
    if (inHeader_) {
      size_t take = std::min(kHeaderBytes - headerFill_, size - at);
      std::memcpy(header_ + headerFill_, data + at, take);
      headerFill_ += take;
      at += take;
      // With the header still incomplete, headerFill_ keeps the partial header for the next Feed,
      // which reports NeedMore.
      if (headerFill_ < kHeaderBytes) break;
      uint32_t n = static_cast<uint32_t>(header_[0]) | (static_cast<uint32_t>(header_[1]) << 8) |
                   (static_cast<uint32_t>(header_[2]) << 16) | (static_cast<uint32_t>(header_[3]) << 24);
      const bool refused = n == 0 || n > max_;
      // Room up to max(64 KiB, n) is kept; otherwise it is freed. With 1 MiB of capacity and a
      // next frame of n = 100, the buffer is released, and a refused length frees anything above
      // 64 KiB.
      if (body_.capacity() > std::max<size_t>(kKeptRoom, refused ? 0 : n)) std::vector<uint8_t>().swap(body_);
      else body_.clear();
      // After Empty or TooLarge, inHeader_ stays true and the header stays full; the connection is
      // expected to close rather than feed again.
      if (n == 0) { status = Status::Empty; break; }
      if (n > max_) { status = Status::TooLarge; break; }
      want_ = n;
      inHeader_ = false;
    } else {
      // The body grows only by the bytes that have actually arrived, never by the announced
      // length.
      const size_t take = std::min(want_ - body_.size(), size - at);
      body_.insert(body_.end(), data + at, data + at + take);
      at += take;
      if (body_.size() == want_) {
        inHeader_ = true;
        headerFill_ = 0;
        status = Status::Frame;
        // Stops after one frame so the caller can read body() before the next call clears it;
        // *used tells it where to resume.
        break;
      }
    }
  }
  *used = at;
  return status;
}

}  // namespace orin::peer
