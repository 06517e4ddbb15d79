// Connection lists and points: slot reuse, delivery over the slots a delivery started with,
// changes made by handlers during a delivery, references held for sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "orin/connection.h"

namespace orin {
namespace {

// The event interface used by the lists in this file.
inline constexpr IID IID_ITestEvents = {0x2C6F7A10, 0x55AA, 0x4E21, {0x9B, 0x01, 0x7D, 0x3E, 0x11, 0x22, 0x33, 0x44}};

// A sink that logs each call as "<name>:<id>(<args>)" and runs an optional handler.
class Sink final : public IDispatch {
 public:
  Sink(std::string name, std::string* log, bool answersEvents = true)
      : name_(std::move(name)), log_(log), answers_(answersEvents) {}

  // The events interface is answered only when answers_ is set. The list's Advise relies on this
  // query to refuse sinks that do not answer it.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (answers_ && iid == IID_ITestEvents)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // Logs the call and returns a failure that the list does not pass on.
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, uint16_t flags, DISPPARAMS* p, Variant*, EXCEPINFO*,
                 uint32_t*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
    *log_ += name_ + ":" + std::to_string(id) + "(";
    // rgvarg holds the last argument first, so counting down logs the arguments in declared order.
    for (uint32_t i = p->cArgs; i-- > 0;) {  // declared order
      const Variant& v = p->rgvarg[i];
      if (v.vt == VT_I4) *log_ += std::to_string(v.lVal);
      else if (v.vt == VT_BSTR) *log_ += Utf16ToUtf8(BstrView(v.bstrVal));
      else *log_ += "?";
      if (i) *log_ += ",";
      // Each argument is cleared after it is logged, so a correct log for the next sink shows that
      // every sink gets its own copies.
      VariantClear(&p->rgvarg[i]);  // a rude handler: the next sink must still get its values
    }
    *log_ += ") ";
    if (handler) handler();
    return E_FAIL;  // ignored by the list
  }
  // Exposes the reference count so tests can check who holds the sink.
  uint32_t refs() const { return refs_.count(); }
  std::function<void()> handler;

 private:
  // The destructor is private, so a Sink can only be destroyed by its last Release.
  virtual ~Sink() = default;
  RefCount refs_;
  std::string name_;
  std::string* log_;
  bool answers_;
};

using SinkPtr = ComPtr<Sink>;
// Attach takes over the reference that new gives, so a new sink starts with a count of 1.
SinkPtr MakeSink(const char* name, std::string* log, bool answers = true) {
  return SinkPtr::Attach(new Sink(name, log, answers));
}

class ConnectionTest : public ::testing::Test {
 protected:
  // Declared before list, because list is built with a reference to it and members are built in
  // order.
  std::recursive_mutex lock;
  ConnectionList list{IID_ITestEvents, lock};
  std::string log;

