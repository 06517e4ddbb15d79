#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include "orin/orinpeer.h"
#include "peer_test_util.h"

namespace orin::peer::test {
namespace {

using namespace std::chrono_literals;

// A host of "demo" and three members, all in this process over 127.0.0.1.
struct SessionFixture : ::testing::Test {
  virtual void Adjust(EngineSettings&) {}
  void SetUp() override {
    settings = FastSettings();
    Adjust(settings);
    host = Engine::Create(settings, &hostEvents);
    ASSERT_EQ(host->Host(Named("demo")), S_OK);
    for (int i = 0; i < 3; ++i) {
      members[i] = Engine::Create(settings, &memberEvents[i]);
      ASSERT_EQ(members[i]->Connect("localhost", Named("demo")), S_OK) << i;
      ASSERT_TRUE(hostEvents.waitFor("J " + std::to_string(members[i]->OwnId())));
    }
  }
  void TearDown() override {
    for (auto& m : members)
      if (m) m->Close();
    host->Close();
  }
  // The honest members still talk: a message to 0 from member 0 reaches everyone else.
  void ExpectSessionWorks(const std::string& tag) {
    ASSERT_EQ(members[0]->Send(0, 1, tag, true, 65534, 0), S_OK);
    std::string from = std::to_string(members[0]->OwnId());
    EXPECT_TRUE(hostEvents.waitFor("R " + from + " 0 1 " + tag)) << tag;
    EXPECT_TRUE(memberEvents[1].waitFor("R " + from + " 0 1 " + tag)) << tag;
    EXPECT_TRUE(memberEvents[2].waitFor("R " + from + " 0 1 " + tag)) << tag;
  }

