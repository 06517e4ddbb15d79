// OrinDirectPlay as a registered class: created by class identifier, events through its
// connection point, payloads as Variants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include "orin/connection.h"
#include "orin/orinpeer.h"
#include "orin/registry.h"
#include "peer_test_util.h"

namespace orin::peer::test {
namespace {

using namespace std::chrono_literals;

// Records the component's events as "Received from to kind text", "PlayerLeft id",
// "PlayerJoined id", with the thread they came on.
class Sink final : public IDispatch {
 public:
  // Answers IUnknown, IDispatch and the events interface with the same pointer and adds a
  // reference for the caller. Any other interface gets E_NOINTERFACE with *out left null.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__IOrinDirectPlayEvents) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Counts are kept only as numbers, and reaching zero frees nothing.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // lives on the test's stack
  // Offers no type information, so events arrive only through Invoke with dispatch ids.
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, Variant*, EXCEPINFO*, uint32_t*) override {
    // Only Received is slowed. inside brackets the sleep so a test can see that an event is under
    // way.
    if (slow.count() && id == peerevent::Received) {
      inside = true;
      std::this_thread::sleep_for(slow);
      inside = false;
    }
    std::string e;
    // Converts any numeric Variant to a 32-bit integer first, so ids and kinds print the same
    // whatever Variant type carries them.
    auto num = [](const Variant& v) { Var c; VariantChangeType(&c, &v, 0, VT_I4); return std::to_string(c.lVal); };
    // DISPPARAMS holds the arguments in reverse order: rgvarg[3] is from, then to, then kind, and
    // rgvarg[0] is the payload.
    if (id == peerevent::Received && p->cArgs == 4) {
      const Variant& payload = p->rgvarg[0];
      // A string payload prints as UTF-8, an I4 as "i" plus its value (-5 gives "i-5"), and
      // anything else as "vt" plus the type number.
      std::string text = payload.vt == VT_BSTR ? Utf16ToUtf8(BstrView(payload.bstrVal)) : "vt" + std::to_string(payload.vt);
      if (payload.vt == VT_I4) text = "i" + std::to_string(payload.lVal);
      e = "Received " + num(p->rgvarg[3]) + " " + num(p->rgvarg[2]) + " " + num(p->rgvarg[1]) + " " + text;
    } else if (id == peerevent::PlayerLeft && p->cArgs == 1) {
      e = "PlayerLeft " + num(p->rgvarg[0]);
    } else if (id == peerevent::PlayerJoined && p->cArgs == 1) {
      e = "PlayerJoined " + num(p->rgvarg[0]);
    } else {
      // An unknown id or a wrong argument count is still recorded, so a waitFor expecting
      // something else fails by timeout.
      e = "unexpected " + std::to_string(id);
    }
    // The event and its thread are pushed under one lock, so both lists stay index for index, and
    // every waiter is woken.
    std::lock_guard lk(mu_);
    events_.push_back(e);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
    return S_OK;
  }
  // Waits up to ms milliseconds for an exact match anywhere in the history; events recorded before
  // the call count too.
  bool waitFor(const std::string& e, int ms = 5000) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms),
                        [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lk(mu_);
    return threads_;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return events_.size();
  }
  // Each Received handler sleeps this long first, with inside() true meanwhile.
  std::chrono::milliseconds slow{0};
  std::atomic<bool> inside{false};

