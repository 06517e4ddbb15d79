// OrinShDict over the real peer component (TCP on 127.0.0.1, created through the class
// registry): stopping while handlers write, joining by name against silence, a replica larger
// than one message, forged messages from a hostile member, and convergence while members come
// and go under a steady stream of writes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <thread>
#include "dict_test_util.h"
#include "orin/connection.h"
#include "orin/orinpeer.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"
#include "orin/safearray.h"
#include "orin_shdict.h"
#include "shdict_test_sinks.h"

namespace orin::dicttest {
namespace {

using namespace std::chrono_literals;

// A port range of this test process (the peer tests use 20000 and up).
uint16_t BasePort() { return static_cast<uint16_t>(33000 + (getpid() % 200) * 128); }

// The sink first: the dictionary, released first, still holds it until it goes.
struct Node {
  ShEvents events;
  ComPtr<IOrinShDict> d;
  uint32_t cookie = 0;
};

class SharedDictionaryOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orin-shdict-tcp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("ORIN_REGISTRY", (dir_ / "registry").c_str(), 1);
    setenv("ORIN_PEER_PORT", std::to_string(BasePort()).c_str(), 1);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborindict.so"), S_OK);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborinpeer.so"), S_OK);
    dict::SetPeerFactory(nullptr);
    session_ = "tcp-" + std::to_string(::getpid());
  }
  void TearDown() override {
    unsetenv("ORIN_PEER_MAX_FRAME");
    unsetenv("ORIN_PEER_PORT");
    unsetenv("ORIN_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Make(Node& n) {
    ASSERT_EQ(dict::CreateOrinShDict(IID_IOrinShDict, n.d.putVoid()), S_OK);
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(n.d.As(&cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(IID__IOrinShDictEvents, cp.put()), S_OK);
    ASSERT_EQ(cp->Advise(&n.events, &n.cookie), S_OK);
  }
  void Serve(Node& n) {
    Make(n);
    ASSERT_EQ(n.d->Start(B(session_.c_str()).get(), Var::Missing()), S_OK);
    ASSERT_TRUE(n.events.waitFor("OnStart"));
  }
  void Join(Node& n, int ms = 20000) {
    Make(n);
    ASSERT_EQ(n.d->Start(B(session_.c_str()).get(), S("127.0.0.1")), S_OK);
    ASSERT_TRUE(n.events.waitFor("OnStart", ms));
  }
  static std::string Get(Node& n, const char* key) {
    Var v;
    HRESULT hr = n.d->get_Item(B(key).get(), &v);
    return FAILED(hr) ? "<" + HResultName(hr) + ">" : Text(v);
  }
  static uint32_t IdOf(Node& n) {
    Bstr me;
    EXPECT_EQ(n.d->get_Me(me.out()), S_OK);
    return static_cast<uint32_t>(std::stoul(me.utf8().substr(1)));
  }
  // Runs f on a thread and waits for it at most `limit`; false (and the thread left behind)
  // when it does not return.
  static bool ReturnsWithin(std::function<void()> f, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    std::thread([f = std::move(f), done] {
      f();
      done->set_value();
    }).detach();
    return fut.wait_for(limit) == std::future_status::ready;
  }

  std::filesystem::path dir_;
  std::string session_;
};

// A member of the session that speaks the message kinds directly, as a hostile process would.
struct RawMember {
  ComPtr<IOrinDirectPlay> p;
  bool Join(const std::string& session) {
    if (FAILED(CoCreateInstance(CLSID_OrinDirectPlay, nullptr, 0x17, IID_IOrinDirectPlay, p.putVoid()))) return false;
    return p->Connect(B("127.0.0.1").get(), B(session.c_str()).get()) == S_OK;
  }
  HRESULT Send(uint32_t to, uint8_t kind, const Var& payload) {
    return p->Send(0, static_cast<int32_t>(to), kind, payload, Var::Bool(true), 65534, 0);
  }
  // True once the host has dropped this member (its sends report the lost connection).
  bool DroppedWithin(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Send(1, 7, Var::Utf8("ping")) == kPeerConnectionLost) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  ~RawMember() {
    if (p) p->Close();
  }
};

TEST_F(SharedDictionaryOverTcp, StopReturnsWhileAnEventHandlerWrites) {
  // The handler runs on the component's event thread and writes while Stop closes the
  // component; its calls fail or succeed, but return, and so does Stop.
  struct Case {
    const char* name;
    bool onServer;  // the server's OnUserEnter, or a client's subscriber callback
  } cases[] = {{"server's OnUserEnter handler", true}, {"client's subscriber callback", false}};
  for (const auto& c : cases) {
    Subscriber sub;  // outlives the dictionaries that hold it
    Node server, client;
    std::atomic<int> phase{0};  // 1: handler running, 2: handler returned
    auto write = [&](IOrinShDict* d) {
      phase = 1;
      std::this_thread::sleep_for(300ms);
      d->put_Item(B("from-handler").get(), S("x"));
      d->Notify(B("n").get(), S("v"), 1, 0, VARIANT_TRUE, Var::Missing());
      ComPtr<IOrinDictionary> users;
      d->get_Users(users.put());
      phase = 2;
    };
    Serve(server);
    if (c.onServer) {
      server.events.onEvent = [&](DISPID id) {
        if (id == shdictevent::OnUserEnter && phase == 0) write(server.d.get());
      };
    }
    Join(client);
    if (!c.onServer) {
      ComPtr<IOrinDictionary> patterns;
      ASSERT_EQ(client.d->get_Subscriptions(sub.asVariant(), patterns.put()), S_OK);
      Add(patterns.get(), S("go"), nullptr);
      sub.onAdd = [&](IOrinShDict* d, const std::string&) {
        if (phase == 0) write(d);
      };
      ASSERT_EQ(server.d->put_Item(B("go").get(), S("1")), S_OK);
    }
    for (int i = 0; i < 1000 && phase == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(phase, 1) << c.name;
    Node& stopping = c.onServer ? server : client;
    if (!c.onServer) {  // the server vanishes too, under the client's feet
      EXPECT_TRUE(ReturnsWithin([&] { server.d->Stop(); }, 30s)) << c.name;
    }
    EXPECT_TRUE(ReturnsWithin([&] { stopping.d->Stop(); }, 30s)) << c.name;
    for (int i = 0; i < 1000 && phase != 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(phase, 2) << c.name << ": the handler's calls return";
    server.d->Stop();
    client.d->Stop();
    if (!c.onServer) client.d->put_Subscriptions(sub.asVariant(), nullptr);
  }
}

// Listens on every port of a range and never answers.
struct SilentPorts {
  SilentPorts(uint16_t base, uint16_t span) {
    for (uint16_t i = 0; i < span; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(base + i));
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

TEST_F(SharedDictionaryOverTcp, StopCancelsAJoinByNameThatFindsOnlySilence) {
  const uint16_t base = static_cast<uint16_t>(BasePort() + 64);
  setenv("ORIN_PEER_PORT", std::to_string(base).c_str(), 1);
  SilentPorts silent(base, 64);
  ASSERT_FALSE(silent.fds.empty());
  Node client;
  Make(client);
  std::atomic<bool> startReturned{false};
  std::thread starter([&] {
    client.d->Start(B(session_.c_str()).get(), S("127.0.0.1"));
    startReturned = true;
  });
  for (int i = 0; i < 500; ++i) {
    VARIANT_BOOL starting = VARIANT_FALSE;
    client.d->get_IsStarting(&starting);
    if (starting) break;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  // Stop needs no lock that the join holds, and it ends the join (each port would otherwise
  // cost seconds, 64 of them).
  EXPECT_TRUE(ReturnsWithin([&] { client.d->Stop(); }, 15s));
  for (int i = 0; i < 1500 && !startReturned; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(startReturned);
  if (!startReturned) {
    for (int fd : silent.fds) close(fd);
    silent.fds.clear();
  }
  starter.join();
  VARIANT_BOOL b = VARIANT_TRUE;
  client.d->get_IsStarting(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  client.d->get_IsStarted(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
}

TEST_F(SharedDictionaryOverTcp, AReplicaLargerThanOneMessageIsJoined) {
  Node server, client;
  Serve(server);
  // 18 values of 1 MB: more than the 16 MiB a message may carry.
  for (int i = 0; i < 18; ++i) {
    std::string key = "big/" + std::to_string(i);
    ASSERT_EQ(server.d->put_Item(B(key.c_str()).get(), Var::Str(std::u16string(512 * 1024, u'a' + i))), S_OK);
  }
  ASSERT_EQ(server.d->put_Item(B("small").get(), S("s")), S_OK);
  Join(client, 120000);
  EXPECT_EQ(Get(client, "small"), "s");
  Var v;
  ASSERT_EQ(client.d->get_Item(B("big/17").get(), &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(v.bstrVal), 512u * 1024);
  EXPECT_EQ(v.bstrVal[0], u'a' + 17);
  ComPtr<IOrinDictionary> users;
  ASSERT_EQ(server.d->get_Users(users.put()), S_OK);
  EXPECT_EQ(Values(users.get()), (std::vector<std::string>{"P2"}));
  client.d->Stop();
  server.d->Stop();
}

// A write of a value that has no form on the network is refused on the member that makes it,
// before its own copy changes; no copy ever holds it, and joiners are still served.
TEST_F(SharedDictionaryOverTcp, ValuesThatCannotTravelAreRefusedBeforeAnyCopyChanges) {
  Node server, client;
  Serve(server);
  Join(client);
  auto i8 = [] {
    Var v;
    v.vt = VT_I8;
    v.llVal = 1ll << 40;
    return v;
  };
  auto arrayWithI8 = [&] {
    SafeArray* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    auto* e = static_cast<Variant*>(a->pvData);
    e[0].vt = VT_I4;
    e[0].lVal = 1;
    e[1].vt = VT_I8;
    e[1].llVal = 1ll << 40;
    return Var::AttachArray(a, VT_VARIANT);
  };
  struct Case {
    const char* name;
    std::function<Var()> value;
    uint16_t kind;
  } cases[] = {
      {"Empty", [] { return Var(); }, VT_EMPTY},
      {"Null", [] { Var v; v.vt = VT_NULL; return v; }, VT_NULL},
      {"Decimal", [] { Var v; v.vt = VT_DECIMAL; return v; }, VT_DECIMAL},
      {"I8", i8, VT_I8},
      {"array holding an I8", arrayWithI8, VT_I8},
  };
  for (const auto& c : cases) {
    for (Node* writer : {&server, &client}) {
      Node* reader = writer == &server ? &client : &server;
      const std::string who = std::string(c.name) + (writer == &server ? " on the server" : " on a client");
      EXPECT_EQ(writer->d->put_Item(B("odd").get(), c.value()), ShDictCannotShare(c.kind)) << who;
      EXPECT_EQ(writer->d->Add(c.value(), B("odd-add").get()), ShDictCannotShare(c.kind)) << who;
      EXPECT_NE(ShDictFailureText(ShDictCannotShare(c.kind)).find(u"cannot be shared"), std::u16string::npos);
      // A write after it arrives; the refused one is nowhere.
      ASSERT_EQ(writer->d->put_Item(B("tag").get(), Var::Utf8(who)), S_OK);
      for (int i = 0; i < 1000 && Get(*reader, "tag") != who; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(Get(*reader, "tag"), who);
      for (Node* n : {&server, &client})
        for (const char* key : {"odd", "odd-add"}) {
          VARIANT_BOOL has = VARIANT_TRUE;
          EXPECT_EQ(n->d->Contains1(B(key).get(), &has), S_OK);
          EXPECT_FALSE(has) << who << ": " << key;
        }
    }
  }
  EXPECT_NE(ShDictFailureText(ShDictCannotShare(VT_I8)).find(u"64-bit integer"), std::u16string::npos);
  // The session still serves joiners, promptly.
  Node late;
  Join(late, 10000);
  EXPECT_EQ(Get(late, "tag"), Get(server, "tag"));
  for (Node* n : {&late, &client, &server}) n->d->Stop();
}

// With ORIN_PEER_MAX_FRAME at 1 MiB the Snapshot's parts are cut to fit it, and an item too
// large for any message is refused at its put.
TEST_F(SharedDictionaryOverTcp, SnapshotPartsFitTheFrameCapInForce) {
  setenv("ORIN_PEER_MAX_FRAME", "1048576", 1);
  Node server, client;
  Serve(server);
  for (int i = 0; i < 3; ++i) {
    std::string key = "big/" + std::to_string(i);
    ASSERT_EQ(server.d->put_Item(B(key.c_str()).get(), Var::Str(std::u16string(200 * 1024, u'a' + i))), S_OK);
  }
  EXPECT_EQ(server.d->put_Item(B("huge").get(), Var::Str(std::u16string(600 * 1024, u'h'))), kShDictTooLarge);
  Join(client, 20000);
  unsetenv("ORIN_PEER_MAX_FRAME");
  Var v;
  ASSERT_EQ(client.d->get_Item(B("big/2").get(), &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(v.bstrVal), 200u * 1024);
  EXPECT_EQ(client.d->put_Item(B("huge").get(), Var::Str(std::u16string(600 * 1024, u'h'))), kShDictTooLarge);
  VARIANT_BOOL has = VARIANT_TRUE;
  EXPECT_EQ(server.d->Contains1(B("huge").get(), &has), S_OK);
  EXPECT_FALSE(has);
  client.d->Stop();
  server.d->Stop();
}

TEST_F(SharedDictionaryOverTcp, ForgedServerMessagesCostTheSenderItsConnection) {
  Node server, victim, other;
  Serve(server);
  Join(victim);
  Join(other);
  ASSERT_EQ(server.d->put_Item(B("held").get(), S("x")), S_OK);
  const uint32_t victimId = IdOf(victim);
  auto grant = [] {
    auto d = DictOf({{"{00000000-0000-0000-0000-000000000000}", "held"}});
    return Var::AttachDispatch(d.detach());
  };
  auto put = [] {
    auto d = DictOf({{"held", "forged"}});
    return Var::AttachDispatch(d.detach());
  };
  struct Case {
    const char* name;
    uint32_t to;
    uint8_t kind;
    std::function<Var()> payload;
  } cases[] = {
      {"a lock grant to a member", victimId, 11, grant},
      {"a lock grant to everyone", 0, 11, grant},
      {"a lock grant to the server", 1, 11, grant},
      {"a Snapshot to a member", victimId, 0, put},
      {"a Put to one member only", victimId, 1, put},
      {"a Put via the server sent to a member", victimId, 4, put},
      {"a kind nobody speaks", 0, 40, put},
  };
  for (const auto& c : cases) {
    RawMember raw;
    ASSERT_TRUE(raw.Join(session_)) << c.name;
    ASSERT_EQ(raw.Send(c.to, c.kind, c.payload()), S_OK) << c.name;
    EXPECT_TRUE(raw.DroppedWithin(10s)) << c.name;
    // The honest members still talk, and nothing forged took effect.
    std::string tag = std::string("after ") + c.name;
    ASSERT_EQ(other.d->put_Item(B("tag").get(), Var::Utf8(tag)), S_OK);
    for (int i = 0; i < 1000 && (Get(victim, "tag") != tag || Get(server, "tag") != tag); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Get(victim, "tag"), tag);
    for (Node* n : {&server, &victim, &other}) EXPECT_EQ(Get(*n, "held"), "x") << c.name;
  }
  for (Node* n : {&other, &victim, &server}) n->d->Stop();
}

// One server, writers mixing optimistic and serialized puts (the server and one client), and
// clients joining and leaving at random meanwhile; afterwards every replica is the server's.
TEST_F(SharedDictionaryOverTcp, ReplicasConvergeWhileMembersComeAndGo) {
  const int seconds = std::getenv("ORIN_CHURN_SECONDS") ? std::atoi(std::getenv("ORIN_CHURN_SECONDS")) : 4;
  const int members = 12;
  Node server, writer;
  Serve(server);
  Join(writer);
  std::atomic<bool> stop{false};
  auto writeLoop = [&](IOrinShDict* d, const char* who, bool mix) {
    for (int i = 0; !stop; ++i) {
      if (mix) d->put_SerializeWrites(i % 2 ? VARIANT_TRUE : VARIANT_FALSE);
      // Every key is written once (and some removed once), so a write a member misses is never
      // repaired by a later one.
      std::string key = std::string(who) + "/" + std::to_string(i);
      d->put_Item(B(key.c_str()).get(), Var::I4(i));
      if (i % 7 == 0 && i >= 20) d->Remove1(B((std::string(who) + "/" + std::to_string(i - 20)).c_str()).get());
      std::this_thread::sleep_for(1ms);
    }
    if (mix) d->put_SerializeWrites(VARIANT_FALSE);
  };
  std::thread w1([&] { writeLoop(server.d.get(), "s", false); });
  std::thread w2([&] { writeLoop(writer.d.get(), "c", true); });

  std::vector<std::unique_ptr<Node>> nodes(members);
  std::mt19937 rng(static_cast<uint32_t>(::getpid()));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    auto& n = nodes[rng() % members];
    if (n && rng() % 2) {
      n->d->Stop();
      n.reset();
    } else if (!n) {
      n = std::make_unique<Node>();
      Make(*n);
      n->d->Start(B(session_.c_str()).get(), S("127.0.0.1"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
  }
  stop = true;
  w1.join();
  w2.join();
  for (auto& n : nodes)
    if (n) n->d->WaitForStartOrStop();

  auto snapshot = [](Node& n) {
    ComPtr<IOrinDictionary> all;
    n.d->Export(B("*").get(), all.put());
    std::map<std::string, std::string> m;
    int32_t count = 0;
    if (all) all->get_Count(&count);
    for (int32_t i = 1; i <= count; ++i) {
      Bstr key;
      Var value;
      all->get_KeyAtIndex(i, key.out());
      all->get_Item(Var::I4(i), &value);
      m[key.utf8()] = Text(value);
    }
    return m;
  };
  // A last write from each writer marks the end; once it has arrived everywhere, nothing else
  // is under way.
  ASSERT_EQ(server.d->put_Item(B("end").get(), S("s")), S_OK);
  ASSERT_EQ(writer.d->put_Item(B("end2").get(), S("c")), S_OK);
  int started = 0, diverged = 0;
  std::vector<Node*> all{&writer};
  for (auto& n : nodes)
    if (n) all.push_back(n.get());
  for (Node* n : all) {
    VARIANT_BOOL b = VARIANT_FALSE;
    n->d->get_IsStarted(&b);
    if (!b) continue;
    ++started;
    for (int i = 0; i < 2000 && (Get(*n, "end") != "s" || Get(*n, "end2") != "c" || Get(server, "end2") != "c"); ++i)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    auto want = snapshot(server);
    auto got = snapshot(*n);
    if (got != want) {
      ++diverged;
      for (auto& [k, v] : want)
        if (!got.count(k) || got[k] != v) ADD_FAILURE() << "key " << k << ": server " << v << ", member " << (got.count(k) ? got[k] : "<none>");
      for (auto& [k, v] : got)
        if (!want.count(k)) ADD_FAILURE() << "key " << k << " only on the member: " << v;
    }
  }
  std::printf("[ churn ] %d members started at the end, %d diverged\n", started, diverged);
  EXPECT_EQ(diverged, 0);
  EXPECT_GE(started, 1);
  for (auto& n : nodes)
    if (n) n->d->Stop();
  writer.d->Stop();
  server.d->Stop();
}

}  // namespace
}  // namespace orin::dicttest