  EngineSettings settings;
  Recorder hostEvents;
  Recorder memberEvents[3];
  std::shared_ptr<Engine> host;
  std::shared_ptr<Engine> members[3];
};

TEST_F(SessionFixture, HostIsOneAndMembersGetDistinctIdsAboveOne) {
  EXPECT_EQ(host->OwnId(), 1u);
  EXPECT_TRUE(host->IsHost());
  std::set<uint32_t> ids;
  for (auto& m : members) {
    EXPECT_GT(m->OwnId(), 1u);
    EXPECT_FALSE(m->IsHost());
    ids.insert(m->OwnId());
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(host->Players(), (std::vector<uint32_t>{1, 2, 3, 4}));
  // The first member heard of the two who came after it, and lists everybody.
  EXPECT_TRUE(memberEvents[0].waitFor("J 3"));
  EXPECT_TRUE(memberEvents[0].waitFor("J 4"));
  EXPECT_EQ(members[0]->Players(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(SessionFixture, AddressingReachesExactlyTheAddressed) {
  // to 0 from a member: everyone but the sender
  ExpectSessionWorks("all");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(memberEvents[0].has("R 2 0 1 all")) << "the sender does not hear itself";
  // to 1: the host only
  ASSERT_EQ(members[1]->Send(1, 4, "server", true, 65534, 0), S_OK);
  EXPECT_TRUE(hostEvents.waitFor("R 3 1 4 server"));
  // host to one member
  ASSERT_EQ(host->Send(4, 11, "reply", true, 65534, 0), S_OK);
  EXPECT_TRUE(memberEvents[2].waitFor("R 1 4 11 reply"));
  // member to member through the host
  ASSERT_EQ(members[2]->Send(2, 7, "direct", true, 65534, 0), S_OK);
  EXPECT_TRUE(memberEvents[0].waitFor("R 4 2 7 direct"));
  // host to 0
  ASSERT_EQ(host->Send(0, 1, "fromhost", true, 65534, 0), S_OK);
  for (auto& r : memberEvents) EXPECT_TRUE(r.waitFor("R 1 0 1 fromhost"));
  // host to itself: its own serialized writes come back to it
  ASSERT_EQ(host->Send(1, 4, "self", true, 65534, 0), S_OK);
  EXPECT_TRUE(hostEvents.waitFor("R 1 1 4 self"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(memberEvents[1].has("R 3 1 4 server"));
  EXPECT_FALSE(memberEvents[0].has("R 1 4 11 reply"));
  EXPECT_FALSE(memberEvents[1].has("R 4 2 7 direct"));
  EXPECT_EQ(host->Send(99, 1, "x", true, 65534, 0), E_INVALIDARG) << "no such member";
}

TEST_F(SessionFixture, OrderOfOneSenderIsKeptEverywhere) {
  for (int i = 0; i < 300; ++i) ASSERT_EQ(members[0]->Send(0, 1, std::to_string(i), true, 65534, 0), S_OK);
  ASSERT_TRUE(memberEvents[2].waitFor("R 2 0 1 299"));
  ASSERT_TRUE(hostEvents.waitFor("R 2 0 1 299"));
  for (Recorder* r : {&memberEvents[2], &hostEvents}) {
    int next = 0;
    for (const auto& e : r->events())
      if (e.rfind("R 2 0 1 ", 0) == 0) {
        EXPECT_EQ(e, "R 2 0 1 " + std::to_string(next++));
      }
    EXPECT_EQ(next, 300);
  }
}

// The host answers each message from inside Received while more keep coming: every member
// gets the relay of a message before the host's answer to it, however the frames are batched.
TEST_F(SessionFixture, RelayPrecedesTheHostsAnswerSentFromReceived) {
  hostEvents.onReceived = [this](uint32_t, const std::string& payload) {
    host->Send(0, 2, "answer " + payload, true, 65534, 0);
  };
  const int n = 500;
  for (int i = 0; i < n; ++i) ASSERT_EQ(members[0]->Send(0, 1, std::to_string(i), true, 65534, 0), S_OK);
  const std::string from = std::to_string(members[0]->OwnId());
  for (int m : {1, 2}) {
    ASSERT_TRUE(memberEvents[m].waitFor("R 1 0 2 answer " + std::to_string(n - 1))) << m;
    int relayed = 0, answered = 0;
    for (const auto& e : memberEvents[m].events()) {
      if (e.rfind("R " + from + " 0 1 ", 0) == 0) {
        EXPECT_EQ(e, "R " + from + " 0 1 " + std::to_string(relayed++));
      } else if (e.rfind("R 1 0 2 answer ", 0) == 0) {
        EXPECT_EQ(e, "R 1 0 2 answer " + std::to_string(answered)) << m;
        EXPECT_LT(answered++, relayed) << "answer ahead of its relay at member " << m;
      }
    }
    EXPECT_EQ(relayed, n);
    EXPECT_EQ(answered, n);
  }
}

// Kinds whose rule says AtOnce go on to the other members while the host is still busy with an
// earlier message; other kinds wait for the host's turn.
TEST_F(SessionFixture, AtOnceKindsAreRelayedWhileTheHostIsBusy) {
  host->SetKindRule(1, peerrule::Any | peerrule::AtOnce);
  std::atomic<bool> busy{false}, release{false};
  hostEvents.onReceived = [&](uint32_t, const std::string& payload) {
    if (payload != "hold") return;
    busy = true;
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(5ms);
  };
  ASSERT_EQ(members[0]->Send(0, 1, "hold", true, 65534, 0), S_OK);
  for (int i = 0; i < 400 && !busy; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(busy);
  const std::string from0 = std::to_string(members[0]->OwnId()), from1 = std::to_string(members[1]->OwnId());
  ASSERT_EQ(members[0]->Send(0, 1, "next", true, 65534, 0), S_OK);
  ASSERT_EQ(members[1]->Send(0, 3, "ordered", true, 65534, 0), S_OK);
  EXPECT_TRUE(memberEvents[2].waitFor("R " + from0 + " 0 1 next", 2000)) << "an AtOnce kind waited for the host";
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(memberEvents[2].has("R " + from1 + " 0 3 ordered")) << "a kind without AtOnce overtook the host";
  release = true;
  EXPECT_TRUE(memberEvents[2].waitFor("R " + from1 + " 0 3 ordered"));
  EXPECT_TRUE(hostEvents.waitFor("R " + from0 + " 0 1 next"));
}

// A member's AtOnce message does not overtake what the host wrote in answer to the same member's
// earlier message of a kind without AtOnce, however long the host takes to answer.
TEST_F(SessionFixture, AtOnceRelayFollowsTheHostsAnswerToTheSendersEarlierMessage) {
  host->SetKindRule(1, peerrule::Any | peerrule::AtOnce);
  hostEvents.onReceived = [this](uint32_t, const std::string& payload) {
    if (payload != "ask") return;
    std::this_thread::sleep_for(100ms);
    host->Send(0, 5, "answer", true, 65534, 0);
  };
  ASSERT_EQ(members[0]->Send(1, 4, "ask", true, 65534, 0), S_OK);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(members[0]->Send(0, 1, "after" + std::to_string(i), true, 65534, 0), S_OK);
  const std::string from = std::to_string(members[0]->OwnId());
  for (int m : {1, 2}) {
    ASSERT_TRUE(memberEvents[m].waitFor("R " + from + " 0 1 after19")) << m;
    std::vector<std::string> seen;
    for (const auto& e : memberEvents[m].events())
      if (e[0] == 'R') seen.push_back(e);
    ASSERT_EQ(seen.size(), 21u) << m;
    EXPECT_EQ(seen[0], "R 1 0 5 answer") << m;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i + 1], "R " + from + " 0 1 after" + std::to_string(i)) << m;
  }
}

TEST_F(SessionFixture, ClosedMemberLeavesAtOnceAndEveryoneHears) {
  uint32_t id = members[1]->OwnId();
  members[1]->Close();
  EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(id), 1000));
  EXPECT_TRUE(memberEvents[0].waitFor("L " + std::to_string(id), 1000));
  EXPECT_EQ(members[1]->Send(0, 1, "x", true, 65534, 0), kPeerConnectionLost);
  EXPECT_EQ(host->Players(), (std::vector<uint32_t>{1, 2, 4}));
}

TEST_F(SessionFixture, LostHostEndsTheSessionForEveryMember) {
  host->Close();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(memberEvents[i].waitFor("L 1", 2000)) << i;
    EXPECT_EQ(members[i]->Send(0, 1, "x", true, 65534, 0), kPeerConnectionLost);
  }
}

TEST_F(SessionFixture, MemberCannotSpeakAsAnother) {
  RawClient raw(host->Port());
  ASSERT_TRUE(raw.send(EncodeHello(Named("demo"))));
  auto welcome = raw.readUntil(FrameType::Welcome);
  ASSERT_TRUE(welcome);
  uint32_t rawId = welcome->id;
  for (uint32_t claimed : {1u, members[0]->OwnId(), 0u, 0xFFFFFFFFu}) {
    MessageFrame m;
    m.from = claimed;
    m.to = 0;
    m.kind = 1;
    m.payload = "claim" + std::to_string(claimed);
    ASSERT_TRUE(raw.send(EncodeMessage(m)));
    std::string stamped = "R " + std::to_string(rawId) + " 0 1 " + m.payload;
    EXPECT_TRUE(hostEvents.waitFor(stamped)) << claimed;
    EXPECT_TRUE(memberEvents[0].waitFor(stamped)) << claimed;
  }
}

TEST_F(SessionFixture, BadPeersNeitherCrashNorStallTheHost) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
      {"4 GB claim", std::string("\xff\xff\xff\xff", 4) + "xx"},
      {"empty frame", std::string("\x00\x00\x00\x00", 4)},
      {"message before hello", EncodeMessage(MessageFrame{})},
      {"wrong magic", std::string("\x07\x00\x00\x00\x01XXXX\x00\x00", 11)},
  };
  for (const auto& c : cases) {
    RawClient raw(host->Port());
    ASSERT_TRUE(raw.connected());
    raw.send(c.bytes);
    EXPECT_TRUE(raw.closedWithin(1000)) << c.name << ": the host hangs up";
    ExpectSessionWorks(c.name);
  }
  // A frame cut short: the host waits for the rest only as long as it waits for silence.
  {
    RawClient raw(host->Port());
    std::string hello = EncodeHello(Named("demo"));
    raw.send(hello.substr(0, hello.size() - 2));
    ExpectSessionWorks("truncated");
    EXPECT_TRUE(raw.closedWithin(3000)) << "a truncated frame is dropped with its silent sender";
  }
  // A member that claims a frame over the cap is dropped and the others hear it left.
  {
    RawClient raw(host->Port());
    raw.send(EncodeHello(Named("demo")));
    auto welcome = raw.readUntil(FrameType::Welcome);
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(hostEvents.waitFor("J " + std::to_string(welcome->id)));
    raw.send(std::string("\xff\xff\xff\xff", 4));
    EXPECT_TRUE(raw.closedWithin(1000));
    EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(welcome->id)));
    EXPECT_TRUE(memberEvents[0].waitFor("L " + std::to_string(welcome->id)));
  }
  ExpectSessionWorks("after");
}

