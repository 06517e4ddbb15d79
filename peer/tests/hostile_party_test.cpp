// A party that can reach the host's port, over real TCP on 127.0.0.1: what connections cost the
// host before they are admitted, whether honest members still get in while others hold
// connections half open, when a connection's clocks start, what members that never read cost a
// keyed host, and the host's account of refused keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include "orin/orinpeer.h"
#include "peer_test_util.h"
#include "session_key.h"

namespace orin::peer::test {
namespace {

using namespace std::chrono_literals;

// Resident memory says what the host holds only without a sanitizer's shadow and quarantine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

constexpr const char* kStrongKey = "5f1c9a0e3b7d2468ace13579bdf02468";

EngineSettings Settings(bool keyed) {
  EngineSettings s = FastSettings();
  if (keyed) s.SetKeyText(kStrongKey);
  return s;
}

// The bytes a frame's length and type take: what a connection announcing a frame sends.
std::string Announce(uint32_t length, FrameType type) {
  std::string b(5, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  b[4] = static_cast<char>(type);
  return b;
}

// A member of a keyed session made by hand: it proves the key and says Hello, then does what
// the test says (read or not).
struct KeyedRaw {
  KeyedRaw(uint16_t port, const std::string& session, int rcvbuf = 0) : raw(port, rcvbuf) {
    const KeyBytes key = *StretchKey(*KeyFromText(kStrongKey), session);
    const Nonce nm = RandomNonce();
    raw.send(EncodeKeyHello(nm));
    auto answer = raw.readFrame();
    if (!answer || answer->type != FrameType::KeyAnswer) return;
    raw.send(EncodeKeyProof(ProveKey(key, Role::Member, nm, answer->nonce)));
    seal = std::make_unique<FrameSeal>(key, Role::Member, nm, answer->nonce);
    raw.send(seal->Seal(EncodeHello(session)));
  }
  RawClient raw;
  std::unique_ptr<FrameSeal> seal;
};

TEST(HostileParty, ConnectionsAnnouncingTheLargestFrameCostTheHostNothing) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
    Recorder events;
    auto host = Engine::Create(Settings(keyed), &events);
    ASSERT_EQ(host->Host(Named("memory")), S_OK);
    const long before = RssKb();
    std::vector<std::unique_ptr<RawClient>> conns;
    for (int i = 0; i < 64; ++i) {
      conns.push_back(std::make_unique<RawClient>(host->Port()));
      ASSERT_TRUE(conns.back()->connected());
      conns.back()->send(Announce(host->Settings().maxFrame, FrameType::Hello));
    }
    // Each is told why and let go: its frame is larger than any handshake.
    for (auto& c : conns) {
      auto refuse = c->readFrame(3000);
      ASSERT_TRUE(refuse);
      EXPECT_EQ(refuse->type, FrameType::Refuse);
      EXPECT_EQ(refuse->reason, keyed ? kRefuseKey : kRefuseNoSession);
      EXPECT_TRUE(c->closedWithin(2000));
    }
    // 64 x 16 MiB would be a gigabyte; a few megabytes of noise are allowed.
    if (kMemoryIsMeasurable) {
      EXPECT_LT(RssKb() - before, 32 * 1024) << "KiB taken on by the host";
    }
    // An honest member is not affected.
    Recorder memberEvents;
    auto member = Engine::Create(Settings(keyed), &memberEvents);
    EXPECT_EQ(member->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("memory")), S_OK);
    member->Close();
    host->Close();
  }
}

TEST(HostileParty, HonestMembersGetInWhileThreeHundredConnectionsTrickle) {
  EngineSettings s = Settings(false);
  s.silenceMs = 3000;
  s.handshakeMs = 1500;
  Recorder events;
  auto host = Engine::Create(s, &events);
  ASSERT_EQ(host->Host(Named("trickle")), S_OK);
  // More connections than the host keeps pending, each sending a Hello one byte at a time.
  const std::string hello = EncodeHello(Named("trickle"));
  std::vector<std::unique_ptr<RawClient>> trickling;
  for (int i = 0; i < 300; ++i) {
    trickling.push_back(std::make_unique<RawClient>(host->Port()));
    trickling.back()->send(hello.substr(0, 1));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread trickle([&] {
    for (size_t at = 1; !stop && at < hello.size() - 1; ++at) {
      for (auto& c : trickling) sent += c->send(hello.substr(at, 1));
      for (int i = 0; i < 4 && !stop; ++i) std::this_thread::sleep_for(50ms);
    }
  });
  // Every honest join succeeds while they trickle, and at once.
  for (int i = 0; i < 5; ++i) {
    Recorder memberEvents;
    auto member = Engine::Create(s, &memberEvents);
    EXPECT_EQ(member->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("trickle")), S_OK) << "join " << i;
    member->Close();
  }
  // Trickled bytes do not extend the handshake's time: all of them are let go, though they
  // never fall silent.
  size_t closed = 0;
  const auto end = std::chrono::steady_clock::now() + 4s;
  for (auto& c : trickling) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    closed += c->closedWithin(std::max<int>(1, static_cast<int>(left.count())));
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(closed, trickling.size());
  EXPECT_GT(sent.load(), 300) << "the connections kept trickling";
  EXPECT_EQ(events.count('J'), 5u) << "only the honest members were admitted";
  host->Close();
}

