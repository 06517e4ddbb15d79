// OrinShDict's state machine and services against a scripted fake of the peer component: one
// process plays the server and the clients, messages travel by value on one delivery thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include "dict_test_util.h"
#include "fake_peer.h"
#include "shdict_test_sinks.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"
#include "orin_shdict.h"

namespace orin::dicttest {
namespace {

using namespace std::chrono_literals;

// One participant: the dictionary object, the sink that records its events, and the Advise cookie.
// The sink is held by value, so its address stays fixed while the dictionary points at it.
struct Member {
  ComPtr<IOrinShDict> d;
  ShEvents events;
  uint32_t cookie = 0;
};

// Each test gets its own temporary directory and registry, named by process id and test name. All
// peers come from one FakeNet, so every message between server and clients passes through it.
class SharedDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orin-shdict-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("ORIN_REGISTRY", (dir_ / "registry").c_str(), 1);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborindict.so"), S_OK);
    // The lambda captures this, so the factory is reset in TearDown before the fixture and its net
    // go away.
    dict::SetPeerFactory([this](IOrinDirectPlay** out) { return net.Create(out); });
  }
  void TearDown() override {
    // Every member is stopped, clients first, and the net drained while all objects still exist;
    // only then are the references dropped.
    for (auto* m : {&client2, &client1, &server})
      if (m->d) m->d->Stop();
    net.Drain();
    for (auto* m : {&client2, &client1, &server}) m->d.reset();
    dict::SetPeerFactory(nullptr);
    unsetenv("ORIN_REGISTRY");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  // ASSERT inside a void helper returns only from the helper, so the calling test keeps running
  // after a failed creation or Advise.
  void Make(Member& m) {
    ASSERT_EQ(dict::CreateOrinShDict(IID_IOrinShDict, m.d.putVoid()), S_OK);
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(m.d.As(&cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(IID__IOrinShDictEvents, cp.put()), S_OK);
    ASSERT_EQ(cp->Advise(&m.events, &m.cookie), S_OK);
  }
  void StartServer() {
    Make(server);
    // With no second argument this object becomes the host of session demo, which the next test
    // confirms through IsServer.
    ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
    ASSERT_TRUE(server.events.waitFor("OnStart"));
  }
  void Join(Member& m) {
    Make(m);
    // With a host name it starts as a client. WaitForStartOrStop returns once starting ends either
    // way, and the OnStart check tells success from a stop.
    ASSERT_EQ(m.d->Start(B("demo").get(), S("localhost")), S_OK);
    ASSERT_EQ(m.d->WaitForStartOrStop(), S_OK);
    ASSERT_TRUE(m.events.waitFor("OnStart"));
  }
  void StartAll() {
    StartServer();
    Join(client1);
    Join(client2);
  }
  // A missing key comes back as "<E_INVALIDARG>", which is the text the tests compare against for
  // an absent key.
  static std::string Get(Member& m, const char* key) {
    Var v;
    HRESULT hr = m.d->get_Item(B(key).get(), &v);
    return FAILED(hr) ? "<" + HResultName(hr) + ">" : Text(v);
  }
  static std::string Me(Member& m) {
    Bstr me;
    HRESULT hr = m.d->get_Me(me.out());
    return FAILED(hr) ? "<" + HResultName(hr) + ">" : me.utf8();
  }
  // Waits until every replica holds value under key (or the key is gone, for "<E_INVALIDARG>").
  bool Everywhere(const char* key, const std::string& value) {
    // At most 300 rounds of drain, check and 10 ms sleep, roughly three seconds. Members whose
    // object has been released are skipped.
    for (int i = 0; i < 300; ++i) {
      net.Drain();
      bool all = true;
      for (auto* m : {&server, &client1, &client2})
        if (m->d && Get(*m, key) != value) all = false;
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path dir_;
  FakeNet net;
  // Before the members: the dictionaries hold them until they go.
  Subscriber s0, s1, s2;
  Member server, client1, client2;
};

// A never-started object reads from its empty local replica, refuses writes with E_FAIL, and
// creates no peer component.
TEST_F(SharedDictionary, IdleObjectAnswersFromItsReplicaAndRefusesWrites) {
  Make(server);
  EXPECT_EQ(server.d->Stop(), S_OK);
  EXPECT_TRUE(server.events.events().empty()) << "Stop on an idle object raises nothing";
  EXPECT_EQ(Me(server), "<E_FAIL>");
  EXPECT_EQ(server.d->WaitForStartOrStop(), S_OK);
  Var v;
  EXPECT_EQ(server.d->get_Item(B("missing").get(), &v), E_INVALIDARG);
  EXPECT_EQ(server.d->get_Item(B("").get(), &v), E_INVALIDARG);
  VARIANT_BOOL found = VARIANT_TRUE;
  // Nothing is stored, so even "*" matches no key: S_FALSE, and found is cleared.
  EXPECT_EQ(server.d->Contains(B("*").get(), &found), S_FALSE);
  EXPECT_EQ(found, VARIANT_FALSE);
  EXPECT_EQ(server.d->put_Item(B("k").get(), S("v")), E_FAIL);
  EXPECT_EQ(server.d->put_Item(B("").get(), S("v")), E_INVALIDARG) << "arguments are checked before the state";
  EXPECT_EQ(server.d->Notify(B("k").get(), S("v"), 1, 0, VARIANT_TRUE, Var::Missing()), E_FAIL);
  ComPtr<IOrinDictionary> local;
  EXPECT_EQ(server.d->get_Local(local.put()), S_OK);
  // SerializeWrites nests and never goes below zero.
  VARIANT_BOOL s = VARIANT_TRUE;
  server.d->put_SerializeWrites(VARIANT_FALSE);
  server.d->get_SerializeWrites(&s);
  EXPECT_EQ(s, VARIANT_FALSE);
  // Two enables after the reset and one disable leave a count of one, so the flag reads true.
  server.d->put_SerializeWrites(VARIANT_TRUE);
  server.d->put_SerializeWrites(VARIANT_TRUE);
  server.d->put_SerializeWrites(VARIANT_FALSE);
  server.d->get_SerializeWrites(&s);
  EXPECT_EQ(s, VARIANT_TRUE);
  // Only turning read serialization off is accepted.
  EXPECT_EQ(server.d->put_SerializeReads(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(server.d->put_SerializeReads(VARIANT_FALSE), S_OK);
  EXPECT_EQ(net.components(), 0);
}

TEST_F(SharedDictionary, ServerStartsAndRestartsWithStopEvents) {
  StartServer();
  VARIANT_BOOL b = VARIANT_FALSE;
  server.d->get_IsStarted(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  server.d->get_IsServer(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  // The server's Me is empty, while clients are named P2, P3 in join order.
  EXPECT_EQ(Me(server), "");
  server.events.clear();
  // Start on a running server stops it first: the log shows OnStop(-1) before the new OnStart.
  ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
  EXPECT_EQ(server.events.events(), (std::vector<std::string>{"OnStop(-1)", "OnStart"}));
  ASSERT_EQ(server.d->Stop(), S_OK);
  server.d->get_IsStarted(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
}

TEST_F(SharedDictionary, ClientsJoinFromTheSnapshotAndSeeEveryWrite) {
  StartServer();
  ASSERT_EQ(server.d->put_Item(B("before").get(), S("1")), S_OK);
  Join(client1);
  Join(client2);
  EXPECT_EQ(Get(client1, "before"), "1") << "the snapshot carries the server's replica";
  EXPECT_EQ(Me(client1), "P2");
  EXPECT_EQ(Me(client2), "P3");
  EXPECT_TRUE(server.events.waitFor("OnUserEnter(P2)"));
  EXPECT_TRUE(server.events.waitFor("OnUserEnter(P3)"));
  ComPtr<IOrinDictionary> users;
  ASSERT_EQ(client1.d->get_Users(users.put()), S_OK);
  EXPECT_EQ(Values(users.get()), (std::vector<std::string>{"P2", "P3"})) << "a client lists itself, never the server";

  ASSERT_EQ(client1.d->put_Item(B("k").get(), S("from P2")), S_OK);
  EXPECT_EQ(Get(client1, "k"), "from P2") << "optimistic: applied at once";
  EXPECT_TRUE(Everywhere("k", "from P2"));
  // A removal pattern that matches no key still succeeds.
  ASSERT_EQ(server.d->Remove(B("nothing*").get()), S_OK);
  EXPECT_EQ(client2.d->Add(S("x"), B("k").get()), E_FAIL) << "an existing key";
  ASSERT_EQ(client2.d->Remove1(B("k").get()), S_OK);
  EXPECT_TRUE(Everywhere("k", "<E_INVALIDARG>"));
  // Import sends each keyed item; a list of unkeyed items imports nothing.
  auto keyed = DictOf({{"i1", "a"}, {nullptr, "skip"}, {"i2", "b"}});
  EXPECT_EQ(client2.d->Import(keyed.get()), S_OK);
  EXPECT_TRUE(Everywhere("i2", "b"));
  auto unkeyed = ListOf({"u1", "u2"});
  // Comparing the count of sent messages before and after shows that the unkeyed import put
  // nothing on the wire, and S_FALSE reports it.
  size_t before = net.sent().size();
  EXPECT_EQ(client2.d->Import(unkeyed.get()), S_FALSE);
  EXPECT_EQ(net.sent().size(), before);
  ComPtr<IOrinDictionary> exported;
  // Only i1 and i2 match "i*"; the entry with a null key was never stored.
  ASSERT_EQ(server.d->Export(B("i*").get(), exported.put()), S_OK);
  EXPECT_EQ(KeysOf(exported.get()), (std::vector<std::string>{"i1", "i2"}));
}

TEST_F(SharedDictionary, SerializedWritesGoThroughTheServerInItsOrder) {
  StartAll();
  client1.d->put_SerializeWrites(VARIANT_TRUE);
  client2.d->put_SerializeWrites(VARIANT_TRUE);
  // Both clients write one key 100 times each, interleaved, so the replicas agree only if one side
  // orders the writes.
  for (int i = 0; i < 100; ++i) {
    client1.d->put_Item(B("counter").get(), Var::I4(i));
    client2.d->put_Item(B("counter").get(), Var::I4(1000 + i));
  }
  net.Drain();
  net.Drain();
  std::string last = Get(server, "counter");
  EXPECT_TRUE(Everywhere("counter", last)) << "every replica ends on the server's last value";
  auto sent = net.sent();
  int viaServer = 0;
  // 100 writes from each of two clients give 200 messages of kind 4 addressed to peer 1, the id
  // the server holds in these tests.
  for (const auto& m : sent) viaServer += m.kind == 4 && m.to == 1;
  EXPECT_EQ(viaServer, 200);
  // A serialized Add from a client is applied as a put by the server.
  ASSERT_EQ(client1.d->Add(S("added"), B("counter").get()), S_OK);
  EXPECT_TRUE(Everywhere("counter", "added"));
}

TEST_F(SharedDictionary, NotificationsReachExactlyTheAddressedUsers) {
  StartAll();
  // Every member subscribes its own subscriber with pattern "*", so each replica reports every
  // notification it receives.
  for (auto [m, s] : {std::pair{&client1, &s1}, std::pair{&client2, &s2}, std::pair{&server, &s0}}) {
    ComPtr<IOrinDictionary> patterns;
    ASSERT_EQ(m->d->get_Subscriptions(s->asVariant(), patterns.put()), S_OK);
    Add(patterns.get(), S("*"), nullptr);
  }
  // Priorities 0 and 101 are both refused.
  EXPECT_EQ(server.d->Notify(B("k").get(), S("v"), 0, 0, VARIANT_TRUE, Var::Missing()), E_INVALIDARG);
  EXPECT_EQ(server.d->Notify(B("k").get(), S("v"), 101, 0, VARIANT_TRUE, Var::Missing()), E_INVALIDARG);
  ASSERT_EQ(client1.d->Notify(B("all").get(), S("v"), 1, 0, VARIANT_TRUE, Var::Missing()), S_OK);
  // A higher priority argument gives a lower wire value: 1 goes out as 65534 here, and 5 as 65530
  // below.
  EXPECT_EQ(net.sent().back().priority, 65534);
  net.Drain();
  for (Subscriber* s : {&s0, &s1, &s2})
    EXPECT_EQ(s->calls().back(), "Notify all v P2") << "the sender hears itself with Who = its Me";

  // Addressed to P3 only (and an entry that is not a user name).
  auto users = ListOf({"P3", "", "Q7"});
  ASSERT_EQ(server.d->Notify(B("one").get(), S("w"), 5, 0, VARIANT_TRUE, Var::AttachDispatch(users.detach())), S_OK);
  EXPECT_EQ(net.sent().back().priority, 65530);
  net.Drain();
  // Sent by the server, whose Me is empty, so Who is empty; client1 (P2) is not addressed and must
  // not receive it.
  EXPECT_EQ(s2.calls().back(), "Notify one w ");
  EXPECT_NE(s1.calls().back(), "Notify one w ");
  // An empty Users list sends nothing but still delivers locally.
  auto none = ListOf({});
  // S_FALSE signals that nothing was sent, while the sender's own subscriber still hears it.
  ASSERT_EQ(client2.d->Notify(B("self").get(), S("x"), 1, 0, VARIANT_TRUE, Var::AttachDispatch(none.detach())), S_FALSE);
  EXPECT_EQ(s2.calls().back(), "Notify self x P3");
}

TEST_F(SharedDictionary, SubscriptionsMatchPatternsAndAreManagedPerSubscriber) {
  StartServer();
  Subscriber& sub = s0;
  Subscriber& silent = s1;
  ComPtr<IOrinDictionary> list1, list2, quiet;
  ASSERT_EQ(server.d->get_Subscriptions(sub.asVariant(), list1.put()), S_OK);
  ASSERT_EQ(server.d->get_Subscriptions(sub.asVariant(), list2.put()), S_OK);
  EXPECT_EQ(list1.get(), list2.get()) << "the same list for the same subscriber";
  ASSERT_EQ(server.d->get_Subscriptions(silent.asVariant(), quiet.put()), S_OK);
  Add(list1.get(), S("a*"), nullptr);
  Add(list1.get(), S("*b"), nullptr);
  // "ab" matches both "a*" and "*b" yet is reported once per change; "zz" matches neither pattern.
  ASSERT_EQ(server.d->put_Item(B("ab").get(), S("1")), S_OK);
  ASSERT_EQ(server.d->put_Item(B("ab").get(), S("2")), S_OK);
  ASSERT_EQ(server.d->put_Item(B("zz").get(), S("3")), S_OK);
  ASSERT_EQ(server.d->Remove1(B("ab").get()), S_OK);
  EXPECT_EQ(sub.calls(), (std::vector<std::string>{"Add ab 1", "Change ab 2", "Remove ab"}));
  EXPECT_TRUE(silent.calls().empty()) << "a subscriber without patterns hears nothing";

  auto other = ListOf({"x"});
  // Only the list this object handed out can be put back; a foreign list is refused, while nullptr
  // unsubscribes.
  EXPECT_EQ(server.d->put_Subscriptions(sub.asVariant(), other.get()), E_INVALIDARG);
  EXPECT_EQ(server.d->put_Subscriptions(sub.asVariant(), nullptr), S_OK);
  ComPtr<IOrinDictionary> fresh;
  ASSERT_EQ(server.d->get_Subscriptions(sub.asVariant(), fresh.put()), S_OK);
  int32_t n = -1;
  fresh->get_Count(&n);
  EXPECT_EQ(n, 0) << "after unsubscribing a get starts a new, empty list";
  auto notASubscriber = NewDict();
  // A plain dictionary is not an IOrinShDictSubscriber, so the lookup fails with E_NOINTERFACE.
  EXPECT_EQ(server.d->get_Subscriptions(Var::AttachDispatch(notASubscriber.detach()), fresh.put()), E_NOINTERFACE);
}

TEST_F(SharedDictionary, RetriesFollowTheGrantAndStopCancelsThem) {
  Make(server);
  net.FailHost(E_FAIL);
  // One grant: the first OnNetworkFailure handler writes interval 1 and count 2, giving the two
  // retries counted below; later failures go back unchanged.
  server.events.grant(1, 1, 2);
  ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
  EXPECT_TRUE(server.events.waitFor("OnNetworkFailure(80004005,0)", 4000)) << "after the granted attempts";
  EXPECT_TRUE(server.events.waitFor("OnStop(0)"));
  EXPECT_EQ(net.components(), 3) << "one start and two retries";
  EXPECT_EQ(server.events.events(),
            (std::vector<std::string>{"OnNetworkFailure(80004005,0)", "OnNetworkFailure(80004005,0)", "OnStop(0)"}));

  // A retry that succeeds clears the grant and starts.
  server.events.clear();
  // FailHost(S_OK) right after Start lets one of the granted retries succeed.
  server.events.grant(1, 1, 3);
  ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
  net.FailHost(S_OK);
  EXPECT_TRUE(server.events.waitFor("OnStart", 3000));
  VARIANT_BOOL started = VARIANT_FALSE;
  server.d->get_IsStarted(&started);
  EXPECT_EQ(started, VARIANT_TRUE);
  ASSERT_EQ(server.d->Stop(), S_OK);

  // Stop while waiting to retry: no attempt follows.
  net.FailHost(E_FAIL);
  server.events.clear();
  server.events.grant(1, 1, 3);
  ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
  int made = net.components();
  ASSERT_EQ(server.d->Stop(), S_OK);
  // The pause gives a retry scheduled before Stop time to run; the component count must not grow.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(net.components(), made);
}

TEST_F(SharedDictionary, LostServerGivesEveryClientANetworkFailure) {
  StartAll();
  // Killing peer 1 removes the server. Each client must report the failure and stop with
  // OnStop(0), and writes then fail.
  net.Kill(1);
  for (auto* m : {&client1, &client2}) {
    EXPECT_TRUE(m->events.waitFor("OnNetworkFailure(8000FFFF,0)")) << "PlayerLeft(1)";
    EXPECT_TRUE(m->events.waitFor("OnStop(0)"));
  }
  EXPECT_EQ(client1.d->put_Item(B("k").get(), S("v")), E_FAIL);
}

TEST_F(SharedDictionary, ClientWhoseSendIsLostRunsTheFailureHandler) {
  StartAll();
  // Every send now fails. The put hands that code back to the caller and also tears the client
  // down through the failure handler.
  net.FailSends(kPeerConnectionLost);
  EXPECT_EQ(client1.d->put_Item(B("k").get(), S("v")), kPeerConnectionLost);
  EXPECT_TRUE(client1.events.waitFor("OnNetworkFailure(88770168,0)"));
  EXPECT_TRUE(client1.events.waitFor("OnStop(0)"));
  // Sends are restored so TearDown's Stop and drain run normally.
  net.FailSends(S_OK);
}

TEST_F(SharedDictionary, LocksAreGrantedOneHolderAtATime) {
  StartAll();
  VARIANT_BOOL got = VARIANT_FALSE;
  // The lock is the key itself: holding it writes the holder's name, P2, on every replica.
  ASSERT_EQ(client1.d->EnterCS(B("room/.mutex").get(), 1000, &got), S_OK);
  EXPECT_EQ(got, VARIANT_TRUE);
  EXPECT_TRUE(Everywhere("room/.mutex", "P2"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client2.d->EnterCS(B("room/.mutex").get(), 300, &got), S_OK);
  EXPECT_EQ(got, VARIANT_FALSE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms) << "a refusal waits out the timeout";
  ASSERT_EQ(server.d->EnterCS(B("room/.mutex").get(), 0, &got), S_OK);
  EXPECT_EQ(got, VARIANT_FALSE) << "the server makes one attempt";
  // Timeout 0 on a client: no wait, and the late grant is given back.
  ASSERT_EQ(client2.d->EnterCS(B("free").get(), 0, &got), S_OK);
  EXPECT_EQ(got, VARIANT_FALSE);
  EXPECT_TRUE(Everywhere("free", "<E_INVALIDARG>"));
  // Released by removing the key; then the other client gets it.
  ASSERT_EQ(client1.d->Remove1(B("room/.mutex").get()), S_OK);
  EXPECT_TRUE(Everywhere("room/.mutex", "<E_INVALIDARG>"));
  ASSERT_EQ(client2.d->EnterCS(B("room/.mutex").get(), 1000, &got), S_OK);
  EXPECT_EQ(got, VARIANT_TRUE);
  // An empty key and a negative timeout are both refused.
  EXPECT_EQ(client1.d->EnterCS(B("").get(), 0, &got), E_INVALIDARG);
  EXPECT_EQ(client1.d->EnterCS(B("x").get(), -1, &got), E_INVALIDARG);
}

TEST_F(SharedDictionary, DepartedClientLosesItsLocksAndMarkedKeys) {
  StartAll();
  VARIANT_BOOL got = VARIANT_FALSE;
  ASSERT_EQ(client1.d->EnterCS(B("room/.mutex").get(), 1000, &got), S_OK);
  ASSERT_EQ(got, VARIANT_TRUE);
  ASSERT_EQ(client1.d->EnterCS(B("room").get(), 1000, &got), S_OK);
  ASSERT_EQ(got, VARIANT_TRUE);
  ASSERT_EQ(client1.d->put_Item(B("chat/P2/a").get(), S("1")), S_OK);
  ASSERT_EQ(client1.d->put_Item(B("chat/P2/b").get(), S("2")), S_OK);
  ASSERT_EQ(client1.d->put_Item(B("presence/P2").get(), S("here")), S_OK);
  // The second argument names the mark. "presence/P2" is marked under "presence" and then unmarked
  // by that name, so it must survive.
  ASSERT_EQ(client1.d->MarkDelAtExit(B("chat/P2/*").get(), B("chat").get()), S_OK);
  ASSERT_EQ(client1.d->MarkDelAtExit(B("presence/P2").get(), B("presence").get()), S_OK);
  ASSERT_EQ(client1.d->UnmarkDelAtExit(B("presence").get()), S_OK);
  // The server cannot mark keys.
  EXPECT_EQ(server.d->MarkDelAtExit(B("x").get(), B("y").get()), E_FAIL);
  EXPECT_TRUE(Everywhere("chat/P2/b", "2"));
  net.Kill(2);
  EXPECT_TRUE(server.events.waitFor("OnUserLeave(P2)"));
  // With client1 released, Everywhere checks only the server and client2.
  client1.d->Stop();
  client1.d.reset();
  EXPECT_TRUE(Everywhere("chat/P2/a", "<E_INVALIDARG>"));
  EXPECT_TRUE(Everywhere("room/.mutex", "<E_INVALIDARG>"));
  EXPECT_EQ(Get(client2, "room"), "P2") << "only */.mutex locks are released";
  EXPECT_EQ(Get(client2, "presence/P2"), "here") << "an unmarked key stays";
}

TEST_F(SharedDictionary, WaitForNextNotifyGetsTheSendersNotificationOrEndsOnStop) {
  StartAll();
  std::thread sender([&] {
    std::this_thread::sleep_for(100ms);
    client2.d->Notify(B("other").get(), S("no"), 1, 0, VARIANT_TRUE, Var::Missing());
    std::this_thread::sleep_for(100ms);
    client1.d->Notify(B("topic/1").get(), S("yes"), 1, 0, VARIANT_TRUE, Var::Missing());
  });
  Bstr key;
  Var value;
  ASSERT_EQ(server.d->WaitForNextNotify(B("topic/*").get(), B("p2").get(), key.out(), &value), S_OK);
  EXPECT_EQ(key.utf8(), "topic/1");
  EXPECT_EQ(Text(value), "yes");
  sender.join();

  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    client2.d->Stop();
  });
  // No notification is coming, so only the Stop from the other thread ends this wait, with E_FAIL.
  EXPECT_EQ(client2.d->WaitForNextNotify(B("*").get(), B("").get(), key.out(), &value), E_FAIL);
  stopper.join();
}

TEST_F(SharedDictionary, MessagesAClientMustNotActOnAreIgnored) {
  StartAll();
  // A third party speaks the session's kinds directly.
  ComPtr<IOrinDirectPlay> raw;
  // A raw peer from the same net joins session demo and sends client 2 messages it must not act
  // on.
  ASSERT_EQ(net.Create(raw.put()), S_OK);
  ASSERT_EQ(raw->Connect(B("x").get(), B("demo").get()), S_OK);
  auto put = DictOf({{"sneaky", "1"}});
  Var payload = Var::AttachDispatch(put.detach());
  ASSERT_EQ(raw->Send(0, 2, 4, payload, Var::Bool(true), 65534, 0), S_OK) << "PutViaServer to a client";
  ASSERT_EQ(raw->Send(0, 2, 12, payload, Var::Bool(true), 65534, 0), S_OK) << "kind 12";
  ASSERT_EQ(raw->Send(0, 2, 0, payload, Var::Bool(true), 65534, 0), S_OK) << "a Snapshot not from the server";
  ASSERT_EQ(raw->Send(0, 2, 1, payload, Var::Bool(true), 65534, 0), S_OK) << "a Put to one member only";
  // A lock grant from a member, for a key the victim never asked for: taken as a late grant, it
  // would make the victim give the key back on every replica.
  ASSERT_EQ(server.d->put_Item(B("held").get(), S("x")), S_OK);
  auto grant = DictOf({{"{00000000-0000-0000-0000-000000000000}", "held"}});
  ASSERT_EQ(raw->Send(0, 2, 11, Var::AttachDispatch(grant.detach()), Var::Bool(true), 65534, 0), S_OK);
  net.Drain();
  // No message changed a replica: "sneaky" never appears, and "held" keeps x on every member.
  EXPECT_EQ(Get(client1, "sneaky"), "<E_INVALIDARG>");
  EXPECT_TRUE(Everywhere("held", "x"));
  raw->Close();
}

TEST_F(SharedDictionary, StartingClientIsToldAtOnceWhenTheServerGoes) {
  StartServer();
  // Joins are muted, so the client is still starting when the server goes.
  net.MuteJoins(true);
  Make(client1);
  ASSERT_EQ(client1.d->Start(B("demo").get(), S("localhost")), S_OK);
  net.Kill(1);
  EXPECT_TRUE(client1.events.waitFor("OnNetworkFailure(8000FFFF,0)"));
  EXPECT_TRUE(client1.events.waitFor("OnStop(0)"));
  VARIANT_BOOL starting = VARIANT_TRUE;
  client1.d->get_IsStarting(&starting);
  EXPECT_EQ(starting, VARIANT_FALSE);
}

TEST_F(SharedDictionary, ClientArrivingWhileTheServerStartsIsServed) {
  Make(server);
  Make(client1);
  // The client joins between the server's Host and the rest of its start, and the server has
  // heard of it before its start goes on.
  net.afterHost = [&] {
    // Cleared first so the hook runs only once.
    net.afterHost = nullptr;
    ASSERT_EQ(client1.d->Start(B("demo").get(), S("localhost")), S_OK);
    // The drain delivers the client's join to the server before Host returns to it.
    net.Drain();
  };
  ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK);
  EXPECT_TRUE(server.events.waitFor("OnStart"));
  EXPECT_TRUE(client1.events.waitFor("OnStart")) << "served, not left waiting for a Snapshot";
  ASSERT_EQ(server.d->put_Item(B("k").get(), S("v")), S_OK);
  EXPECT_TRUE(Everywhere("k", "v"));
}

TEST_F(SharedDictionary, NetworkFailureDuringStopIsHandledOnce) {
  StartServer();
  // Twenty rounds, because whether Stop or the lost server wins the teardown depends on thread
  // timing.
  for (int round = 0; round < 20; ++round) {
    Join(client1);
    client1.events.clear();
    std::thread killer([&] { net.Kill(1); });
    EXPECT_EQ(client1.d->Stop(), S_OK);
    killer.join();
    net.Drain();
    VARIANT_BOOL b = VARIANT_TRUE;
    client1.d->get_IsStarted(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    client1.d->get_IsStarting(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    auto ev = client1.events.events();
    EXPECT_LE(std::count(ev.begin(), ev.end(), std::string("OnStop(-1)")) +
                  std::count(ev.begin(), ev.end(), std::string("OnStop(0)")),
              1)
        << "one teardown, one OnStop, whichever came first";
    client1.d.reset();
    // The killed host is replaced so the next round's client has a session to join.
    ASSERT_EQ(server.d->Start(B("demo").get(), Var::Missing()), S_OK) << "a new host for the next round";
  }
}

TEST_F(SharedDictionary, ClientWithoutASnapshotIsStoppedByTheWait) {
  StartServer();
  net.MuteJoins(true);
  Make(client1);
  ASSERT_EQ(client1.d->Start(B("demo").get(), S("localhost")), S_OK);
  VARIANT_BOOL starting = VARIANT_FALSE;
  client1.d->get_IsStarting(&starting);
  // Joins are muted, so the client stays in the starting state without a snapshot.
  EXPECT_EQ(starting, VARIANT_TRUE);
  // Not waiting the full minute here: a Stop from elsewhere ends the wait.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    client1.d->Stop();
  });
  // The wait returns S_OK once Stop ends the start, and the stop is reported as OnStop(-1).
  EXPECT_EQ(client1.d->WaitForStartOrStop(), S_OK);
  stopper.join();
  EXPECT_TRUE(client1.events.waitFor("OnStop(-1)"));
}

}  // namespace
}  // namespace orin::dicttest