TEST_F(SessionFixture, TwoHundredSilentConnectionsAreHeldOffThenDropped) {
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<RawClient>(host->Port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  ExpectSessionWorks("crowded");
  // A newcomer still gets in while they wait.
  Recorder lateEvents;
  auto late = Engine::Create(settings, &lateEvents);
  ASSERT_EQ(late->Connect("127.0.0.1", Named("demo")), S_OK);
  size_t closed = 0;
  for (auto& c : silent) closed += c->closedWithin(3000);
  EXPECT_EQ(closed, silent.size()) << "silent connections are dropped after the silence limit";
  EXPECT_EQ(hostEvents.count('J'), 4u) << "none of them became a member";
  late->Close();
}

TEST_F(SessionFixture, SilentMemberIsNoticedWithinFiveSecondsWithDefaultTimings) {
  EngineSettings defaults;
  defaults.basePort = settings.basePort;
  Recorder events;
  auto quietHost = Engine::Create(defaults, &events);
  ASSERT_EQ(quietHost->Host(Named("quiet")), S_OK);
  RawClient raw(quietHost->Port());
  raw.send(EncodeHello(Named("quiet")));
  auto welcome = raw.readUntil(FrameType::Welcome);
  ASSERT_TRUE(welcome);
  // It reads nothing and says nothing from now on, as a stopped process would.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(events.waitFor("L " + std::to_string(welcome->id), 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  quietHost->Close();
}

TEST_F(SessionFixture, MessagesAgainstTheirKindsRuleCostTheSenderItsConnection) {
  // Kind 11 only from the host to one member; kind 1 from anyone, to everyone only; kind 4 from
  // members to the host only; kind 20 may not be sent at all.
  host->SetKindRule(11, peerrule::FromHost | peerrule::ToOne);
  host->SetKindRule(1, peerrule::FromHost | peerrule::FromMember | peerrule::ToAll);
  host->SetKindRule(4, peerrule::FromMember | peerrule::ToHost);
  host->SetKindRule(20, 0);
  const uint32_t victim = members[1]->OwnId();
  struct Case {
    const char* name;
    uint8_t kind;
    uint32_t to;
  } cases[] = {
      {"a host-only kind to a member", 11, victim},
      {"a host-only kind to everyone", 11, 0},
      {"a replicated kind to a single member", 1, victim},
      {"a replicated kind to the host alone", 1, 1},
      {"a kind for the host sent to a member", 4, victim},
      {"a kind nobody may send", 20, 1},
  };
  for (const auto& c : cases) {
    RawClient raw(host->Port());
    ASSERT_TRUE(raw.send(EncodeHello(Named("demo")))) << c.name;
    auto welcome = raw.readUntil(FrameType::Welcome);
    ASSERT_TRUE(welcome) << c.name;
    MessageFrame m;
    m.from = welcome->id;
    m.to = c.to;
    m.kind = c.kind;
    m.payload = std::string("forged-") + c.name;
    ASSERT_TRUE(raw.send(EncodeMessage(m))) << c.name;
    // An allowed message right behind it: read only if the forged one left the connection open.
    MessageFrame next;
    next.to = 1;
    next.kind = 7;
    next.payload = std::string("behind-") + c.name;
    raw.send(EncodeMessage(next));
    EXPECT_TRUE(raw.closedWithin(5000)) << c.name;
    EXPECT_FALSE(hostEvents.has("R " + std::to_string(welcome->id) + " 1 7 " + next.payload)) << c.name;
    EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(welcome->id))) << c.name;
    ExpectSessionWorks(c.name);
    for (auto* r : {&hostEvents, &memberEvents[0], &memberEvents[1], &memberEvents[2]})
      EXPECT_FALSE(r->has("R " + std::to_string(welcome->id) + " " + std::to_string(c.to) + " " +
                          std::to_string(c.kind) + " " + m.payload))
          << c.name;
  }
  // What the rules allow still travels.
  ASSERT_EQ(members[0]->Send(1, 4, "via", true, 65534, 0), S_OK);
  EXPECT_TRUE(hostEvents.waitFor("R " + std::to_string(members[0]->OwnId()) + " 1 4 via"));
}