  uint32_t Advise(const SinkPtr& s) {
    uint32_t cookie = 0;
    EXPECT_EQ(list.Advise(static_cast<IDispatch*>(s.get()), &cookie), S_OK);
    return cookie;
  }
  // Fires event 7 with ("k", 2). The log is cleared first, so each result shows one delivery.
  std::string Fire() {
    log.clear();
    list.Fire(7, {Var::Str(u"k"), Var::I4(2)});
    return log;
  }
};

TEST_F(ConnectionTest, CookiesAreSlotsAndEmptySlotsAreRefilledFirst) {
  auto a = MakeSink("a", &log), b = MakeSink("b", &log), c = MakeSink("c", &log);
  auto d = MakeSink("d", &log), e = MakeSink("e", &log);
  // Cookies are 1-based slot numbers.
  EXPECT_EQ(Advise(a), 1u);
  EXPECT_EQ(Advise(b), 2u);
  EXPECT_EQ(Advise(c), 3u);
  EXPECT_EQ(list.Unadvise(2), S_OK);
  // Slot 2 was emptied, so it is filled again before a new slot 4 is added.
  EXPECT_EQ(Advise(d), 2u);
  EXPECT_EQ(Advise(e), 4u);
  EXPECT_EQ(list.slotCount(), 4u);
  // Delivery follows slot order, not the order of connecting: d in slot 2 comes before c in slot
  // 3.
  EXPECT_EQ(Fire(), "a:7(k,2) d:7(k,2) c:7(k,2) e:7(k,2) ");
  // 0 is never a cookie, 2 is refused once it has already been emptied, and 5 is past the last
  // slot.
  for (uint32_t bad : {0u, 2u, 5u}) {
    if (bad == 2u) {
      ASSERT_EQ(list.Unadvise(2), S_OK);  // then a second time
    }
    EXPECT_EQ(list.Unadvise(bad), CONNECT_E_NOCONNECTION) << bad;
  }
  EXPECT_EQ(list.slotCount(), 4u);  // slots are emptied, never removed
}

TEST_F(ConnectionTest, SinksMustAnswerTheEventInterface) {
  auto mute = MakeSink("mute", &log, false);
  uint32_t cookie = 99;
  EXPECT_EQ(list.Advise(static_cast<IDispatch*>(mute.get()), &cookie), CONNECT_E_CANNOTCONNECT);
  // A failed Advise sets the cookie to 0.
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(list.Advise(nullptr, &cookie), CONNECT_E_CANNOTCONNECT);
  auto a = MakeSink("a", &log);
  EXPECT_EQ(list.Advise(static_cast<IDispatch*>(a.get()), nullptr), E_POINTER);
  // The refused sink keeps only our reference, so a failed Advise holds nothing.
  EXPECT_EQ(mute->refs(), 1u);
  EXPECT_EQ(list.slotCount(), 0u);
}

TEST_F(ConnectionTest, ConnectionsHoldReferences) {
  auto a = MakeSink("a", &log);
  uint32_t c1 = Advise(a), c2 = Advise(a);
  // 3 references: ours plus one for each connection.
  EXPECT_EQ(a->refs(), 3u);
  EXPECT_EQ(Fire(), "a:7(k,2) a:7(k,2) ");  // connected twice: called twice
  ASSERT_EQ(list.Unadvise(c1), S_OK);
  EXPECT_EQ(a->refs(), 2u);
  EXPECT_EQ(Fire(), "a:7(k,2) ");
  (void)c2;
  list.Clear();
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(Fire(), "");
}

TEST_F(ConnectionTest, ChangesDuringDeliveryWaitForTheNextOne) {
  auto a = MakeSink("a", &log), b = MakeSink("b", &log), c = MakeSink("c", &log);
  auto late = MakeSink("late", &log), refill = MakeSink("refill", &log);
  uint32_t ca = Advise(a), cb = Advise(b), cc = Advise(c);
  (void)ca;
  (void)cb;
  // a's handler connects a new sink (appended) and disconnects c, whose slot it refills.
  bool first = true;
  a->handler = [&] {
    // std::exchange lets the handler act only during the first delivery.
    if (!std::exchange(first, false)) return;
    uint32_t cookie = 0;
    EXPECT_EQ(list.Advise(static_cast<IDispatch*>(late.get()), &cookie), S_OK);
    EXPECT_EQ(cookie, 4u);
    EXPECT_EQ(list.Unadvise(cc), S_OK);
    EXPECT_EQ(list.Advise(static_cast<IDispatch*>(refill.get()), &cookie), S_OK);
    EXPECT_EQ(cookie, 3u);
  };
  // In the delivery already running, the emptied slot 3 is skipped and the new sinks are not
  // reached, even though refill sits in a slot that delivery covers.
  EXPECT_EQ(Fire(), "a:7(k,2) b:7(k,2) ");
  // The next delivery follows slot order: refill in slot 3, then late in slot 4.
  EXPECT_EQ(Fire(), "a:7(k,2) b:7(k,2) refill:7(k,2) late:7(k,2) ");
  EXPECT_EQ(c->refs(), 1u);  // the delivery's own reference was let go too
}

TEST_F(ConnectionTest, HandlerMayDisconnectItself) {
  auto a = MakeSink("a", &log), b = MakeSink("b", &log);
  uint32_t ca = Advise(a);
  Advise(b);
  // The sink removes its own connection while it is being called. b is still reached, and a is
  // gone from the next delivery.
  a->handler = [&] { EXPECT_EQ(list.Unadvise(ca), S_OK); };
  EXPECT_EQ(Fire(), "a:7(k,2) b:7(k,2) ");
  EXPECT_EQ(Fire(), "b:7(k,2) ");
}

TEST_F(ConnectionTest, SinksAreCalledOutsideTheOwnersLock) {
  auto a = MakeSink("a", &log);
  Advise(a);
  bool otherThreadGotLock = false;
  a->handler = [&] {
    // A different thread is needed, because try_lock on a recursive mutex from the firing thread
    // would succeed even while that thread holds it.
    std::thread t([&] {
      if (lock.try_lock()) {
        otherThreadGotLock = true;
        lock.unlock();
      }
    });
    t.join();
  };
  Fire();
  // The other thread got the lock, so Fire had let go of it while calling the sink.
  EXPECT_TRUE(otherThreadGotLock);
}

TEST_F(ConnectionTest, DeliveryRacesConnectingAndDisconnecting) {
  std::string quiet;  // the sinks below log into their own string, touched by one thread only
  auto steady = MakeSink("steady", &quiet), flaky = MakeSink("flaky", &log);
  uint32_t c = 0;
  ASSERT_EQ(list.Advise(static_cast<IDispatch*>(steady.get()), &c), S_OK);
  // Connects and disconnects one sink 2000 times while the main thread fires 2000 times.
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      uint32_t cookie = 0;
      ASSERT_EQ(list.Advise(static_cast<IDispatch*>(flaky.get()), &cookie), S_OK);
      ASSERT_EQ(list.Unadvise(cookie), S_OK);
    }
  });
  for (int i = 0; i < 2000; ++i) list.Fire(1, {Var::I4(i)});
  churn.join();
  // After the race, flaky holds only our reference. steady holds ours and its connection's, so no
  // delivery kept a reference.
  EXPECT_EQ(flaky->refs(), 1u);
  EXPECT_EQ(steady->refs(), 2u);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), ' '), 2000);  // every delivery reached it
}