TEST(HostileParty, SilenceCountsFromAcceptNotFromWhenTheHostStartedWaiting) {
  EngineSettings s = Settings(false);  // silence 1 s
  Recorder events;
  auto host = Engine::Create(s, &events);
  ASSERT_EQ(host->Host(Named("accept")), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(s.silenceMs * 3 / 2));  // the host idles
  RawClient raw(host->Port());
  std::this_thread::sleep_for(300ms);  // well within the silence limit
  ASSERT_TRUE(raw.send(EncodeHello(Named("accept"))));
  auto welcome = raw.readUntil(FrameType::Welcome);
  ASSERT_TRUE(welcome) << "dropped before its first frame was due";
  EXPECT_TRUE(events.waitFor("J " + std::to_string(welcome->id)));
  host->Close();
}

// 16 members that joined with the key and then never read; the host sends each message to all.
TEST(HostileParty, MembersThatNeverReadShareOneCopyOfWhatIsRelayed) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
    EngineSettings s = Settings(keyed);
    s.silenceMs = 60000;  // they stay until their backlog drops them
    s.maxQueuedBytes = 16u << 20;
    Recorder events;
    auto host = Engine::Create(s, &events);
    ASSERT_EQ(host->Host(Named("backlog")), S_OK);
    std::vector<std::unique_ptr<KeyedRaw>> keyedMembers;
    std::vector<std::unique_ptr<RawClient>> plainMembers;
    for (int i = 0; i < 16; ++i) {
      if (keyed) {
        keyedMembers.push_back(std::make_unique<KeyedRaw>(host->Port(), Named("backlog"), 4096));
      } else {
        plainMembers.push_back(std::make_unique<RawClient>(host->Port(), 4096));
        plainMembers.back()->send(EncodeHello(Named("backlog")));
      }
    }
    ASSERT_TRUE(events.waitFor("J 17"));
    const long before = RssKb();
    long peak = before;
    const std::string value(1u << 20, 'v');
    for (int i = 0; i < 24; ++i) {  // 24 MiB to each: beyond each member's 16 MiB
      ASSERT_EQ(host->Send(0, 1, value, true, 0, 0), S_OK);
      std::this_thread::sleep_for(20ms);
      peak = std::max(peak, RssKb());
    }
    for (int i = 2; i <= 17; ++i) EXPECT_TRUE(events.waitFor("L " + std::to_string(i))) << i;
    peak = std::max(peak, RssKb());
    // One shared copy of at most 16 MiB, and a sealed batch of 1 MiB each: far from 16 x 16 MiB.
    if (kMemoryIsMeasurable) {
      EXPECT_LT(peak - before, 64 * 1024) << "KiB taken on by the host";
    }
    host->Close();
  }
}

TEST(HostileParty, AllBacklogsTogetherAreBoundedAndTheLargestGoesFirst) {
  EngineSettings s = Settings(true);
  s.silenceMs = 60000;
  s.maxTotalQueuedBytes = 40u << 20;  // each member may queue 64 MiB
  Recorder events;
  auto host = Engine::Create(s, &events);
  ASSERT_EQ(host->Host(Named("total")), S_OK);
  // Three members never read; one reads.
  std::vector<std::unique_ptr<KeyedRaw>> stalled;
  for (int i = 0; i < 3; ++i) stalled.push_back(std::make_unique<KeyedRaw>(host->Port(), Named("total"), 4096));
  Recorder readerEvents;
  auto reader = Engine::Create(s, &readerEvents);
  ASSERT_EQ(reader->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("total")), S_OK);
  ASSERT_TRUE(events.waitFor("J 5"));
  const uint32_t readerId = reader->OwnId();
  std::vector<uint32_t> ids;
  for (uint32_t id = 2; id <= 5; ++id)
    if (id != readerId) ids.push_back(id);
  const std::string value(1u << 20, 'v');
  // Each stalled member gets its own 16 MiB (under its own bound); the second 8 MiB more.
  for (size_t k = 0; k < ids.size(); ++k)
    for (int i = 0; i < (k == 1 ? 24 : 16); ++i) ASSERT_EQ(host->Send(ids[k], 1, value, true, 0, 0), S_OK);
  // 56 MiB for 40 in all: the largest backlog goes first, and that is enough.
  EXPECT_TRUE(events.waitFor("L " + std::to_string(ids[1])));
  ASSERT_EQ(host->Send(readerId, 2, "still", true, 0, 0), S_OK);
  EXPECT_TRUE(readerEvents.waitFor("R 1 " + std::to_string(readerId) + " 2 still"));
  EXPECT_FALSE(events.has("L " + std::to_string(readerId))) << "the reading member stays";
  EXPECT_EQ(events.count('L'), 1u) << "one member dropped was enough";
  reader->Close();
  host->Close();
}

TEST(HostileParty, TheHostCountsRefusedKeysAndWhereTheyCameFrom) {
  Recorder events;
  auto host = Engine::Create(Settings(true), &events);
  ASSERT_EQ(host->Host(Named("refused")), S_OK);
  std::string from;
  EXPECT_EQ(host->RefusedKeys(&from), 0u);
  EXPECT_EQ(from, "");
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {{"wrong key", "0123456789abcdef0123456789abcdef"}, {"no key", nullptr}};
  for (const auto& c : cases) {
    EngineSettings s = FastSettings();
    if (c.key) s.SetKeyText(c.key);
    Recorder memberEvents;
    auto member = Engine::Create(s, &memberEvents);
    EXPECT_EQ(member->Connect("127.0.0.1:" + std::to_string(host->Port()), Named("refused")), kPeerKeyRefused) << c.name;
  }
  EXPECT_EQ(host->RefusedKeys(&from), 2u);
  EXPECT_EQ(from.rfind("127.0.0.1:", 0), 0u) << from;
  host->Close();
}

}  // namespace
}  // namespace orin::peer::test
