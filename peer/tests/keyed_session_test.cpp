// Sessions with a key, over real TCP: who gets in, what a process without the key can do, and
// the hosts that refuse to listen beyond the loopback address without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include "orin/orinpeer.h"
#include "peer_test_util.h"
#include "session_key.h"

namespace orin::peer::test {
namespace {

// Starts from FastSettings and sets a key only for non-null text, so a null text stands for a side
// with no key at all.
EngineSettings WithKey(const char* text) {
  EngineSettings s = FastSettings();
  if (text) s.key = KeyFromText(text);
  return s;
}

// Each case builds a fresh host and member on the loopback address, and the member's Connect
// result and its LastFailure must both equal the expected code; a key on only one side is refused
// just like a different key.
TEST(KeyedSession, OnlyAMemberWithTheHostsKeyGetsIn) {
  struct Case {
    const char* name;
    const char* hostKey;
    const char* memberKey;
    HRESULT joined;
  } cases[] = {
      {"same key", "k-one", "k-one", S_OK},
      {"other key", "k-one", "k-two", kPeerKeyRefused},
      {"member without key", "k-one", nullptr, kPeerKeyRefused},
      {"host without key", nullptr, "k-one", kPeerKeyRefused},
  };
  for (const auto& c : cases) {
    Recorder hostEvents, memberEvents;
    auto host = Engine::Create(WithKey(c.hostKey), &hostEvents);
    ASSERT_EQ(host->Host(Named("keyed")), S_OK) << c.name;
    auto member = Engine::Create(WithKey(c.memberKey), &memberEvents);
    EXPECT_EQ(member->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("keyed")), c.joined) << c.name;
    EXPECT_EQ(member->LastFailure(), c.joined) << c.name;
    if (c.joined == S_OK) {
      // The host records "J 2" for the first member, and waiting for it ensures the host knows the
      // member before any traffic is sent.
      ASSERT_TRUE(hostEvents.waitFor("J 2")) << c.name;
      // The member sends kind 3 to id 1 and the host sends kind 4 to id 2; the recorded "R from to
      // kind payload" lines prove each message crossed the keyed link in both directions.
      ASSERT_EQ(member->Send(1, 3, "up", true, 65534, 0), S_OK);
      ASSERT_EQ(host->Send(2, 4, "down", true, 65534, 0), S_OK);
      EXPECT_TRUE(hostEvents.waitFor("R 2 1 3 up")) << c.name;
      EXPECT_TRUE(memberEvents.waitFor("R 1 2 4 down")) << c.name;
    } else {
      // A refused member must leave no join event on the host, and the failure text must mention
      // the key so the user can tell why the connection was refused.
      EXPECT_EQ(hostEvents.count('J'), 0u) << c.name;
      EXPECT_NE(PeerFailureText(c.joined).find(u"key"), std::u16string::npos);
    }
    member->Close();
    host->Close();
  }
}

// Messages sent back to back travel many to a buffer and a write; with a key each one is still
// sealed on its own, so every member opens all of them, in order, relayed or sent by the host.
TEST(KeyedSession, BurstsAreSealedFrameByFrameAndKeepTheirOrder) {
  // All three engines share one key; the writer connects first and becomes id 2, as the "R 2 ..."
  // lines show, and waiting for "J 3" ensures the reader has also joined before the burst starts.
  Recorder hostEvents, writerEvents, readerEvents;
  auto host = Engine::Create(WithKey("k-one"), &hostEvents);
  ASSERT_EQ(host->Host(Named("burst")), S_OK);
  const std::string at = "127.0.0.1:" + std::to_string(host->Port());
  auto writer = Engine::Create(WithKey("k-one"), &writerEvents);
  auto reader = Engine::Create(WithKey("k-one"), &readerEvents);
  ASSERT_EQ(writer->Connect(at, Named("burst")), S_OK);
  ASSERT_EQ(reader->Connect(at, Named("burst")), S_OK);
  ASSERT_TRUE(hostEvents.waitFor("J 3"));
  // The writer and the host alternate 500 sends each to id 0; the recorded lines show the reader
  // getting both streams and the host and writer getting each other's.
  const int n = 500;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(writer->Send(0, 1, "w" + std::to_string(i), true, 65534, 0), S_OK);
    ASSERT_EQ(host->Send(0, 2, "h" + std::to_string(i), true, 65534, 0), S_OK);
  }
  const std::string last = std::to_string(n - 1);
  // Waiting only for the last payload of each stream, "w499" or "h499", keeps the wait short; the
  // scan below then checks that every earlier payload is present.
  ASSERT_TRUE(readerEvents.waitFor("R 2 0 1 w" + last));
  ASSERT_TRUE(readerEvents.waitFor("R 1 0 2 h" + last));
  ASSERT_TRUE(writerEvents.waitFor("R 1 0 2 h" + last));
  ASSERT_TRUE(hostEvents.waitFor("R 2 0 1 w" + last));
  struct Stream {
    Recorder* events;
    std::string prefix;
  } streams[] = {{&readerEvents, "R 2 0 1 w"}, {&readerEvents, "R 1 0 2 h"}, {&writerEvents, "R 1 0 2 h"},
                 {&hostEvents, "R 2 0 1 w"}};
  // Within each stream the lines starting with the prefix must read prefix 0, 1, 2 and so on in
  // recorded order, and a final count of n rules out a lost, repeated or reordered frame.
  for (const Stream& st : streams) {
    int next = 0;
    for (const auto& e : st.events->events())
      if (e.rfind(st.prefix, 0) == 0) {
        EXPECT_EQ(e, st.prefix + std::to_string(next++));
      }
    EXPECT_EQ(next, n) << st.prefix;
  }
  writer->Close();
  reader->Close();
  host->Close();
}

