/*
 * Tests the frame encoders, the incremental FrameReader and ParseBody working together. Each
 * encoder's bytes go through a FrameReader, and the finished body is parsed back and compared
 * field by field. Further cases feed bytes one at a time, send headers whose lengths exceed the
 * reader's cap, and hand ParseBody malformed bodies. A body read through body() is only used after
 * Feed has returned Frame.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orin::peer {
namespace {

// Succeeds only when the wire string holds exactly one whole frame, so a short frame or stray
// trailing bytes from an encoder both give nullopt. The default cap is 1 MiB.
std::optional<Frame> ReadOne(const std::string& wire, uint32_t cap = 1 << 20) {
  FrameReader r(cap);
  size_t used = 0;
  auto st = r.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &used);
  // Checking used against the full size catches an encoder whose output is longer than the frame
  // it announces.
  if (st != FrameReader::Status::Frame || used != wire.size()) return std::nullopt;
  return ParseBody(r.body().data(), r.body().size());
}

TEST(Frame, EveryKindRoundTrips) {
  MessageFrame m;
  m.from = 7;
  m.to = 0;
  m.kind = 11;
  m.guaranteed = false;
  m.priority = 65533;
  m.timeout = 250;
  // The nine bytes include a NUL and 0xff, so the payload must be carried by its length and not
  // cut at a terminator.
  m.payload = std::string("\0payload\xff", 9);
  KeyField nonce, proof;
  // The nonce counts up and the proof counts down, so swapping them in KeyAnswer would fail the
  // equality checks.
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(i), proof[i] = static_cast<uint8_t>(255 - i);
  struct Case {
    std::string wire;
    FrameType type;
  } cases[] = {
      {EncodeHello("demo"), FrameType::Hello},
      {EncodeWelcome(5, {1, 2, 5}), FrameType::Welcome},
      {EncodeRefuse(1), FrameType::Refuse},
      {EncodeIdFrame(FrameType::Joined, 9), FrameType::Joined},
      {EncodeIdFrame(FrameType::Left, 9), FrameType::Left},
      {EncodeMessage(m), FrameType::Message},
      {EncodePing(), FrameType::Ping},
      {EncodeKeyHello(nonce), FrameType::KeyHello},
      {EncodeKeyAnswer(nonce, proof), FrameType::KeyAnswer},
      {EncodeKeyProof(proof), FrameType::KeyProof},
  };
  // Only each frame's type is checked here; the field values are checked after the loop.
  for (const auto& c : cases) {
    auto f = ReadOne(c.wire);
    ASSERT_TRUE(f) << static_cast<int>(c.type);
    EXPECT_EQ(f->type, c.type);
  }
  EXPECT_EQ(ReadOne(EncodeHello("demo"))->session, "demo");
  auto w = ReadOne(EncodeWelcome(5, {1, 2, 5}));
  EXPECT_EQ(w->id, 5u);
  EXPECT_EQ(w->ids, (std::vector<uint32_t>{1, 2, 5}));
  auto got = ReadOne(EncodeMessage(m))->message;
  EXPECT_EQ(got.from, 7u);
  EXPECT_EQ(got.kind, 11);
  EXPECT_FALSE(got.guaranteed);
  EXPECT_EQ(got.priority, 65533);
  EXPECT_EQ(got.timeout, 250u);
  EXPECT_EQ(got.payload, m.payload);
  EXPECT_EQ(ReadOne(EncodeKeyHello(nonce))->nonce, nonce);
  auto answer = ReadOne(EncodeKeyAnswer(nonce, proof));
  EXPECT_EQ(answer->nonce, nonce);
  EXPECT_EQ(answer->proof, proof);
  EXPECT_EQ(ReadOne(EncodeKeyProof(proof))->proof, proof);
}

TEST(Frame, StampReplacesTheSender) {
  MessageFrame m;
  m.from = 1;  // a member pretending to be the host
  std::string wire = EncodeMessage(m);
  // StampSender rewrites the sender inside the already encoded bytes, so the claimed sender 1
  // reads back as 4.
  StampSender(wire, 4);
  EXPECT_EQ(ReadOne(wire)->message.from, 4u);
}

TEST(Frame, ReaderTakesBytesInAnyPieces) {
  std::string wire = EncodeHello("a") + EncodeIdFrame(FrameType::Joined, 3) + EncodePing();
  FrameReader r(1024);
  std::vector<FrameType> seen;
  // Feeding one byte per call must consume every byte and report Frame exactly on the last byte of
  // each frame, in order.
  for (char ch : wire) {
    size_t used = 0;
    auto st = r.Feed(reinterpret_cast<const uint8_t*>(&ch), 1, &used);
    EXPECT_EQ(used, 1u);
    if (st == FrameReader::Status::Frame) seen.push_back(ParseBody(r.body().data(), r.body().size())->type);
  }
  EXPECT_EQ(seen, (std::vector<FrameType>{FrameType::Hello, FrameType::Joined, FrameType::Ping}));
}

TEST(Frame, LengthsBeyondTheCapAreRefusedBeforeAllocating) {
  struct Case {
    std::string header;
    FrameReader::Status status;
  } cases[] = {
      {std::string("\xff\xff\xff\xff", 4), FrameReader::Status::TooLarge},  // a 4 GB claim
      {std::string("\x01\x04\x00\x00", 4), FrameReader::Status::TooLarge},  // 1025 > 1024
      {std::string("\x00\x00\x00\x00", 4), FrameReader::Status::Empty},
      {std::string("\x00\x04\x00\x00", 4), FrameReader::Status::NeedMore},  // exactly the cap
  };
  // Lengths are little-endian against a cap of 1024. A length of 1024 is allowed and waits for the
  // body, 1025 and above are TooLarge, and a length of 0 is Empty.
  for (const auto& c : cases) {
    FrameReader r(1024);
    size_t used = 0;
    EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(c.header.data()), 4, &used), c.status);
    // The refused and empty headers must leave the body buffer unallocated, which capacity 0
    // confirms.
    if (c.status != FrameReader::Status::NeedMore) {
      EXPECT_EQ(r.body().capacity(), 0u) << "nothing allocated";
    }
  }
}

// A peer that announces the largest frame and sends a little of it costs about that little; the
// frame still arrives whole, and a smaller cap applies from the next frame on.
TEST(Frame, ABodysRoomGrowsOnlyWithItsBytes) {
  const uint32_t big = 16u << 20;
  FrameReader r(big);
  std::string header(4, '\0');
  // Writes the little-endian length 16777216 as the frame header.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((big >> (8 * i)) & 0xFF);
  const std::string some(1000, 'x');
  size_t used = 0;
  ASSERT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(header.data()), 4, &used), FrameReader::Status::NeedMore);
  ASSERT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(some.data()), some.size(), &used), FrameReader::Status::NeedMore);
  EXPECT_LT(r.body().capacity(), 64u * 1024) << "room for what came, not for what was announced";
  // After 1000 body bytes, the reader still wants 16777216 - 1000 = 16776216 bytes.
  EXPECT_EQ(r.Wanted(), big - some.size());
  const std::string rest(big - some.size(), 'y');
  ASSERT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), &used), FrameReader::Status::Frame);
  ASSERT_EQ(r.body().size(), big);
  EXPECT_EQ(r.body()[999], 'x');
  EXPECT_EQ(r.body()[1000], 'y');
  // The new cap of 64 applies to the next header, so a Hello with a 100-byte name is refused as
  // TooLarge.
  r.SetMax(64);
  const std::string next = EncodeHello(std::string(100, 'n'));
  EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(next.data()), next.size(), &used), FrameReader::Status::TooLarge);
  // The refused frame also shows the 16 MiB buffer was released rather than kept for reuse.
  EXPECT_LT(r.body().capacity(), 64u * 1024) << "the large body's room went with it";
}

TEST(Frame, MalformedBodiesAreRejected) {
  auto body = [](std::string s) { return ParseBody(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_FALSE(body(""));
  EXPECT_FALSE(body("\x63"));                                      // unknown type
  // A well-formed Hello body is a type byte, the magic and a two-byte name length; only the magic
  // differs here.
  EXPECT_FALSE(body(std::string("\x01" "ORP2\x00\x00", 7)));        // wrong magic
  EXPECT_FALSE(body(std::string("\x01" "ORP1\x05\x00" "ab", 9)));   // name runs past the end
  // The claimed id count far exceeds the bytes present, so it must be rejected without trusting
  // the count.
  EXPECT_FALSE(body(std::string("\x02\x02\x00\x00\x00\xff\xff\xff\xff", 9)));  // 4 G ids claimed
  EXPECT_FALSE(body(std::string("\x04\x01\x00\x00", 4)));           // short id
  EXPECT_FALSE(body(std::string("\x07\x00", 2)));                   // trailing byte after Ping
  EXPECT_FALSE(body(std::string("\x06\x01\x00\x00\x00", 5)));       // message header cut short
  EXPECT_FALSE(body(std::string("\x06\0\0\0\0\0\0\0\0\x01\x02\0\0\0\0\0\0", 17)));  // guaranteed byte 2
  // A zero name length is accepted, so an empty session name is not treated as malformed.
  EXPECT_TRUE(body(std::string("\x01" "ORP1\x00\x00", 7)));         // empty session name is a name
}

}  // namespace
}  // namespace orin::peer
