// The session key's proofs and frame sealing, without sockets: what the engine relies on when a
// process without the key sits on the wire.
#include "session_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "frame.h"

namespace orin::peer {
namespace {

std::vector<uint8_t> BodyOf(const std::string& sealed) { return {sealed.begin() + kHeaderBytes, sealed.end()}; }

struct Pair {
  Nonce nm = RandomNonce(), nh = RandomNonce();
  KeyBytes key = *KeyFromText("correct horse battery staple");
  FrameSeal member{key, Role::Member, nm, nh};
  FrameSeal host{key, Role::Host, nm, nh};
};

TEST(SessionKey, ProofsNeedTheKeyAndAreBoundToRoleAndNonces) {
  Pair p;
  const KeyBytes other = *KeyFromText("another key");
  const Mac hostProof = ProveKey(p.key, Role::Host, p.nm, p.nh);
  EXPECT_TRUE(CheckProof(p.key, Role::Host, p.nm, p.nh, hostProof));
  EXPECT_FALSE(CheckProof(other, Role::Host, p.nm, p.nh, hostProof)) << "another key";
  EXPECT_FALSE(CheckProof(p.key, Role::Member, p.nm, p.nh, hostProof)) << "the host's proof reflected back";
  EXPECT_FALSE(CheckProof(p.key, Role::Host, p.nh, p.nm, hostProof)) << "nonces swapped";
  EXPECT_FALSE(CheckProof(p.key, Role::Host, p.nm, RandomNonce(), hostProof)) << "an old proof for a new nonce";
  EXPECT_FALSE(KeyFromText(""));
  EXPECT_EQ(*KeyFromText("k"), *KeyFromText("k"));
}

TEST(SessionKey, SealedFramesHideTheirTextAndOpenOnlyOnceInOrder) {
  Pair p;
  MessageFrame m;
  m.payload = "the replica's secret value";
  const std::string clear = EncodeMessage(m);
  const std::string first = p.member.Seal(clear);
  const std::string second = p.member.Seal(clear);
  EXPECT_EQ(first.find("secret"), std::string::npos);
  EXPECT_NE(first, second) << "each frame has its own nonce";
  EXPECT_EQ(first.size(), clear.size() + kSealBytes);

  auto body = BodyOf(first);
  ASSERT_TRUE(p.host.Open(body));
  EXPECT_EQ(std::string(body.begin(), body.end()), clear.substr(kHeaderBytes));
  auto again = BodyOf(first);
  EXPECT_FALSE(p.host.Open(again)) << "a replayed frame";
  auto next = BodyOf(second);
  EXPECT_TRUE(p.host.Open(next)) << "a failed open does not move the count";

  // What the other side may not accept, each on a fresh pair.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(Pair&)> make;
  } cases[] = {
      {"flipped byte", [&](Pair& q) { auto b = BodyOf(q.member.Seal(clear)); b[3] ^= 1; return b; }},
      {"flipped tag", [&](Pair& q) { auto b = BodyOf(q.member.Seal(clear)); b.back() ^= 0x80; return b; }},
      {"cut short", [&](Pair& q) { auto b = BodyOf(q.member.Seal(clear)); b.pop_back(); return b; }},
      {"second frame first", [&](Pair& q) { q.member.Seal(clear); return BodyOf(q.member.Seal(clear)); }},
      {"own direction reflected", [&](Pair& q) { return BodyOf(q.host.Seal(clear)); }},
      {"clear frame", [&](Pair&) { return BodyOf(clear + std::string(kSealBytes, '\0')); }},
      {"tag alone", [&](Pair&) { return std::vector<uint8_t>(kSealBytes, 0); }},
  };
  for (const auto& c : cases) {
    Pair q;
    auto b = c.make(q);
    EXPECT_FALSE(q.host.Open(b)) << c.name;
  }
  // Another key opens nothing.
  Pair q;
  FrameSeal stranger(*KeyFromText("another key"), Role::Host, q.nm, q.nh);
  auto b = BodyOf(q.member.Seal(clear));
  EXPECT_FALSE(stranger.Open(b));
}

TEST(SessionKey, WeakKeyTextsAreToldApart) {
  struct Case {
    const char* text;
    bool weak;
  } cases[] = {
      {"a", true},
      {" ", true},
      {"", true},
      {"k-one", true},
      {"abcdefghijklmno", true},                    // 15 characters
      {"aaaaaaaabbbbbbbbccccccccdddddddd", true},   // 4 different ones
      {"abcdefgabcdefgabcdefg", true},              // 7 different ones
      {"abcdefghabcdefgh", false},                  // 16 characters, 8 different
      {"5f1c9a0e3b7d2468ace13579bdf02468", false},  // 32 random hex digits
  };
  for (const auto& c : cases) EXPECT_EQ(KeyTextIsWeak(c.text), c.weak) << '"' << c.text << '"';
}

// With the real cost: the stretched key differs by session name and from the digest it comes
// from, and is the same for the same name and text.
TEST(SessionKey, StretchedKeysDependOnTextAndSessionName) {
  const KeyBytes digest = *KeyFromText("5f1c9a0e3b7d2468ace13579bdf02468");
  const auto a = StretchKey(digest, "album");
  const auto again = StretchKey(digest, "album");
  const auto other = StretchKey(digest, "albums");
  const auto otherText = StretchKey(*KeyFromText("5f1c9a0e3b7d2468ace13579bdf02469"), "album");
  ASSERT_TRUE(a && again && other && otherText);
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other);
  EXPECT_NE(*a, *otherText);
  EXPECT_NE(*a, digest);
  // A cheaper stretch is another key: both sides must stretch alike.
  KeyStretch cheap;
  cheap.opsLimit = 1;
  cheap.memLimit = 8192;
  const auto c = StretchKey(digest, "album", cheap);
  ASSERT_TRUE(c);
  EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace orin::peer