// Listens on every port of the range and never answers: a join by name finds only silence.
struct SilentPorts {
  explicit SilentPorts(const EngineSettings& s) {
    for (uint16_t i = 0; i < s.portSpan; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(s.basePort + i));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 64) == 0) fds.push_back(fd);
      else close(fd);
    }
  }
  ~SilentPorts() {
    for (int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

TEST(PeerJoin, SilentPortsCostOneDeadlinePerAddressAndCloseCancelsTheJoin) {
  auto s = FastSettings();
  s.connectTimeoutMs = 1000;
  s.joinDeadlineMs = 1500;
  SilentPorts silent(s);
  ASSERT_FALSE(silent.fds.empty());
  Recorder none;
  auto joiner = Engine::Create(s, &none);
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(joiner->Connect("127.0.0.1", Named("silence")), S_OK);
  // Each port would cost its step limit; the whole address may cost only its deadline (a
  // bound of correctness with room for a loaded machine, not a speed goal).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

  // With no deadline to speak of, Close from another thread ends the join.
  s.connectTimeoutMs = 600000;
  s.joinDeadlineMs = 600000;
  auto slow = Engine::Create(s, &none);
  std::atomic<bool> returned{false};
  HRESULT joined = S_OK;
  std::thread t([&] {
    joined = slow->Connect("127.0.0.1", Named("silence"));
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  slow->Close();
  for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned) << "Close cancels the join under way";
  if (!returned) {  // let the join fail so the thread can end
    for (int fd : silent.fds) close(fd);
    silent.fds.clear();
  }
  t.join();
  EXPECT_NE(joined, S_OK);
  EXPECT_EQ(slow->Send(0, 1, "x", true, 65534, 0), kPeerConnectionLost);
}

TEST(PeerDiscovery, SessionsAreFoundByNameWithoutAPort) {
  auto s = FastSettings();
  // Two names that lead to the same first port, hosted at once by one process.
  std::string a = Named("alpha"), b;
  for (int i = 0; b.empty(); ++i) {
    std::string c = Named("beta") + std::to_string(i);
    if (FirstPortFor(c, s) == FirstPortFor(a, s)) b = c;
  }
  Recorder ha, hb, ma, mb, none;
  auto hostA = Engine::Create(s, &ha);
  auto hostB = Engine::Create(s, &hb);
  ASSERT_EQ(hostA->Host(a), S_OK);
  ASSERT_EQ(hostB->Host(b), S_OK);
  EXPECT_NE(hostA->Port(), hostB->Port());
  auto joinA = Engine::Create(s, &ma);
  auto joinB = Engine::Create(s, &mb);
  ASSERT_EQ(joinB->Connect("localhost", b), S_OK);
  ASSERT_EQ(joinA->Connect("", a), S_OK);
  EXPECT_TRUE(hb.waitFor("J 2"));
  EXPECT_TRUE(ha.waitFor("J 2"));
  ASSERT_EQ(joinB->Send(0, 1, "to-b", true, 65534, 0), S_OK);
  EXPECT_TRUE(hb.waitFor("R 2 0 1 to-b"));
  EXPECT_FALSE(ha.has("R 2 0 1 to-b"));

  // An explicit port, and a session that nobody hosts.
  Recorder mc;
  auto joinC = Engine::Create(s, &mc);
  EXPECT_EQ(joinC->Connect("127.0.0.1:" + std::to_string(hostA->Port()), a), S_OK);
  auto nobody = Engine::Create(s, &none);
  EXPECT_NE(nobody->Connect("localhost", Named("nobody-hosts-this")), S_OK);
  auto wrongPort = Engine::Create(s, &none);
  EXPECT_NE(wrongPort->Connect("127.0.0.1:" + std::to_string(hostA->Port()), b), S_OK);
  EXPECT_EQ(Engine::Create(s, &none)->Connect("[::1", a), E_INVALIDARG);
  for (auto* e : {&joinC, &joinA, &joinB, &hostA, &hostB, &nobody, &wrongPort}) (*e)->Close();
}

TEST(PeerSession, CloseFromInsideAnEventHandler) {
  auto s = FastSettings();
  Recorder hostEvents, memberEvents;
  auto host = Engine::Create(s, &hostEvents);
  ASSERT_EQ(host->Host(Named("closing")), S_OK);
  auto member = Engine::Create(s, &memberEvents);
  std::atomic<bool> closed{false};
  memberEvents.onReceived = [&](uint32_t, const std::string&) {
    member->Close();  // on the member's own event thread
    closed = true;
  };
  ASSERT_EQ(member->Connect("localhost", Named("closing")), S_OK);
  ASSERT_TRUE(hostEvents.waitFor("J 2")) << "a broadcast reaches members the host has announced";
  ASSERT_EQ(host->Send(0, 1, "bye", true, 65534, 0), S_OK);
  for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(hostEvents.waitFor("L 2"));
  EXPECT_EQ(member->Send(0, 1, "x", true, 65534, 0), kPeerConnectionLost);
  host->Close();
}

// A member's event thread reads its link to the host and its sends leave from the sending
// thread. Held up by a handler for twice the silence limit, it still keeps its session (its
// keep-alives go out, and the host it has not read is not taken for silent), and what came
// meanwhile is raised after, in order.
TEST_F(SessionFixture, MemberHeldUpByItsHandlerKeepsItsSession) {
  std::atomic<bool> held{false};
  memberEvents[1].onReceived = [&](uint32_t, const std::string& payload) {
    if (payload == "hold" && !held.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(2 * settings.silenceMs));
  };
  ASSERT_EQ(host->Send(0, 1, "hold", true, 65534, 0), S_OK);
  for (int i = 0; i < 100 && !held; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(host->Send(0, 1, "m" + std::to_string(i), true, 65534, 0), S_OK);
  ASSERT_TRUE(memberEvents[1].waitFor("R 1 0 1 m19", 10000));
  EXPECT_EQ(members[1]->LastFailure(), S_OK);
  EXPECT_EQ(hostEvents.count('L'), 0u);
  int next = 0;
  for (const auto& e : memberEvents[1].events())
    if (e.rfind("R 1 0 1 m", 0) == 0) {
      EXPECT_EQ(e, "R 1 0 1 m" + std::to_string(next++));
    }
  EXPECT_EQ(next, 20);
  ExpectSessionWorks("after");
}

// Sends from several threads at once reach the host whole, each thread's in its order.
TEST_F(SessionFixture, SendsFromManyThreadsArriveWholeAndInTheirOrder) {
  const int threads = 4, each = 300;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < each; ++i)
        EXPECT_EQ(members[0]->Send(1, 1, std::to_string(t) + ":" + std::to_string(i), true, 65534, 0), S_OK);
    });
  for (auto& s : senders) s.join();
  const std::string from = std::to_string(members[0]->OwnId());
  for (int t = 0; t < threads; ++t)
    ASSERT_TRUE(hostEvents.waitFor("R " + from + " 1 1 " + std::to_string(t) + ":" + std::to_string(each - 1)));
  int next[threads] = {};
  for (const auto& e : hostEvents.events()) {
    const std::string head = "R " + from + " 1 1 ";
    if (e.rfind(head, 0) != 0) continue;
    const std::string body = e.substr(head.size());
    const int t = std::stoi(body.substr(0, body.find(':')));
    EXPECT_EQ(body, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], each) << t;
  ExpectSessionWorks("after");
}

TEST(PeerSession, OversizedPayloadIsRefusedBySender) {
  auto s = FastSettings();
  s.maxFrame = 1024;
  Recorder events;
  auto host = Engine::Create(s, &events);
  ASSERT_EQ(host->Host(Named("small")), S_OK);
  EXPECT_EQ(host->Send(0, 1, std::string(2000, 'x'), true, 65534, 0), E_INVALIDARG);
  EXPECT_EQ(host->Send(0, 1, std::string(100, 'x'), true, 65534, 0), S_OK);
  host->Close();
  EXPECT_EQ(host->Send(0, 1, "x", true, 65534, 0), kPeerConnectionLost);
  EXPECT_EQ(host->Host(Named("again")), E_FAIL) << "one session per engine";
}

// The session of SessionFixture with small bounds, a host whose handler can be held up on the
// frames of one member (as a slow decoder would be), and a raw member that misbehaves.
struct HostileMember : SessionFixture {
  HostileMember() {
    hostEvents.onReceived = [this](uint32_t from, const std::string&) {
      std::unique_lock lk(gateMu);
      gateCv.wait(lk, [&] { return gateOpen || from != holdFrom; });
      if (slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    };
  }
  void Adjust(EngineSettings& s) override {
    s.maxIncomingBytes = 1u << 20;
    s.floodMs = 1500;
    s.maxQueuedBytes = 4u << 20;
  }
  void TearDown() override {
    Open();
    SessionFixture::TearDown();
  }
  void Hold(uint32_t id) {
    std::lock_guard lk(gateMu);
    holdFrom = id;
  }
  void Open() {
    std::lock_guard lk(gateMu);
    gateOpen = true;
    gateCv.notify_all();
  }
  // A raw member in the session; its id through *id.
  std::unique_ptr<RawClient> Join(uint32_t* id, int rcvbuf = 0) {
    auto raw = std::make_unique<RawClient>(host->Port(), rcvbuf);
    raw->send(EncodeHello(Named("demo")));
    auto welcome = raw->readUntil(FrameType::Welcome);
    *id = welcome ? welcome->id : 0;
    if (*id) {
      EXPECT_TRUE(hostEvents.waitFor("J " + std::to_string(*id)));
    }
    return raw;
  }
  static std::string Frames(int n, size_t bytes) {
    MessageFrame m;
    m.to = 1;
    m.kind = 1;
    m.payload = std::string(bytes, 'x');
    std::string one = EncodeMessage(m), all;
    all.reserve(one.size() * n);
    for (int i = 0; i < n; ++i) all += one;
    return all;
  }

  std::mutex gateMu;
  std::condition_variable gateCv;
  bool gateOpen = false;
  uint32_t holdFrom = 0;
  std::atomic<int> slowMs{0};
};

TEST_F(HostileMember, FloodWhileTheHostIsHeldUpIsNotReadThenDropped) {
  uint32_t id = 0;
  auto raw = Join(&id);
  ASSERT_NE(id, 0u);
  Hold(id);
  // 48 MB of frames at a host that takes none of them in: it reads up to its bound and stops,
  // so the kernel's buffers fill and the rest waits in the flooder.
  const std::string flood = Frames(192, 256 << 10);
  const size_t taken = raw->sendFor(flood, 4000);
  EXPECT_LT(taken, flood.size() / 2) << "the host went on reading what it could not take in";
  EXPECT_TRUE(raw->closedWithin(settings.floodMs + 5000)) << "held back for longer than floodMs";
  Open();
  EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(id), 10000));
  EXPECT_LE(hostEvents.count('R'), 4u + 1u) << "only what fitted under the bound was raised";
  ExpectSessionWorks("after the flood");
}