// A container with one point, made on demand.
class Container final : public IConnectionPointContainer {
 public:
  // One list, guarded by the container's own lock, serves every point the container hands out.
  Container() = default;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IConnectionPointContainer>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    ComPtr<IConnectionPoint> p;
    HRESULT hr = CreateConnectionPoint(this, &list, p.put());
    if (FAILED(hr)) return hr;
    return CreateConnectionPointEnum({p.get()}, out);
  }
  // An unknown interface gets CONNECT_E_NOCONNECTION with the out pointer cleared. Each call makes
  // a new point over the same list.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_ITestEvents) return CONNECT_E_NOCONNECTION;
    return CreateConnectionPoint(this, &list, out);
  }
  uint32_t refs() const { return refs_.count(); }
  std::recursive_mutex lock;
  ConnectionList list{IID_ITestEvents, lock};

 private:
  virtual ~Container() = default;
  RefCount refs_;
};

TEST(ConnectionPoint, AdvisesAndEnumerates) {
  std::string log;
  auto container = ComPtr<Container>::Attach(new Container());
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.put()), S_OK);
  // 2 references: ours and the point's.
  EXPECT_EQ(container->refs(), 2u);  // the point keeps its container alive

  IID iid{};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ITestEvents);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(container.get()));

  auto a = MakeSink("a", &log), b = MakeSink("b", &log);
  uint32_t ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(a.get()), &ca), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(b.get()), &cb), S_OK);
  ASSERT_EQ(point->Unadvise(ca), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(a.get()), &ca), S_OK);  // refills slot 1

  ComPtr<IEnumConnections> e;
  ASSERT_EQ(point->EnumConnections(e.put()), S_OK);
  CONNECTDATA cd[3] = {};
  uint32_t fetched = 0;
  // Asking for 3 when only 2 connections exist gives S_FALSE, with the count in fetched.
  EXPECT_EQ(e->Next(3, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, 1u);
  // The enumerator hands out the sink as IUnknown, in slot order.
  EXPECT_EQ(cd[0].pUnk, static_cast<IUnknown*>(static_cast<IDispatch*>(a.get())));
  EXPECT_EQ(cd[1].dwCookie, 2u);
  // Each CONNECTDATA carries a reference the caller must release, as done just below.
  EXPECT_EQ(a->refs(), 4u);  // ours, the connection's, the enumerator's, the one handed out
  cd[0].pUnk->Release();
  cd[1].pUnk->Release();

  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  // The clone starts at e's position, which is past the end, so it gets nothing.
  EXPECT_EQ(clone->Next(1, cd, &fetched), S_FALSE);  // the clone keeps the position
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Next(1, cd, nullptr), S_OK);
  EXPECT_EQ(cd[0].dwCookie, 2u);
  cd[0].pUnk->Release();
  // Skipping past the end gives S_FALSE.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  e.reset();
  clone.reset();
  // Releasing both enumerators drops their references, leaving ours and the connection's.
  EXPECT_EQ(a->refs(), 2u);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  IConnectionPoint* got[2] = {};
  // The container exposes exactly one point, so asking for 2 gives S_FALSE and 1 fetched.
  ASSERT_EQ(points->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  got[0]->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, IID_ITestEvents);
  got[0]->Release();
  ComPtr<IEnumConnectionPoints> pclone;
  ASSERT_EQ(points->Clone(pclone.put()), S_OK);
  // The clone copies the position past the single point, and Reset brings the point back.
  EXPECT_EQ(pclone->Next(1, got, &fetched), S_FALSE);
  ASSERT_EQ(pclone->Reset(), S_OK);
  ASSERT_EQ(pclone->Next(1, got, &fetched), S_OK);
  got[0]->Release();

  container->list.Clear();  // what the owner does when it goes away
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(b->refs(), 1u);
}

}  // namespace
}  // namespace orin