// An honest member joins first, so the end of the test can show that the raw clients' failures did
// not disturb it.
TEST(KeyedSession, WithoutTheKeyNothingIsReadAndNothingWritten) {
  Recorder hostEvents, memberEvents;
  auto host = Engine::Create(WithKey("k-one"), &hostEvents);
  ASSERT_EQ(host->Host(Named("keyed")), S_OK);
  auto member = Engine::Create(WithKey("k-one"), &memberEvents);
  ASSERT_EQ(member->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("keyed")), S_OK);
  ASSERT_TRUE(hostEvents.waitFor("J 2"));

  // A clear Hello, or a clear message, is answered with a refusal and the door closes.
  for (const std::string& opening : {EncodeHello(Named("keyed")), EncodeMessage(MessageFrame{})}) {
    RawClient raw(host->Port());
    raw.send(opening);
    auto refuse = raw.readFrame();
    ASSERT_TRUE(refuse);
    EXPECT_EQ(refuse->type, FrameType::Refuse);
    EXPECT_EQ(refuse->reason, kRefuseKey);
    EXPECT_TRUE(raw.closedWithin(2000));
  }
  // A proof made without the key.
  {
    RawClient raw(host->Port());
    const Nonce nm = RandomNonce();
    // The handshake runs as KeyHello with the client's nonce, then KeyAnswer with the host's nonce
    // and proof; a proof from a key stretched from the wrong text must be refused.
    raw.send(EncodeKeyHello(nm));
    auto answer = raw.readFrame();
    ASSERT_TRUE(answer && answer->type == FrameType::KeyAnswer);
    raw.send(EncodeKeyProof(ProveKey(*StretchKey(*KeyFromText("guess"), Named("keyed")), Role::Member, nm, answer->nonce)));
    auto refuse = raw.readFrame();
    ASSERT_TRUE(refuse);
    EXPECT_EQ(refuse->reason, kRefuseKey);
    EXPECT_TRUE(raw.closedWithin(2000));
  }
  // A member with the key whose frames are altered on the way, or played again, is cut off.
  struct Case {
    const char* name;
    bool replay;
  } cases[] = {{"altered frame", false}, {"replayed frame", true}};
  for (const auto& c : cases) {
    RawClient raw(host->Port());
    // The raw client stretches the key text with the session name, which is the key the host
    // checks its proof against.
    const KeyBytes key = *StretchKey(*KeyFromText("k-one"), Named("keyed"));
    const Nonce nm = RandomNonce();
    raw.send(EncodeKeyHello(nm));
    auto answer = raw.readFrame();
    ASSERT_TRUE(answer && answer->type == FrameType::KeyAnswer) << c.name;
    ASSERT_TRUE(CheckProof(key, Role::Host, nm, answer->nonce, answer->proof)) << c.name;
    raw.send(EncodeKeyProof(ProveKey(key, Role::Member, nm, answer->nonce)));
    // The seal is bound to the key, the role and both nonces; the Welcome comes back sealed, so
    // readBody fetches it raw, Open replaces it in place with its clear body, and that body gives
    // the member's id.
    FrameSeal seal(key, Role::Member, nm, answer->nonce);
    raw.send(seal.Seal(EncodeHello(Named("keyed"))));
    auto welcome = raw.readBody();
    ASSERT_TRUE(seal.Open(welcome)) << c.name;
    uint32_t id = ParseBody(welcome.data(), welcome.size())->id;
    ASSERT_TRUE(hostEvents.waitFor("J " + std::to_string(id))) << c.name;
    MessageFrame m;
    m.to = 1;
    m.kind = 2;
    m.payload = c.name;
    std::string sealed = seal.Seal(EncodeMessage(m));
    // In the replay case a first copy is delivered and recorded before the identical bytes are
    // sent again on the next send; otherwise one bit in the sealed body is flipped.
    if (c.replay) {
      raw.send(sealed);
      ASSERT_TRUE(hostEvents.waitFor("R " + std::to_string(id) + " 1 2 " + c.name)) << "the first copy counts";
    } else {
      sealed[kHeaderBytes + 12] ^= 0x01;  // the kind byte, under the seal
    }
    raw.send(sealed);
    // Both faults must cause the host to close the connection and record the member as left.
    EXPECT_TRUE(raw.closedWithin(3000)) << c.name;
    EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(id))) << c.name;
  }
  // Of all the sends in both cases, only the first copy of the replayed frame may produce a
  // receive event.
  EXPECT_EQ(hostEvents.count('R'), 1u) << "only the first copy of the replayed frame";
  // The honest member is untouched.
  ASSERT_EQ(member->Send(0, 1, "still here", true, 65534, 0), S_OK);
  EXPECT_TRUE(hostEvents.waitFor("R 2 0 1 still here"));
  member->Close();
  host->Close();
}