TEST_F(HostileMember, SlowlyTakenFramesAllArriveInOrderAndTheSenderStays) {
  uint32_t id = 0;
  auto raw = Join(&id);
  ASSERT_NE(id, 0u);
  slowMs = 5;
  // 6 MB in 64 KB frames, each numbered, against a 1 MB bound: reading pauses and resumes.
  std::string all;
  for (int i = 0; i < 100; ++i) {
    MessageFrame m;
    m.to = 1;
    m.kind = 1;
    m.payload = std::to_string(i) + std::string(64 << 10, '.');
    all += EncodeMessage(m);
  }
  EXPECT_EQ(raw->sendFor(all, 20000), all.size());
  EXPECT_TRUE(hostEvents.waitFor("R " + std::to_string(id) + " 1 1 99" + std::string(64 << 10, '.'), 20000));
  const std::string prefix = "R " + std::to_string(id) + " 1 1 ";
  size_t seen = 0;
  for (const auto& e : hostEvents.events())
    if (e.rfind(prefix, 0) == 0) {
      EXPECT_EQ(e.compare(prefix.size(), std::to_string(seen).size(), std::to_string(seen)), 0) << seen;
      ++seen;
    }
  EXPECT_EQ(seen, 100u);
  EXPECT_FALSE(hostEvents.has("L " + std::to_string(id))) << "a sender that is merely slowed down stays";
  slowMs = 0;
  ExpectSessionWorks("after the slow burst");
}