 private:
  // Starts at one for the reference its creator holds.
  std::atomic<uint32_t> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

class RegisteredPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so separate processes and tests
    // do not share a registry.
    dir_ = std::filesystem::temp_directory_path() /
           ("orinpeer-reg-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Both variables are set before RegisterServer and every creation in the test, and TearDown
    // removes them.
    setenv("ORIN_REGISTRY", (dir_ / "registry").c_str(), 1);
    setenv("ORIN_PEER_PORT", std::to_string(TestBasePort()).c_str(), 1);
    // Registers the built library in this test's registry so that CoCreateInstance below can find
    // the class.
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborinpeer.so"), S_OK);
  }
  void TearDown() override {
    unsetenv("ORIN_REGISTRY");
    unsetenv("ORIN_PEER_PORT");
    // The error_code overload keeps a failed cleanup from throwing inside TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ComPtr<IOrinDirectPlay> Create(Sink* sink, uint32_t* cookie) {
    ComPtr<IOrinDirectPlay> p;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. On failure a
    // null pointer comes back and the callers check it.
    EXPECT_EQ(CoCreateInstance(CLSID_OrinDirectPlay, nullptr, 0x17, IID_IOrinDirectPlay, p.putVoid()), S_OK);
    if (!p) return p;
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(p.As(&cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IID__IOrinDirectPlayEvents, cp.put()), S_OK);
    // The sink must outlive the component's events, since Release never frees it.
    EXPECT_EQ(cp->Advise(sink, cookie), S_OK);
    return p;
  }
  static std::vector<int32_t> Ids(IOrinDirectPlay* p) {
    ComPtr<IOrinDirectPlayPlayers> players;
    EXPECT_EQ(p->get_Players(players.put()), S_OK);
    int32_t n = 0;
    EXPECT_EQ(players->get_PlayerCount(&n), S_OK);
    std::vector<int32_t> ids;
    // PlayerAt counts from 1 through PlayerCount.
    for (int32_t i = 1; i <= n; ++i) {
      ComPtr<IOrinDirectPlayPlayer> player;
      EXPECT_EQ(players->PlayerAt(i, player.put()), S_OK);
      int32_t id = 0;
      player->get_Id(&id);
      ids.push_back(id);
    }
    return ids;
  }
  std::filesystem::path dir_;
};