// Wildcard addresses need a key, and that key must not be weak; loopback addresses host without
// one or with a weak one, and only the 32 random hex digits pass on 0.0.0.0.
TEST(KeyedSession, BeyondTheLoopbackAddressOnlyWithAKey) {
  struct Case {
    const char* address;
    const char* key;
    HRESULT hosted;
  } cases[] = {
      {"0.0.0.0", nullptr, kPeerKeyRequired},
      {"::", nullptr, kPeerKeyRequired},
      {"127.0.0.1", nullptr, S_OK},
      {"::1", nullptr, S_OK},
      {"0.0.0.0", "a", kPeerKeyWeak},
      {"0.0.0.0", " ", kPeerKeyWeak},
      {"0.0.0.0", "k-one", kPeerKeyWeak},
      {"0.0.0.0", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", kPeerKeyWeak},
      {"127.0.0.1", "a", S_OK},
      {"0.0.0.0", "5f1c9a0e3b7d2468ace13579bdf02468", S_OK},
  };
  for (const auto& c : cases) {
    EngineSettings s = FastSettings();
    if (c.key) s.SetKeyText(c.key);
    s.listenAddress = c.address;
    Recorder events;
    auto host = Engine::Create(s, &events);
    HRESULT hr = host->Host(Named("wide"));
    // Hosts without IPv6 fail with address-not-available or family-unsupported errors, and those
    // cases are skipped.
    if (hr == HResultFromErrno(EADDRNOTAVAIL) || hr == HResultFromErrno(EAFNOSUPPORT)) continue;  // no IPv6 here
    EXPECT_EQ(hr, c.hosted) << c.address << (c.key ? " with key" : "");
    EXPECT_EQ(host->LastFailure(), c.hosted);
    host->Close();
  }
  EXPECT_NE(PeerFailureText(kPeerKeyRequired).find(u"ORIN_PEER_KEY"), std::u16string::npos);
  EXPECT_NE(PeerFailureText(kPeerKeyWeak).find(u"/dev/urandom"), std::u16string::npos) << "says how to make one";
}

// Each case sets or unsets both variables before FromEnvironment, so no case sees values left by
// the one before it; the expected key for the file omits its trailing newline.
TEST(KeyedSession, KeyComesFromTheEnvironmentOrAFile) {
  const std::string path = ::testing::TempDir() + "peer-key-" + std::to_string(getpid());
  {
    std::ofstream(path) << "file secret\n";
  }
  struct Case {
    const char* key;
    const char* file;
    std::optional<KeyBytes> expected;
    HRESULT problem;
  } cases[] = {
      {nullptr, nullptr, std::nullopt, S_OK},
      {"env secret", nullptr, KeyFromText("env secret"), S_OK},
      {nullptr, path.c_str(), KeyFromText("file secret"), S_OK},
      {nullptr, "/nonexistent/peer-key", std::nullopt, kPeerKeyFile},
  };
  for (const auto& c : cases) {
    if (c.key) setenv("ORIN_PEER_KEY", c.key, 1);
    else unsetenv("ORIN_PEER_KEY");
    if (c.file) setenv("ORIN_PEER_KEY_FILE", c.file, 1);
    else unsetenv("ORIN_PEER_KEY_FILE");
    EngineSettings s = EngineSettings::FromEnvironment();
    EXPECT_EQ(s.key, c.expected);
    // Every key produced here is weak, so keyWeak must be true exactly when a key was read.
    EXPECT_EQ(s.keyWeak, c.expected.has_value()) << "both keys here are short";
    EXPECT_EQ(s.keyProblem, c.problem);
    // Only a failing case hosts, using this process's port range, and Host must return the read
    // failure instead of running without a key.
    if (FAILED(c.problem)) {
      Recorder events;
      s.basePort = TestBasePort();
      auto host = Engine::Create(s, &events);
      EXPECT_EQ(host->Host(Named("keyfile")), c.problem) << "an unreadable key file is not silently no key";
    }
  }
  // The variables and the file are removed so later tests in this process do not pick up a key.
  unsetenv("ORIN_PEER_KEY");
  unsetenv("ORIN_PEER_KEY_FILE");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orin::peer::test