TEST_F(HostileMember, MemberThatNeverReadsIsDroppedAtTheOutgoingCap) {
  uint32_t id = 0;
  auto raw = Join(&id, 64 << 10);  // a small window, so the host's own queue fills soon
  ASSERT_NE(id, 0u);
  const std::string payload(64 << 10, 'p');
  // At the pace the host takes them in, so that only the deaf member falls behind.
  for (size_t i = 0; i < 200 && !hostEvents.has("L " + std::to_string(id)); ++i) {
    ASSERT_EQ(members[0]->Send(0, 1, payload, true, 65534, 0), S_OK);
    for (int wait = 0; wait < 5000 && hostEvents.count('R') <= i; ++wait) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(hostEvents.waitFor("L " + std::to_string(id), 10000));
  EXPECT_TRUE(memberEvents[1].waitFor("L " + std::to_string(id), 10000));
  ExpectSessionWorks("after the deaf member");
}

// What a member is told about the end of its session, from hosts that misbehave on purpose.
TEST(PeerFailure, MemberLearnsWhyItsSessionEnded) {
  struct Case {
    const char* name;
    std::function<void(int fd)> act;
    HRESULT expected;
  } cases[] = {
      {"host hangs up", [](int fd) { shutdown(fd, SHUT_RDWR); }, kPeerHostClosed},
      {"host falls silent", [](int) { std::this_thread::sleep_for(2500ms); }, kPeerTimedOut},
      {"frame above the cap", [](int fd) { ::send(fd, "\xff\xff\xff\x7f", 4, MSG_NOSIGNAL); }, kPeerFrameTooLarge},
      {"malformed frame", [](int fd) { ::send(fd, "\x02\x00\x00\x00\x63\x00", 6, MSG_NOSIGNAL); }, kPeerBadFrame},
  };
  for (const auto& c : cases) {
    FakeHost fake(c.act);
    Recorder events;
    auto member = Engine::Create(FastSettings(), &events);
    ASSERT_EQ(member->Connect(fake.address(), "any"), S_OK) << c.name;
    EXPECT_TRUE(events.waitFor("L 1", 8000)) << c.name;
    EXPECT_EQ(member->LastFailure(), c.expected) << c.name;
    member->Close();
  }
  // And when there is nobody to join.
  Recorder events;
  auto member = Engine::Create(FastSettings(), &events);
  uint16_t freePort = 0;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);  // bound, never listening: connecting is refused
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    freePort = ntohs(a.sin_port);
    close(fd);
  }
  EXPECT_EQ(member->Connect("127.0.0.1:" + std::to_string(freePort), "any"), HResultFromErrno(ECONNREFUSED));
  EXPECT_EQ(member->LastFailure(), HResultFromErrno(ECONNREFUSED));
  EXPECT_NE(PeerFailureText(member->LastFailure()).find(u"refused"), std::u16string::npos);
}

}  // namespace
}  // namespace orin::peer::test
