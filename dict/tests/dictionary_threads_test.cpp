// Several threads adding, removing, changing and enumerating one dictionary at once, with sinks
// connected; afterwards the store's invariants must hold. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include "dict_test_util.h"
#include "orin/enumvariant.h"
#include "orin_dictionary.h"

namespace orin::dicttest {
namespace {

TEST(DictionaryThreads, ConcurrentChangesKeepInvariants) {
  ComPtr<dict::OrinDictionary> impl;
  ASSERT_EQ(dict::OrinDictionary::Create(&impl), S_OK);
  IOrinDictionary* d = impl.get();
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("t0*"), nullptr);
  std::atomic<int> events{0};
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  sink->onEvent = [&](DISPID) {
    events.fetch_add(1);
    int32_t n = 0;
    d->get_Count(&n);  // calling back from another thread's event
  };
  Connect(d, sink.get());

  constexpr int kWriters = 3, kOps = 1500;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOps; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 200);
        Var k = S(key.c_str());
        int32_t index = 0;
        switch (i % 5) {
          case 0: case 1: d->Add(I(i), k, &index); break;
          case 2: d->put_Item(k, I(-i)); break;
          case 3: d->Remove1(k); break;
          case 4: d->Remove(S(("t" + std::to_string(t) + "-1*").c_str())); break;
        }
      }
    });
  }
  threads.emplace_back([&] {  // an enumerating reader
    while (!stop.load()) {
      ComPtr<IUnknown> unk;
      d->get__NewEnum(unk.put());
      ComPtr<IEnumVARIANT> e;
      unk.As(&e);
      Variant v[8];
      uint32_t got = 0;
      while (e->Next(8, v, &got) == S_OK || got > 0) {
        for (uint32_t i = 0; i < got; ++i) VariantClear(&v[i]);
        if (got < 8) break;
      }
      ComPtr<IOrinDictionary> keys;
      d->get_Keys(B("t1*").get(), keys.put());
    }
  });
  for (int t = 0; t < kWriters; ++t) threads[t].join();
  stop = true;
  threads.back().join();
  EXPECT_GT(events.load(), 0);

  // Invariants: every item once in the order, keys unique and each found by lookup at its
  // index, count within capacity, capacity a power of two or a whole number of blocks.
  std::lock_guard lk(impl->lock());
  dict::DictionaryStore& s = impl->store();
  EXPECT_LE(s.count(), s.capacity());
  // Capacity doubles from 4 up to one block, then grows in whole blocks.
  const int32_t cap = s.capacity();
  EXPECT_TRUE(cap % 1024 == 0 || (cap >= 4 && cap < 1024 && (cap & (cap - 1)) == 0)) << cap;
  std::set<std::u16string> keys;
  for (int32_t i = 0; i < s.count(); ++i) {
    dict::DictionaryItem* it = s.at(i);
    ASSERT_NE(it->key, nullptr);
    std::u16string k(BstrView(it->key));
    EXPECT_TRUE(keys.insert(k).second);
    EXPECT_EQ(s.Find(k, it->hash), it);
    EXPECT_EQ(s.IndexOf(it), i);
  }
}

}  // namespace
}  // namespace orin::dicttest