TEST_F(RegisteredPeer, HostAndMemberExchangeVariantsAndRaiseEventsOnTheirOwnThreads) {
  Sink hostSink, memberSink;
  uint32_t c1 = 0, c2 = 0;
  auto host = Create(&hostSink, &c1);
  auto member = Create(&memberSink, &c2);
  ASSERT_TRUE(host && member);
  // Checked with >= 0, so any success code passes, not only S_OK.
  ASSERT_GE(host->Host(Bstr::FromUtf8(Named("demo")).get(), Var::Bool(true)), 0);
  ASSERT_EQ(member->Connect(Bstr(u"localhost").get(), Bstr::FromUtf8(Named("demo")).get()), S_OK);
  // Players are created only after the host has announced member 2.
  EXPECT_TRUE(hostSink.waitFor("PlayerJoined 2"));

  ComPtr<IOrinDirectPlayPlayers> players;
  ASSERT_EQ(host->get_Players(players.put()), S_OK);
  int32_t id = 0;
  EXPECT_EQ(players->CreateLocal(Bstr(u"Server").get(), Var::Bool(true), &id), S_OK);
  EXPECT_EQ(id, 1);
  ComPtr<IOrinDirectPlayPlayers> memberPlayers;
  ASSERT_EQ(member->get_Players(memberPlayers.put()), S_OK);
  EXPECT_EQ(memberPlayers->CreateLocal(Bstr(u"{guid}").get(), Var::Bool(false), &id), S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(Ids(member.get()), (std::vector<int32_t>{1, 2}));
  // Destroy of an id with no player gives E_INVALIDARG; destroying the member's own player 2
  // succeeds.
  EXPECT_EQ(memberPlayers->Destroy(5), E_INVALIDARG);
  EXPECT_EQ(memberPlayers->Destroy(2), S_OK);

  // A string from the member to everyone, and a number from the host to the member.
  ASSERT_EQ(member->Send(2, 0, 1, Var::Utf8("héllo"), Var::Bool(true), 65534, 0), S_OK);
  // Sent with to set to 0, so the host hears it as from 2, to 0, kind 1.
  EXPECT_TRUE(hostSink.waitFor("Received 2 0 1 héllo"));
  ASSERT_EQ(host->Send(1, 2, 7, Var::I4(-5), Var::Bool(false), 65534, 10), S_OK);
  EXPECT_TRUE(memberSink.waitFor("Received 1 2 7 i-5"));
  // Through dispatch by name, with the optional sending parameters left out.
  ComPtr<IDispatch> disp;
  ASSERT_EQ(member.As(&disp), S_OK);
  ASSERT_EQ(InvokeName(disp.get(), u"send", DISPATCH_METHOD, {Var::I4(2), Var::I4(1), Var::UI1(3), Var::Utf8("bydisp")}),
            S_OK);
  EXPECT_TRUE(hostSink.waitFor("Received 2 1 3 bydisp"));
  // Every event the host raised came on a thread other than the test's.
  for (auto t : hostSink.threads()) EXPECT_NE(t, std::this_thread::get_id());

  // The host goes: the member hears PlayerLeft(1), and its sends report the lost connection.
  EXPECT_EQ(host->Close(), S_OK);
  EXPECT_TRUE(memberSink.waitFor("PlayerLeft 1"));
  // After the host closes, sends on both sides report kPeerConnectionLost, and creating a player
  // fails with E_FAIL.
  EXPECT_EQ(member->Send(2, 0, 1, Var::Utf8("x"), Var::Bool(true), 65534, 0), kPeerConnectionLost);
  EXPECT_EQ(host->Send(1, 0, 1, Var::Utf8("x"), Var::Bool(true), 65534, 0), kPeerConnectionLost);
  EXPECT_EQ(players->CreateLocal(Bstr(u"Server").get(), Var::Bool(true), &id), E_FAIL);
  member->Close();
}

TEST_F(RegisteredPeer, JoiningAMissingSessionFails) {
  Sink sink;
  uint32_t cookie = 0;
  auto p = Create(&sink, &cookie);
  HRESULT hr = p->Connect(Bstr(u"127.0.0.1").get(), Bstr::FromUtf8(Named("not-hosted")).get());
  EXPECT_NE(hr, S_OK);
  // Even after a failed Connect, Send reports a lost connection rather than an argument error.
  EXPECT_EQ(p->Send(0, 0, 1, Var::Utf8("x"), Var::Bool(true), 65534, 0), kPeerConnectionLost);
}

TEST_F(RegisteredPeer, ReleasedWhileEventsAreInFlight) {
  Sink hostSink;
  uint32_t c1 = 0;
  auto host = Create(&hostSink, &c1);
  ASSERT_GE(host->Host(Bstr::FromUtf8(Named("drop")).get(), Var::Bool(true)), 0);
  {
    // A member whose only reference is given up while its event thread is delivering.
    Sink memberSink;
    uint32_t c2 = 0;
    auto member = Create(&memberSink, &c2);
    ASSERT_EQ(member->Connect(Bstr(u"localhost").get(), Bstr::FromUtf8(Named("drop")).get()), S_OK);
    ASSERT_TRUE(hostSink.waitFor("PlayerJoined 2"));
    // Fifty sends keep the member's event thread delivering while its last reference goes.
    for (int i = 0; i < 50; ++i) host->Send(1, 0, 1, Var::I4(i), Var::Bool(true), 65534, 0);
    // memberSink is destroyed when this block ends, right after the release.
    member.reset();
  }
  EXPECT_TRUE(hostSink.waitFor("PlayerLeft 2"));
  host->Close();
}

TEST_F(RegisteredPeer, LastReleaseDuringAnEventEndsTheSessionBeforeItReturns) {
  Sink hostSink, memberSink;
  uint32_t c1 = 0, c2 = 0;
  auto host = Create(&hostSink, &c1);
  ASSERT_GE(host->Host(Bstr::FromUtf8(Named("release")).get(), Var::Bool(true)), 0);
  auto member = Create(&memberSink, &c2);
  ASSERT_EQ(member->Connect(Bstr(u"localhost").get(), Bstr::FromUtf8(Named("release")).get()), S_OK);
  // The host relays to a member from its PlayerJoined on; sent earlier, the messages reach nobody.
  ASSERT_TRUE(hostSink.waitFor("PlayerJoined 2"));
  memberSink.slow = 300ms;
  for (int i = 0; i < 20; ++i) host->Send(1, 0, 1, Var::I4(i), Var::Bool(true), 65534, 0);
  // Polls for up to 5 seconds (500 × 10 ms) until the member's handler is in its sleep.
  for (int i = 0; i < 500 && !memberSink.inside; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(memberSink.inside) << "an event is running in the member's sink";
  member.reset();
  // Read right after reset returns, so the release must have waited for the running handler.
  EXPECT_FALSE(memberSink.inside) << "the last Release waits for the event it overlapped";
  const size_t seen = memberSink.count();
  EXPECT_TRUE(hostSink.waitFor("PlayerLeft 2")) << "the member's connection is closed, not kept alive";
  // 400 ms is longer than one slowed handler (300 ms), so an event delivered late would already be
  // counted.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(memberSink.count(), seen) << "no event after the last Release";
  host->Close();
}

}  // namespace
}  // namespace orin::peer::test
